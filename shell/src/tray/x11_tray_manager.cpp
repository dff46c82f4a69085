// GTK says whether the icon's window sits in another window (its "embedded"), not whether that
// window is a tray's. When a tray that keeps the icon's window in its save-set dies, the server
// moves the window to the nearest ancestor that the tray did not own: the root, or, around a
// tray whose window the window manager manages, the manager's frame, which GTK takes for a new
// embedding. So the end of the tray's own window, the owner of the tray selection, is what says
// that the tray is gone; GtkStatusIcon watches the same window to dock again with the next one.
#include "tray/x11_tray_manager.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "base/main_loop.hpp"

namespace shell::detail {

unsigned long TrayManagerWatch::current(GdkScreen* screen) {
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return 0;
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  GdkDisplay* display = gdk_screen_get_display(screen);
  return XGetSelectionOwner(gdk_x11_display_get_xdisplay(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()));
}

std::unique_ptr<TrayManagerWatch> TrayManagerWatch::watch(GdkScreen* screen, unsigned long manager,
                                                          std::function<void()> gone) {
  if (!screen || !GDK_IS_X11_SCREEN(screen) || !manager) return nullptr;
  GdkDisplay* display = gdk_screen_get_display(screen);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // The tray may be dying as we ask. Its errors cannot be counted on to tell (they may be
  // dropped, see x11_gone_windows.cpp); requests with a reply fail on a gone window.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  bool alive = XGetWindowAttributes(xdisplay, manager, &attributes);
  if (alive) {
    // Added to what this client selects on the window already: GTK's icon watches it too.
    XSelectInput(xdisplay, manager, attributes.your_event_mask | StructureNotifyMask);
    // Selected first, then seen alive: its DestroyNotify is bound to come.
    alive = XGetWindowAttributes(xdisplay, manager, &attributes);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!alive) return nullptr;
  return std::unique_ptr<TrayManagerWatch>(new TrayManagerWatch(manager, std::move(gone)));
}

TrayManagerWatch::TrayManagerWatch(unsigned long manager, std::function<void()> gone)
    : manager_(manager), gone_(std::move(gone)) {
  gdk_window_add_filter(nullptr, &TrayManagerWatch::filter, this);
}

TrayManagerWatch::~TrayManagerWatch() { gdk_window_remove_filter(nullptr, &TrayManagerWatch::filter, this); }

GdkFilterReturn TrayManagerWatch::filter(GdkXEvent* event, GdkEvent*, gpointer self) noexcept {
  auto* watch = static_cast<TrayManagerWatch*>(self);
  auto* x = static_cast<XEvent*>(event);
  if (x->type != DestroyNotify || x->xdestroywindow.window != watch->manager_ || watch->fired_)
    return GDK_FILTER_CONTINUE;
  watch->fired_ = true;
  // Outside GDK's filter loop: the owner drops the watch when told.
  post_to_main_loop([watch, alive = std::weak_ptr<void>(watch->alive_)] {
    if (alive.expired()) return;
    auto gone = watch->gone_;  // the call may drop the watch
    run_guarded("tray manager gone", gone);
  });
  return GDK_FILTER_CONTINUE;
}

}  // namespace shell::detail
