// The page's window commands ("plugin:window|..."). They act on the calling window unless the
// call names another by "label".
#include <gtk/gtk.h>

#include "app_state.hpp"

namespace shell::detail {
namespace {

// Resolves the window a command acts on: the caller's own label unless the arguments carry a
// string "label" (a "label" of any other type is ignored). Gives null if no window has that label,
// if it is no longer alive or if it has no GTK window.
std::shared_ptr<WindowState> target_window(const std::shared_ptr<AppState>& app, const Invocation& call) {
  std::string label = call.window_label();
  if (auto it = call.args().find("label"); it != call.args().end() && it->is_string()) label = it->get<std::string>();
  auto window = find_window(*app, label);
  return window && window->alive && window->window ? window : nullptr;
}

}  // namespace

bool handle_window_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call) {
  if (command == "start_dragging") {
    auto window = target_window(app, call);
    if (!window) return call.reject("the window is gone"), true;
    // A press_button of zero means no press is recorded; the move drag needs the button, root
    // coordinates and time of a real press to start.
    if (window->press_button == 0) return call.reject("no mouse button is down over the window"), true;
    gtk_window_begin_move_drag(window->window, window->press_button, window->press_x_root, window->press_y_root,
                               window->press_time);
    call.resolve(nullptr);
    return true;
  }
  // False tells the caller this command is not one of this group's.
  return false;
}

}  // namespace shell::detail
