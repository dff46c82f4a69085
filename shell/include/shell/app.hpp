// The application: builder, handle, windows, events and plugins. Command invocations and the
// application's command table are in shell/invocation.hpp.
//
// Threads: one GTK thread (the main thread) runs the event loop, hooks, handlers, plugin
// initialisation and synchronous commands. Every function below says which threads may call it;
// "main thread" functions must not be called elsewhere.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/invocation.hpp"
#include "shell/permissions.hpp"
#include "shell/url.hpp"

namespace shell {

namespace detail {
struct AppState;
struct WindowState;
}  // namespace detail

class AppHandle;

// A window with its one web view; both carry the same label. A cheap, copyable handle: copies
// refer to the same window, and every operation fails (not_found) once the window is destroyed.
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

  // Any thread.
  const std::string& label() const noexcept;
  bool alive() const noexcept;
  AppHandle app_handle() const;

  // Main thread.
  Result<bool> is_visible() const;
  // Whether the window manager last reported the window minimised: shown, yet not on screen.
  Result<bool> is_minimized() const;
  Result<void> show() const;
  Result<void> hide() const;
  // Iconifies the window: the window manager keeps listing it, so the user can bring it back.
  Result<void> minimize() const;
  Result<void> set_focus() const;
  Result<void> navigate(const Url& url) const;
  Result<void> close() const;    // asks to close: the window-event hooks may veto
  Result<void> destroy() const;  // destroys without asking
  // Runs script in the top frame of the page; fire and forget.
  Result<void> eval(std::string_view script) const;

  const std::shared_ptr<detail::WindowState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<detail::WindowState> state_;
};

// Page loads: a navigation in a web view commits (started), or its page finished loading.
enum class PageLoadEvent { started, finished };
struct PageLoadPayload {
  PageLoadEvent event;
  std::string url;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, resized, moved };
  explicit WindowEvent(Kind k) noexcept : kind(k) {}
  Kind kind;
  // Close requests only: keep the window.
  void prevent_close() noexcept { close_prevented_ = true; }
  bool close_prevented() const noexcept { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// The running application. Cheap to clone; any thread unless said otherwise.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  std::optional<Window> get_webview_window(std::string_view label) const;
  std::vector<Window> webview_windows() const;

  // Emits an event to every listener of every page. The payload is written as JSON on the
  // calling thread and delivered on the main loop. Fails when the application is shutting down
  // (refused), or is gone (not_found).
  Result<void> emit(std::string_view event, const nlohmann::json& payload) const;
  // The same with a payload already written as JSON text.
  Result<void> emit_json(std::string_view event, std::string payload_json) const;

  // Runs `task` on the main thread: at once when called there, otherwise on the main loop (never
  // on the calling thread, even before the loop runs). If the loop never runs it, the task is
  // still destroyed. A task that throws is reported on standard error.
  void run_on_main_thread(std::function<void()> task) const;

  // Ends the process with `status` after the plugins' exit work. Main thread.
  [[noreturn]] void exit(int status) const;
  // Starts the application again with the same arguments, after the plugins' exit work, in place
  // of this process; only standard input, output and error pass to the new image. Any thread:
  // off the main thread the restart is handed to the main loop and the caller is parked until
  // the image is replaced, so it must hold no lock the main loop might need.
  [[noreturn]] void restart() const;

  // The application's built-in context. An empty handle (default-constructed, or made from an
  // application that is gone) answers a not-found error. The value lives as long as the
  // application.
  Result<std::reference_wrapper<const AppContext>> context() const;
  Result<std::reference_wrapper<const Config>> config() const;
  Result<std::reference_wrapper<const PackageInfo>> package_info() const;
  Result<std::reference_wrapper<const Image>> default_window_icon() const;

  // The managed-state store: one value per type, put in by plugins while the application is built.
  template <class T>
  std::shared_ptr<T> try_state() const {
    auto found = lookup_state(std::type_index(typeid(T)));
    return found ? std::static_pointer_cast<T>(found) : nullptr;
  }
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    store_state(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  // The shell's own view of the application: null for an empty handle, so every use checks.
  const std::shared_ptr<detail::AppState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<void> lookup_state(std::type_index type) const;
  void store_state(std::type_index type, std::shared_ptr<void> value) const;

  std::shared_ptr<detail::AppState> state_;
};

// A shell plugin. The shell owns it for the life of the application.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plugin's name: its settings key and the group of its commands ("plugin:<name>|...").
  virtual std::string_view name() const = 0;
  // Main thread, once, in registration order, before any window exists. `settings` is the
  // plugin's entry in the configuration, or null.
  virtual Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json& settings) = 0;
  // The plugin's commands by the name after "plugin:<name>|", for the calls the permission
  // authority admitted; a name not in the table is rejected as not supported, without calling
  // anything. The table lives as long as the plugin. Main thread.
  virtual const CommandTable& commands() const {
    static const CommandTable kNone;
    return kNone;
  }
  // Main thread, right before the process ends through AppHandle::exit or restart.
  virtual void on_exit(const AppHandle& app) { (void)app; }
};

using PageLoadHook = std::function<void(const Window&, const PageLoadPayload&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The application's own commands (see CommandTable).
  Builder& invoke_handler(CommandTable commands);
  Builder& on_page_load(PageLoadHook hook);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);

  // Builds the application from the context (plugins initialised in registration order), runs
  // the event loop on this thread and, when it is ready, creates the configured windows and calls
  // the setup hook. A setup error ends the process with a fatal report (status 101). Answers only
  // if building fails; otherwise the process ends through AppHandle::exit.
  // One instance per session bus: when the application (its identifier) already runs there, this
  // launch asks it to show its window and ends with status 0 before any plugin is initialised.
  Result<void> run(AppContext context) &&;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace shell
