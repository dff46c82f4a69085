// The shell's core command groups, by name; each group lives in a file of its own. An unknown
// group or command falls through to the caller's "not supported by this shell" rejection.
#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "bridge/channels.hpp"

namespace shell::detail {

bool handle_app_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_event_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_path_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_webview_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_window_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_image_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_resources_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_menu_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);
bool handle_tray_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call);

bool handle_core_command(const std::shared_ptr<AppState>& app, std::string_view group, std::string_view command,
                         Invocation& call) {
  if (group == "event") return handle_event_command(app, command, call);
  if (group == "window") return handle_window_command(app, command, call);
  if (group == "webview") return handle_webview_command(app, command, call);
  if (group == "app") return handle_app_command(app, command, call);
  if (group == "path") return handle_path_command(app, command, call);
  if (group == "image") return handle_image_command(app, command, call);
  if (group == "resources") return handle_resources_command(app, command, call);
  if (group == "__channel__") return handle_channel_command(app, command, call);
  if (group == "menu") return handle_menu_command(app, command, call);
  if (group == "tray") return handle_tray_command(app, command, call);
  return false;
}

}  // namespace shell::detail
