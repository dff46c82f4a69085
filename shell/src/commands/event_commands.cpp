// The page's event commands ("plugin:event|..."). Main thread.
//
//   listen    {event}                       registers a listener for the calling page; answers its id
//   unlisten  {event, eventId}              forgets it (an unknown id is no error); answers null
//   emit      {event, payload?}             delivers to every listening page; answers null
//   emit_to   {event, target, payload?}     the same, to the window that `target` names: a label,
//                                           or {"kind", "label"}
// A page's emit is delivered after the native events already queued, so pages see one order.
#include "commands/event_commands.hpp"

#include <string>

#include "app/app.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail::event_group {
namespace {

using Json = nlohmann::json;

Result<std::string> event_argument(const Invocation& call) {
  return call.arg_string("event") | and_then([&](std::string event) -> Result<std::string> {
           if (!valid_event_name(event)) return fail("invalid event name: " + event, ErrorKind::bad_argument);
           return event;
         });
}

Result<uint64_t> listener_id_argument(const Invocation& call) {
  return call.arg_value("eventId") | and_then([&](const Json* v) -> Result<uint64_t> {
           if (!v->is_number_unsigned()) return call.bad_argument("eventId", "expected a listener id");
           return v->get<uint64_t>();
         });
}

Result<Json> listen(const Invocation& call) {
  return calling_page(call) | and_then([&](const PageCall& c) {
           return event_argument(call) | transform([&](const std::string& event) {
                    uint64_t id = c.app->bridge->next_listener_id++;
                    c.window->page->listeners[event].push_back(id);
                    return Json(id);
                  });
         });
}

// The page that made the listener may be gone already: then there is nothing to forget.
Result<Json> unlisten(const Invocation& call) {
  auto event = call.arg_string("event");
  if (!event) return std::unexpected(event.error());
  auto id = listener_id_argument(call);
  if (!id) return std::unexpected(id.error());
  if (auto window = find_window(*app_of(call), call.webview_label())) {
    auto it = window->page->listeners.find(*event);
    if (it != window->page->listeners.end()) {
      std::erase(it->second, *id);
      if (it->second.empty()) window->page->listeners.erase(it);
    }
  }
  return nullptr;
}

Result<Json> emit(const Invocation& call, bool targeted) {
  auto event = event_argument(call);
  if (!event) return std::unexpected(event.error());
  auto payload = call.args().contains("payload") ? call.args()["payload"] : Json();
  Delivery d{*event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), std::nullopt};
  if (targeted) {
    auto target = call.arg_value("target");
    if (!target) return std::unexpected(target.error());
    const Json& t = **target;
    if (t.is_string()) d.only_window = t.get<std::string>();
    else if (t.is_object() && t.contains("label") && t["label"].is_string())
      d.only_window = t["label"].get<std::string>();
  }
  flush_events(app_of(call));
  deliver(app_of(call), {d});
  return nullptr;
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = {
      {"listen", answer_with(listen)},
      {"unlisten", answer_with(unlisten)},
      {"emit", answer_with([](const Invocation& call) { return emit(call, false); })},
      {"emit_to", answer_with([](const Invocation& call) { return emit(call, true); })},
  };
  return kTable;
}

}  // namespace shell::detail::event_group
