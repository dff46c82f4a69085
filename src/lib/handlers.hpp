// How the client reacts to the user and the web views: tray, menu, window events, page loads and
// the mute shortcut. Main thread.
#pragma once

#include "shell/app.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/menu.hpp"
#include "shell/tray.hpp"

namespace tolvin_lib {

inline constexpr const char* kMainWindow = "main";

void toggle_main_window(const shell::AppHandle& app);
void handle_tray_event(const shell::TrayIcon& tray, const shell::TrayIconEvent& event);
// The tray icon's host appeared or went away.
void handle_tray_shown(const shell::TrayIcon& tray, bool shown);
void handle_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);
void handle_page_load(const shell::Window& webview, const shell::PageLoadPayload& payload);
void handle_toggle_mute_shortcut(const shell::AppHandle& owned_app, const shell::AppHandle& app,
                                 const shell::global_shortcut::Shortcut& shortcut,
                                 const shell::global_shortcut::ShortcutEvent& event);

}  // namespace tolvin_lib
