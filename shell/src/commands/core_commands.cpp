// Routing of admitted calls, and the shell's core command groups by name; each group lives in a
// file of its own with its table in its header.
#include "commands/core_commands.hpp"

#include <string>

#include "app/app_state.hpp"
#include "commands/app_commands.hpp"
#include "commands/channel_commands.hpp"
#include "commands/event_commands.hpp"
#include "commands/gtk_window_commands.hpp"
#include "commands/image_commands.hpp"
#include "commands/menu_commands.hpp"
#include "commands/path_commands.hpp"
#include "commands/resources_commands.hpp"
#include "commands/tray_commands.hpp"
#include "commands/webkit_webview_commands.hpp"

namespace shell::detail {
namespace {

const CommandGroup* core_group(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandGroup& (*)()> groups = {
      {"event", event_commands},         {"window", window_commands},
      {"webview", webview_commands},     {"app", app_commands},
      {"path", path_commands},           {"image", image_commands},
      {"resources", resources_commands}, {"__channel__", channel_commands},
      {"menu", menu_commands},           {"tray", tray_commands},
  };
  auto it = groups.find(name);
  return it == groups.end() ? nullptr : &it->second();
}

Error not_found(const std::string& name) { return Error("command " + name + " not found", ErrorKind::not_found); }

Error unsupported(const std::string& name) {
  return Error("command " + name + " is not supported by this shell", ErrorKind::unsupported);
}

}  // namespace

Result<std::shared_ptr<WindowState>> calling_page(const AppState& app, const Invocation& call) {
  auto window = find_window(app, call.webview_label());
  if (!window || !window->alive) return fail("the calling page is gone", ErrorKind::not_found);
  return window;
}

void route_call(const std::shared_ptr<AppState>& app, Invocation call) {
  const std::string& name = call.command();
  if (!name.starts_with("plugin:")) {
    auto command = app->invoke_handler.find(name);
    if (command == app->invoke_handler.end()) return call.reject(not_found(name));
    return command->second(std::move(call));
  }
  auto bar = name.find('|');
  if (bar == std::string::npos) return call.reject(not_found(name));
  std::string_view group = std::string_view(name).substr(7, bar - 7);
  std::string_view command = std::string_view(name).substr(bar + 1);
  for (auto& plugin : app->plugins)
    if (plugin->name() == group) {
      const CommandTable& commands = plugin->commands();
      auto handler = commands.find(command);
      if (handler == commands.end()) return call.reject(unsupported(name));
      return handler->second(std::move(call));
    }
  const CommandGroup* commands = core_group(group);
  auto handler = commands ? commands->find(command) : CommandGroup::const_iterator();
  if (!commands || handler == commands->end()) return call.reject(unsupported(name));
  handler->second(app, std::move(call));
}

}  // namespace shell::detail
