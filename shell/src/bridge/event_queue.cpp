// The event queue (bridge/event_queue.hpp). The queue and its flag are guarded by the
// application's event lock; delivery runs on the main thread, where the listener tables live.
#include "bridge/event_queue.hpp"

#include <webkit2/webkit2.h>

#include <cctype>

#include "app/app_state.hpp"
#include "base/main_loop.hpp"

namespace shell::detail {
namespace {

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void deliver(const std::shared_ptr<AppState>& app, const std::vector<Delivery>& deliveries) {
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    std::lock_guard lock(app->windows_mutex);
    for (auto& [label, w] : app->windows) windows.push_back(w);
  }
  for (auto& window : windows) {
    if (!window->alive || !window->webview || window->listeners.empty()) continue;
    std::string script;
    for (const auto& d : deliveries) {
      if (d.only_window && *d.only_window != window->label) continue;
      auto it = window->listeners.find(d.event);
      if (it == window->listeners.end() || it->second.empty()) continue;
      script += "[" + js_string(d.event) + "," + d.payload + ",[";
      bool first = true;
      for (uint64_t id : it->second) {
        if (!first) script += ",";
        script += std::to_string(id);
        first = false;
      }
      script += "]],";
    }
    if (script.empty()) continue;
    script.pop_back();
    script = "window.__SHELL__&&window.__SHELL__.__deliver([" + script + "]);";
    webkit_web_view_evaluate_javascript(window->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void flush_events(const std::shared_ptr<AppState>& app) {
  std::vector<std::pair<std::string, std::string>> pending;
  {
    std::lock_guard lock(app->events_mutex);
    pending.swap(app->pending_events);
    app->events_flush_scheduled = false;
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(pending.size());
  for (auto& [event, payload] : pending) deliveries.push_back({std::move(event), std::move(payload), std::nullopt});
  deliver(app, deliveries);
}

Result<void> queue_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json) {
  if (app->shutting_down) return fail("the application is shutting down", ErrorKind::refused);
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event), ErrorKind::bad_argument);
  bool schedule = false;
  {
    std::lock_guard lock(app->events_mutex);
    app->pending_events.emplace_back(std::string(event), std::move(payload_json));
    schedule = !std::exchange(app->events_flush_scheduled, true);
  }
  // One flush per burst: events queued before it runs ride along.
  if (schedule)
    invoke_on_main_loop([weak = std::weak_ptr<AppState>(app)] {
      if (auto app = weak.lock()) flush_events(app);
    });
  return {};
}

}  // namespace shell::detail
