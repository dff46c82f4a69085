// Events to pages, and the page's event commands. Native events are written as JSON on the
// emitting thread, queued, and delivered on the main loop in one script evaluation per page per
// burst, in emission order.
#include <webkit2/webkit2.h>

#include "app/app_state.hpp"

namespace shell::detail {
namespace {

// Accepts a non-empty name made only of ASCII letters, digits and the characters - / : _. For
// example "app:ready" and "tray/click" pass, while "" and "a b" fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// Serialises the text as a JSON string literal, quotes and escapes included, so an event name can
// be put straight into a script. For example a"b becomes "a\"b".
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// One event on its way to pages. The payload is JSON text that is pasted into the script as it is.
// When only_window holds a label, only the window with that label gets the event; without one,
// every window does.
struct Delivery {
  std::string event;
  std::string payload;
  std::optional<std::string> only_window;
};

// Builds one script per window holding every delivery that the window listens for, in the order of
// `deliveries`. Each entry has the form [name,payload,[ids]]. For example, with deliveries ("a",
// 1) and ("b", 2) and a window whose listener ids for "a" are 3 and 4, the window runs
// __deliver([["a",1,[3,4]]]).
void deliver(const std::shared_ptr<AppState>& app, const std::vector<Delivery>& deliveries) {
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    // Only the shared pointers are copied while the lock is held, so building and running the
    // scripts happen outside windows_mutex.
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
    // Nothing in this burst concerns this window, so no script is run.
    if (script.empty()) continue;
    // Removes the comma left after the last entry.
    script.pop_back();
    // The guard makes a page without the __SHELL__ object ignore the script instead of throwing.
    script = "window.__SHELL__&&window.__SHELL__.__deliver([" + script + "]);";
    webkit_web_view_evaluate_javascript(window->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// Holds a weak reference, so a queued flush does not keep the application alive. When the
// application is gone, the flush does nothing.
struct FlushData {
  std::weak_ptr<AppState> app;
};

// Runs once per scheduled flush. It takes the whole queue and clears the scheduled flag under the
// same lock, so any event queued after this point schedules a new flush instead of being stranded.
gboolean flush_events(gpointer data) noexcept {
  auto app = static_cast<FlushData*>(data)->app.lock();
  if (!app) return G_SOURCE_REMOVE;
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
  return G_SOURCE_REMOVE;
}

// The id must be a JSON unsigned integer, so -1, 3.5 or a string are rejected.
Result<uint64_t> listener_id_arg(const Invocation& call) {
  auto v = call.arg_value("eventId");
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_number_unsigned()) return fail("invalid argument `eventId`: expected a listener id");
  return (*v)->get<uint64_t>();
}

}  // namespace

// Callable from any thread. Only the first event queued since the last flush schedules a flush;
// later events wait in the same queue. A burst of three events therefore gives one flush and one
// script per page.
Result<void> queue_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json) {
  if (app->shutting_down) return fail("the application is shutting down");
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  bool schedule = false;
  {
    std::lock_guard lock(app->events_mutex);
    app->pending_events.emplace_back(std::string(event), std::move(payload_json));
    if (!app->events_flush_scheduled) {
      app->events_flush_scheduled = true;
      schedule = true;
    }
  }
  // GLib calls flush_events directly when this thread can own the default main context, so it may
  // run before this function returns. The notify function frees the FlushData in either case.
  if (schedule)
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, flush_events, new FlushData{app},
                               [](gpointer data) noexcept { delete static_cast<FlushData*>(data); });
  return {};
}

// Returns true when the command was one of the event commands and was answered, false so the
// caller can route any other command elsewhere. The form `return call.reject(...), true` answers
// first, then returns true.
bool handle_event_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call) {
  if (command == "listen") {
    auto event = call.arg_string("event");
    if (!event) return call.reject(event.error().text()), true;
    if (!valid_event_name(*event)) return call.reject("invalid event name: " + *event), true;
    auto window = find_window(*app, call.webview_label());
    if (!window) return call.reject("the calling page is gone"), true;
    // Ids come from one application-wide counter, so they are unique across windows.
    uint64_t id = app->next_listener_id++;
    window->listeners[*event].push_back(id);
    call.resolve(id);
    return true;
  }
  // Answers success even when the window, the event or the id is unknown. An emptied list is
  // erased so deliver skips the event.
  if (command == "unlisten") {
    auto event = call.arg_string("event");
    if (!event) return call.reject(event.error().text()), true;
    auto id = listener_id_arg(call);
    if (!id) return call.reject(id.error().text()), true;
    if (auto window = find_window(*app, call.webview_label())) {
      auto it = window->listeners.find(*event);
      if (it != window->listeners.end()) {
        std::erase(it->second, *id);
        if (it->second.empty()) window->listeners.erase(it);
      }
    }
    call.resolve(nullptr);
    return true;
  }
  // A missing payload is sent as JSON null. Invalid UTF-8 inside the payload is replaced rather
  // than thrown.
  if (command == "emit" || command == "emit_to") {
    auto event = call.arg_string("event");
    if (!event) return call.reject(event.error().text()), true;
    if (!valid_event_name(*event)) return call.reject("invalid event name: " + *event), true;
    auto payload = call.args().contains("payload") ? call.args()["payload"] : nlohmann::json();
    Delivery d{*event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt};
    if (command == "emit_to") {
      auto target = call.arg_value("target");
      if (!target) return call.reject(target.error().text()), true;
      // A target is a label, or {"kind": ..., "label": ...} naming a window or web view.
      if ((*target)->is_string()) d.only_window = (*target)->get<std::string>();
      else if ((*target)->is_object() && (*target)->contains("label") && (**target)["label"].is_string())
        d.only_window = (**target)["label"].get<std::string>();
    }
    // Keep page-emitted events in order with native ones already queued.
    FlushData pending{app};
    // Delivers the native events already queued, synchronously, before this one. The scheduled
    // flush then finds an empty queue and delivers nothing.
    flush_events(&pending);
    deliver(app, {d});
    call.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace shell::detail
