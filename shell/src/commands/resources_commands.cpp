// The page's resources group ("plugin:resources|close"): ends the page's hold on one of the
// native objects it made. Main thread.
#include "app/app_state.hpp"
#include "bridge/resources.hpp"

namespace shell::detail {

bool handle_resources_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call) {
  if (command != "close") return false;
  auto rid = rid_argument(call);
  if (!rid) return call.reject(rid.error().text()), true;
  auto window = find_window(*app, call.webview_label());
  if (!window) return call.reject("the calling page is gone"), true;
  auto closed = window->resources.close(*rid);
  if (!closed) return call.reject(closed.error().text()), true;
  call.resolve(nullptr);
  return true;
}

}  // namespace shell::detail
