#include "lib/setup.hpp"

#include "lib/handlers.hpp"
#include "lib/start_url.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/menu.hpp"
#include "shell/tray.hpp"
#include "updater/updater.hpp"

namespace tolvin_lib {

shell::Result<void> setup_app(const shell::AppHandle& app) {
  auto quit = shell::MenuItem::create(app, "quit", "Quit Tolvin", true, std::nullopt);
  if (!quit) return std::unexpected(quit.error());
  // The ids "toggle" and "quit" are the ones handle_menu_event compares against.
  auto toggle = shell::MenuItem::create(app, "toggle", "Toggle Window", true, std::nullopt);
  if (!toggle) return std::unexpected(toggle.error());
  auto menu = shell::Menu::with_items(app, {*toggle, *quit});
  if (!menu) return std::unexpected(menu.error());

  auto icon = app.default_window_icon();
  if (!icon) return std::unexpected(icon.error());
  // The menu does not open on a left click, so handle_tray_event alone gets that click and toggles
  // the window.
  auto tray = shell::TrayIconBuilder()
                  .icon(*icon)
                  .menu(*menu)
                  .show_menu_on_left_click(false)
                  .on_tray_icon_event(handle_tray_event)
                  .on_menu_event(handle_menu_event)
                  .on_shown_changed(handle_tray_shown)
                  .build(app);
  if (!tray) return std::unexpected(tray.error());

  if (auto url = resolve_start_url()) {
    if (auto window = app.get_webview_window(kMainWindow)) (void)window->navigate(*url);
  }

  auto shortcut = shell::global_shortcut::Shortcut::parse("CommandOrControl+Shift+M");
  if (!shortcut) shell::fatal("the mute shortcut does not parse: " + shortcut.error().text());
  auto shortcuts = app.try_state<shell::global_shortcut::GlobalShortcut>();
  if (!shortcuts) shell::fatal("the global-shortcut plugin is not registered");
  // A combination held by another program only costs the shortcut.
  (void)shortcuts->on_shortcut(
      *shortcut, [owned = app](const shell::AppHandle& caller, const shell::global_shortcut::Shortcut& key,
                               const shell::global_shortcut::ShortcutEvent& event) {
        // The lambda keeps its own copy of the handle and passes it as owned_app, which the
        // handler uses to check the window and emit the event.
        handle_toggle_mute_shortcut(owned, caller, key, event);
      });

  // Spawns the detached update-checking thread and returns at once.
  updater::start(app);
  return {};
}

}  // namespace tolvin_lib
