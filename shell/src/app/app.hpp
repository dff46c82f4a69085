// The application's interface to the shell's other components: the state of the application and
// of its windows, and what the modules (tray, plugins) need of the application beyond the public
// handle. Main thread unless a member or function says otherwise.
//
// The other components keep their own state: the bridge's is reached through `AppState::bridge`
// and `WindowState::page`, defined by the bridge (bridge/bridge.hpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/gobj.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"

namespace shell::detail {

struct BridgeState;
struct PageState;

struct WindowState {
  WindowState();
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  std::string label;
  std::weak_ptr<AppState> app;
  // Owned by GTK as a toplevel; both are null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::atomic<bool> alive{true};
  // The last button press inside the web view, for moving the window from the page.
  int press_button = 0;
  int press_x_root = 0, press_y_root = 0;
  uint32_t press_time = 0;
  // What the bridge keeps of the page the window shows (its objects, listeners and channel data).
  // Never null.
  const std::unique_ptr<PageState> page;
};

struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandTable invoke_handler;
  PageLoadHook page_load_hook;
  SetupHook setup_hook;
  std::vector<WindowEventHook> window_event_hooks;

  // What the bridge keeps of the application (the pages' key and scripts, the queues on their way
  // to pages). Never null.
  const std::unique_ptr<BridgeState> bridge;

  gobj_ptr<WebKitWebContext> web_context;
  // The application the desktop sees (app/gtk_application.hpp); the windows are added to it.
  // Null in an application state built without running (tests).
  gobj_ptr<GtkApplication> gtk_app;

  mutable std::mutex windows_mutex;  // guards `windows` (lookups come from any thread)
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  mutable std::mutex managed_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;

  std::vector<std::shared_ptr<void>> kept_alive;
  std::vector<std::function<void()>> exit_hooks;
  std::vector<MenuEventHandler> menu_handlers;

  std::atomic<bool> shutting_down{false};
};

std::shared_ptr<WindowState> find_window(const AppState& app, std::string_view label);
std::shared_ptr<WindowState> find_window_by_view(const AppState& app, WebKitWebView* view);

// Runs each hook on its own under the callbacks' exception policy: one that throws is reported and
// the others still see the event. Main thread.
void run_window_event_hooks(const std::shared_ptr<AppState>& app, const std::shared_ptr<WindowState>& window,
                            WindowEvent& event);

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
