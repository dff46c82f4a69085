#include "lib/handlers.hpp"

#include "app_audio/app_audio.hpp"
#include "head_tracking/head_tracking.hpp"

namespace tolvin_lib {

void toggle_main_window(const shell::AppHandle& app) {
  auto window = app.get_webview_window(kMainWindow);
  if (!window) return;
  // A failed visibility query counts as hidden: showing is the safer guess. A minimised window is
  // not on screen either: hiding it would take a second click to bring it back.
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  if (visible && *visible && !(minimized && *minimized)) {
    (void)window->hide();
  } else {
    (void)window->show();
    (void)window->set_focus();
  }
}

void handle_tray_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
      event.state == shell::MouseButtonState::up)
    toggle_main_window(tray.app_handle());
}

void handle_tray_shown(const shell::TrayIcon& tray, bool shown) {
  // The tray host went away: a window hidden by a close request would be lost with it.
  if (shown) return;
  auto app = tray.app_handle();
  if (shell::tray_icon_shown(app)) return;
  auto window = app.get_webview_window(kMainWindow);
  if (!window) return;
  auto visible = window->is_visible();
  if (visible && !*visible) (void)window->show();
}

void handle_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  if (event.id == "toggle") {
    toggle_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      // Closing only hides: the client lives on in the tray. Without a tray host to show the icon,
      // a hidden window could never come back, so it is minimised instead.
      if (shell::tray_icon_shown(window.app_handle())) (void)window.hide();
      else (void)window.minimize();
      event.prevent_close();
      break;
    case shell::WindowEvent::Kind::destroyed:
      if (window.label() == kMainWindow) {
        head_tracking::head_tracking_stop();
        app_audio::stop();
      }
      break;
    default: break;
  }
}

void handle_page_load(const shell::Window&, const shell::PageLoadPayload& payload) {
  if (payload.event == shell::PageLoadEvent::started) app_audio::stop();
}

void handle_toggle_mute_shortcut(const shell::AppHandle& owned_app, const shell::AppHandle&,
                                 const shell::global_shortcut::Shortcut&,
                                 const shell::global_shortcut::ShortcutEvent& event) {
  // One keystroke is one toggle: the release that follows the press is not a second request.
  if (event.state != shell::global_shortcut::ShortcutState::pressed) return;
  if (!owned_app.get_webview_window(kMainWindow)) return;
  (void)owned_app.emit("tolvin:toggle-mute", nullptr);
}

}  // namespace tolvin_lib
