// The application's and windows' private state. Main thread unless a member says otherwise.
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

#include "app/app_internal.hpp"
#include "base/gobj.hpp"
#include "bridge/event_queue.hpp"
#include "bridge/resources.hpp"
#include "shell/app.hpp"

namespace shell::detail {

inline constexpr const char* kIpcScheme = "shell-ipc";

struct WindowState {
  std::string label;
  std::weak_ptr<AppState> app;
  // Owned by GTK as a toplevel; both are null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::atomic<bool> alive{true};
  // Event listeners that permitted listen calls registered: event name -> listener ids.
  std::map<std::string, std::vector<uint64_t>> listeners;
  // The last button press inside the web view, for moving the window from the page.
  int press_button = 0;
  int press_x_root = 0, press_y_root = 0;
  uint32_t press_time = 0;
  // The native objects the current page made (bridge/resources.hpp).
  ResourceTable resources{label};
  // Counts main-frame commits: a channel made by an earlier page never reaches a later one.
  uint64_t page_generation = 0;
  // Channel messages too large for a delivery script, until the page fetches them.
  std::map<uint64_t, std::string> channel_data;
  uint64_t next_channel_data = 1;
};

// A channel message between the sending thread and the main loop (bridge/channels.cpp).
struct ChannelMessage {
  std::weak_ptr<WindowState> window;
  uint64_t generation = 0;
  uint64_t channel = 0;
  std::string json;
};

struct AppState {
  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandTable invoke_handler;
  PageLoadHook page_load_hook;
  SetupHook setup_hook;
  std::vector<WindowEventHook> window_event_hooks;

  // The per-launch key that only the top-frame script knows; every call must carry it.
  std::string invoke_key;
  // The core script with the key bound, then the other scripts; built once.
  std::vector<std::string> page_scripts;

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

  uint64_t next_listener_id = 1;

  // Events wait here between the emitting thread and the main loop, so that a burst is
  // delivered in one script evaluation per page, in order.
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> pending_events;
  bool events_flush_scheduled = false;
  // Channel messages wait here the same way (bridge/channels.cpp).
  std::mutex channels_mutex;
  std::vector<ChannelMessage> pending_channel_messages;
  bool channels_flush_scheduled = false;
  std::atomic<bool> shutting_down{false};
};

// Creates the window and its web view from the settings and loads `url`. Main thread.
Result<std::shared_ptr<WindowState>> create_window(const std::shared_ptr<AppState>& app, const WindowConfig& config,
                                                   const Url& url);

// Registers the command scheme on the web context. Main thread, once.
void register_ipc_scheme(const std::shared_ptr<AppState>& app);

// A call's body as named arguments (a JSON object; empty when there is no body) or raw bytes.
struct CallArguments {
  nlohmann::json args;
  std::optional<std::string> raw_body;
};
Result<CallArguments> parse_arguments(const std::string& command, bool raw, std::string body);

// Whether a page of this URL counts as the application's own.
bool is_local_origin(const AppState& app, const Url& url);

std::shared_ptr<WindowState> find_window(const AppState& app, std::string_view label);
std::shared_ptr<WindowState> find_window_by_view(const AppState& app, WebKitWebView* view);

// Runs each hook on its own under the callbacks' exception policy: one that throws is reported and
// the others still see the event. Main thread.
void run_window_event_hooks(const std::shared_ptr<AppState>& app, const std::shared_ptr<WindowState>& window,
                            WindowEvent& event);

}  // namespace shell::detail
