// What the shell's own modules (tray, plugins) need of the application beyond the public handle.
#pragma once

#include <functional>
#include <memory>

#include "shell/app.hpp"
#include "shell/menu.hpp"

namespace shell::detail {

// Keeps `object` alive until the process ends (tray icons). Main thread.
void keep_alive(const AppHandle& app, std::shared_ptr<void> object);

// Runs `hook` on the main thread right before the process ends through exit or restart, for
// instance to flush a D-Bus connection so that a pending reply still goes out.
void add_exit_hook(const AppHandle& app, std::function<void()> hook);

// Menu events are delivered to every handler registered for the application. Main thread.
void add_menu_event_handler(const AppHandle& app, MenuEventHandler handler);
void dispatch_menu_event(const AppHandle& app, const MenuEvent& event);

// The executable and arguments the process was started with (for restarts and the updater's
// install target). Recorded before anything else can change them.
const std::string& executable_path();
const std::vector<std::string>& process_arguments();

}  // namespace shell::detail
