#include "window/window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell::detail {

FrameMargins client_side_margins(GdkWindow* window) {
  FrameMargins margins;
  if (!window || !GDK_IS_X11_WINDOW(window)) return margins;
  // GDK's own property reader leaves format-32 data semantics undefined, so ask Xlib, inside an
  // error trap: the window may be going away under us.
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_GTK_FRAME_EXTENTS");
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), property, 0, 4, False, XA_CARDINAL, &type, &format,
                                  &items, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
  if (status == Success && type == XA_CARDINAL && format == 32 && items == 4 && data) {
    // Format-32 items come as longs, whatever the width of long.
    const auto* v = reinterpret_cast<const long*>(data);
    margins = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  return margins;
}

}  // namespace shell::detail
