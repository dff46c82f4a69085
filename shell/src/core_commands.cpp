// The shell's core command groups, by name. Groups this shell does not provide yet answer a
// clear rejection through the caller.
#include <gtk/gtk.h>

#include "app_state.hpp"

namespace shell::detail {

bool handle_event_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_window_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);

bool handle_core_command(const std::shared_ptr<AppState>& app, std::string_view group, std::string_view command,
                         Invocation& call) {
  if (group == "event") return handle_event_command(app, command, call);
  if (group == "window") return handle_window_command(app, command, call);
  return false;
}

}  // namespace shell::detail
