// Events to pages. Native events are written as JSON on the emitting thread, queued under the
// application's event lock, and delivered on the main loop in one script evaluation per page per
// burst, in emission order. Only listeners that a permitted "plugin:event|listen" registered
// (WindowState::listeners) receive anything.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell::detail {

struct AppState;

// Letters, digits, '-', '/', ':' and '_'; not empty.
bool valid_event_name(std::string_view name);

// One event for the pages: its payload already written as JSON; only to the window of that label
// when `only_window` is set.
struct Delivery {
  std::string event;
  std::string payload;
  std::optional<std::string> only_window;
};

// Queues an event for every listening page. Fails (refused) once the application is shutting
// down, and (bad_argument) for a name that is not valid_event_name. Any thread.
Result<void> queue_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json);

// Delivers what the queue holds now. Main thread.
void flush_events(const std::shared_ptr<AppState>& app);

// Delivers `deliveries` to their listening pages at once, after nothing else. Main thread.
void deliver(const std::shared_ptr<AppState>& app, const std::vector<Delivery>& deliveries);

}  // namespace shell::detail
