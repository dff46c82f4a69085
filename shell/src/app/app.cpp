// The application: building it from the context, the event loop, the handle's operations.
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/gtk_application.hpp"
#include "base/main_loop.hpp"
#include "bridge/bridge.hpp"
#include "shell/app.hpp"
#include "shell/thread.hpp"
#include "window/window.hpp"

namespace shell {

using detail::AppState;

// ---- process information -------------------------------------------------------------------

namespace detail {
namespace {

struct ProcessInfo {
  std::string executable;
  std::vector<std::string> arguments;
};

ProcessInfo read_process_info() {
  ProcessInfo info;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) info.executable.assign(buf, static_cast<size_t>(n));
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    info.arguments.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return info;
}

// Recorded at load, before an update can move the executable.
const ProcessInfo& process_info() {
  static const ProcessInfo kInfo = read_process_info();
  return kInfo;
}
[[maybe_unused]] const ProcessInfo& record_early = process_info();

}  // namespace

WindowState::WindowState() : page(std::make_unique<PageState>(label)) {}
WindowState::~WindowState() = default;

AppState::AppState() : bridge(std::make_unique<BridgeState>()) {}
AppState::~AppState() = default;

const std::string& executable_path() { return process_info().executable; }
const std::vector<std::string>& process_arguments() { return process_info().arguments; }

void keep_alive(const AppHandle& app, std::shared_ptr<void> object) {
  if (app.state()) app.state()->kept_alive.push_back(std::move(object));
}

void add_exit_hook(const AppHandle& app, std::function<void()> hook) {
  if (app.state()) app.state()->exit_hooks.push_back(std::move(hook));
}

void add_menu_event_handler(const AppHandle& app, MenuEventHandler handler) {
  if (app.state()) app.state()->menu_handlers.push_back(std::move(handler));
}

void dispatch_menu_event(const AppHandle& app, const MenuEvent& event) {
  if (!app.state()) return;
  // Copy: a handler may register another one. Each handler on its own: one that throws leaves
  // the others their event.
  auto handlers = app.state()->menu_handlers;
  for (auto& handler : handlers) run_guarded("menu event handler", [&] { handler(app, event); });
}

std::shared_ptr<WindowState> find_window(const AppState& app, std::string_view label) {
  std::lock_guard lock(app.windows_mutex);
  auto it = app.windows.find(label);
  return it == app.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowState> find_window_by_view(const AppState& app, WebKitWebView* view) {
  std::lock_guard lock(app.windows_mutex);
  for (auto& [label, window] : app.windows)
    if (window->webview == view) return window;
  return nullptr;
}

void run_window_event_hooks(const std::shared_ptr<AppState>& app, const std::shared_ptr<WindowState>& window,
                            WindowEvent& event) {
  Window handle(window);
  for (auto& hook : app->window_event_hooks) run_guarded("window event hook", [&] { hook(handle, event); });
}

}  // namespace detail

// ---- AppHandle -------------------------------------------------------------------------------

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  if (!state_) return std::nullopt;
  auto window = detail::find_window(*state_, label);
  if (!window || !window->alive) return std::nullopt;
  return Window(window);
}

std::vector<Window> AppHandle::webview_windows() const {
  std::vector<Window> out;
  if (!state_) return out;
  std::lock_guard lock(state_->windows_mutex);
  for (auto& [label, window] : state_->windows)
    if (window->alive) out.emplace_back(window);
  return out;
}

Result<void> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  return emit_json(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void> AppHandle::emit_json(std::string_view event, std::string payload_json) const {
  if (!state_) return fail("the application is not running", ErrorKind::not_found);
  return detail::queue_event(state_, event, std::move(payload_json));
}

void AppHandle::run_on_main_thread(std::function<void()> task) const { detail::invoke_on_main_loop(std::move(task)); }

namespace {
void run_exit_work(const AppHandle& app) {
  auto& state = app.state();
  if (!state) return;
  state->shutting_down = true;
  // Exit work touches GTK and bus connections: only on the main thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    auto hooks = std::move(state->exit_hooks);
    for (auto& hook : hooks) hook();
    for (auto& plugin : state->plugins) plugin->on_exit(app);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}
}  // namespace

void AppHandle::exit(int status) const {
  run_exit_work(*this);
  _exit(status);
}

namespace {
// Descriptors without close-on-exec would live on in the new image, and pile up with each restart:
// libraries open some that way. Everything but the standard three is marked just before exec.
void close_on_exec_above_stderr() noexcept {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors.
  int dir_fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  if (DIR* dir = ::fdopendir(dir_fd)) {
    while (struct dirent* entry = ::readdir(dir)) {
      int fd = std::atoi(entry->d_name);
      if (fd <= 2 || fd == dir_fd) continue;
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
  } else {
    ::close(dir_fd);
  }
}
}  // namespace

void AppHandle::restart() const {
  // Off the main thread (the updater's automatic installation), the exit work could not run, so
  // the whole restart goes to the main loop, which never waits for the caller; the caller holds
  // no lock and stays parked until the image is replaced. A thread that can take the main context
  // (no loop is running yet) restarts by itself.
  if (state_ && !g_main_context_acquire(g_main_context_default())) {
    run_on_main_thread([app = *this] { app.restart(); });
    for (;;) ::pause();
  }
  run_exit_work(*this);
  const auto& exe = detail::executable_path();
  const auto& args = detail::process_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(exe.c_str()));
  argv.push_back(nullptr);
  // Replacing the image (same pid) drops this process's X connection, bus names and web
  // processes with it, so the new instance can take them over.
  close_on_exec_above_stderr();
  execv(exe.c_str(), argv.data());
  fatal(std::string("failed to restart the application: ") + std::strerror(errno));
}

// A default-constructed handle, or one made from an application that is gone (a tray icon's or
// a shortcut's weak reference), has no context to lend.
Result<std::reference_wrapper<const AppContext>> AppHandle::context() const {
  if (!state_) return fail("this application handle refers to no running application", ErrorKind::not_found);
  return std::cref(state_->context);
}
Result<std::reference_wrapper<const Config>> AppHandle::config() const {
  auto known = context();
  if (!known) return std::unexpected(known.error());
  return std::cref(known->get().config);
}
Result<std::reference_wrapper<const PackageInfo>> AppHandle::package_info() const {
  auto known = context();
  if (!known) return std::unexpected(known.error());
  return std::cref(known->get().package_info);
}
Result<std::reference_wrapper<const Image>> AppHandle::default_window_icon() const {
  auto known = context();
  if (!known) return std::unexpected(known.error());
  return std::cref(known->get().default_window_icon);
}

std::shared_ptr<void> AppHandle::lookup_state(std::type_index type) const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->managed_mutex);
  auto it = state_->managed.find(type);
  return it == state_->managed.end() ? nullptr : it->second;
}

void AppHandle::store_state(std::type_index type, std::shared_ptr<void> value) const {
  if (!state_) return;
  std::lock_guard lock(state_->managed_mutex);
  state_->managed.emplace(type, std::move(value));
}

// ---- Builder ----------------------------------------------------------------------------------

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandTable invoke_handler;
  PageLoadHook page_load;
  SetupHook setup;
  std::vector<WindowEventHook> window_hooks;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandTable commands) {
  parts_->invoke_handler = std::move(commands);
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  parts_->page_load = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_->window_hooks.push_back(std::move(hook));
  return *this;
}

namespace {

// Start-up work once the loop runs. A setup hook that throws has failed like one that answers
// an error: the application would otherwise run on without what setup makes.
void on_loop_ready(const std::shared_ptr<AppState>& app) {
  AppHandle handle(app);
  const auto& config = app->context.config;
  for (const auto& window_config : config.app.windows) {
    if (!window_config.create) continue;
    // "index.html" is the shell's default page: the front-end location itself.
    Url url = config.build.frontend_dist;
    if (window_config.url != "index.html") {
      if (auto joined = config.build.frontend_dist.join(window_config.url)) url = *joined;
      else if (auto absolute = Url::parse(window_config.url)) url = *absolute;
    }
    auto created = detail::create_window(app, window_config, url);
    if (!created) fatal("failed to create window \"" + window_config.label + "\": " + created.error().text());
  }
  if (app->setup_hook) {
    Result<void> result;
    try {
      result = app->setup_hook(handle);
    } catch (const std::exception& e) {
      result = fail(e.what());
    } catch (...) {
      result = fail("an unknown exception");
    }
    if (!result) fatal("failed to set up the application: " + result.error().text());
  }
}

}  // namespace

Result<void> Builder::run(AppContext context) && {
  if (sodium_init() < 0) return fail("the random number source could not be initialised");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open display");

  auto app = std::make_shared<AppState>();
  app->context = std::move(context);
  app->plugins = std::move(parts_->plugins);
  app->invoke_handler = std::move(parts_->invoke_handler);
  app->page_load_hook = std::move(parts_->page_load);
  app->setup_hook = std::move(parts_->setup);
  app->window_event_hooks = std::move(parts_->window_hooks);

  if (detail::register_gtk_application(app) == detail::Registration::handed_over) {
    // The application already runs and shows its window: this launch has nothing to do.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }

  AppHandle handle(app);
  for (auto& plugin : app->plugins) {
    static const nlohmann::ordered_json kNoSettings;
    auto it = app->context.config.plugins.find(std::string(plugin->name()));
    const auto& settings = it == app->context.config.plugins.end() ? kNoSettings : it->second;
    if (auto result = plugin->initialize(handle, settings); !result)
      return fail("failed to initialise plugin " + std::string(plugin->name()) + ": " + result.error().text());
  }

  detail::start_bridge(app);

  detail::post_to_main_loop([app] { on_loop_ready(app); });
  gtk_main();
  return {};
}

}  // namespace shell
