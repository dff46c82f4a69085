// The event queue (events in bridge/bridge.hpp). The queue and its flag are guarded by the
// bridge's event lock; delivery runs on the main thread, where the listener tables live.
#include <webkit2/webkit2.h>

#include <cctype>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail {
namespace {

// Writes the text as a quoted JSON string, which is also a valid script string literal.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void deliver(const std::shared_ptr<AppState>& app, const std::vector<Delivery>& deliveries) {
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    // The window list is copied under the lock, and the lock is released before any script is
    // built or run.
    std::lock_guard lock(app->windows_mutex);
    for (auto& [label, w] : app->windows) windows.push_back(w);
  }
  for (auto& window : windows) {
    const auto& listeners = window->page->listeners;
    // Windows that are closing, have no web view or have no listeners get no script at all.
    if (!window->alive || !window->webview || listeners.empty()) continue;
    std::string script;
    for (const auto& d : deliveries) {
      if (d.only_window && *d.only_window != window->label) continue;
      auto it = listeners.find(d.event);
      if (it == listeners.end() || it->second.empty()) continue;
      // Each entry is [name,payload,[listener ids]], for example ["ready",{"ok":true},[1,4]] for
      // listeners 1 and 4. A comma follows every entry, and the last one is removed below.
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
    std::lock_guard lock(app->bridge->events_mutex);
    pending.swap(app->bridge->pending_events);
    // Clearing the flag along with the swap lets events queued during delivery schedule the next
    // flush.
    app->bridge->events_flush_scheduled = false;
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(pending.size());
  // Queued events go to every listening window; none of them is targeted at one window.
  for (auto& [event, payload] : pending) deliveries.push_back({std::move(event), std::move(payload), std::nullopt});
  deliver(app, deliveries);
}

Result<void> queue_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json) {
  // Shutdown is checked before the name, so during shutdown even an invalid name reports refused.
  if (app->shutting_down) return fail("the application is shutting down", ErrorKind::refused);
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event), ErrorKind::bad_argument);
  bool schedule = false;
  {
    auto& bridge = *app->bridge;
    std::lock_guard lock(bridge.events_mutex);
    bridge.pending_events.emplace_back(std::string(event), std::move(payload_json));
    // Only the event that finds the flag clear schedules the flush.
    schedule = !std::exchange(bridge.events_flush_scheduled, true);
  }
  // One flush per burst: events queued before it runs ride along.
  if (schedule)
    invoke_on_main_loop([weak = std::weak_ptr<AppState>(app)] {
      if (auto app = weak.lock()) flush_events(app);
    });
  return {};
}

}  // namespace shell::detail
