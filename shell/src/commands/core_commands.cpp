// Routing of admitted calls, and the shell's core command groups by name; each group lives in a
// file of its own with its table in its header.
#include "commands/commands.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app.hpp"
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

// Each hit calls the group's commands(), which hands back a table that lives as long as the
// program, so the returned pointer stays valid after the call.
const CommandTable* core_group(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandTable& (*)()> kGroups = {
      {"event", event_group::commands},         {"window", window_group::commands},
      {"webview", webview_group::commands},     {"app", app_group::commands},
      {"path", path_group::commands},           {"image", image_group::commands},
      {"resources", resources_group::commands}, {"__channel__", channel_group::commands},
      {"menu", menu_group::commands},           {"tray", tray_group::commands},
  };
  auto it = kGroups.find(name);
  // An unknown group gives nullptr, which route_call answers with unsupported.
  return it == kGroups.end() ? nullptr : &it->second();
}

// The table of "plugin:<group>|...": the plugin of that name, else the core group.
const CommandTable* group_table(const AppState& app, std::string_view group) {
  // Plugins are searched before the core groups, so a plugin named like a core group (say
  // "window") takes its calls.
  for (const auto& plugin : app.plugins)
    if (plugin->name() == group) return &plugin->commands();
  return core_group(group);
}

Error not_found(const std::string& name) { return Error("command " + name + " not found", ErrorKind::not_found); }

Error unsupported(const std::string& name) {
  return Error("command " + name + " is not supported by this shell", ErrorKind::unsupported);
}

}  // namespace

// Fails with not_found when the application is gone, no window has the caller's label, or that
// window is no longer alive.
Result<PageCall> calling_page(const Invocation& call) {
  const auto& app = app_of(call);
  auto window = app ? find_window(*app, call.webview_label()) : nullptr;
  if (!window || !window->alive) return fail("the calling page is gone", ErrorKind::not_found);
  return PageCall{app, std::move(window), call};
}

// Each body is wrapped so that it runs only while the calling page still exists, and is given that
// page instead of the raw call.
CommandTable page_commands(std::unordered_map<std::string_view, PageCommand> bodies) {
  CommandTable table;
  for (auto& [name, body] : bodies)
    table.emplace(name, answer_with([body = std::move(body)](const Invocation& call) {
                    return calling_page(call) | and_then([&](const PageCall& page) { return body(page); });
                  }));
  return table;
}

void route_call(Invocation call) {
  const auto& app = app_of(call);
  if (!app) return call.reject(Error("the application is gone", ErrorKind::not_found));
  const std::string& name = call.command();
  const CommandTable* table = &app->invoke_handler;
  std::string_view command = name;
  // 7 is the length of "plugin:". For "plugin:event|listen", bar is 12, so the group is "event"
  // and the command is "listen".
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    // A plugin name with no '|' names no command, so it is not_found rather than unsupported.
    if (bar == std::string::npos) return call.reject(not_found(name));
    table = group_table(*app, std::string_view(name).substr(7, bar - 7));
    command = std::string_view(name).substr(bar + 1);
  }
  if (!table) return call.reject(unsupported(name));
  auto handler = table->find(command);
  // A name missing from the application's own table is not_found; a group's table that lacks it is
  // unsupported.
  if (handler == table->end()) return call.reject(table == &app->invoke_handler ? not_found(name) : unsupported(name));
  // The call is moved into the handler, which answers or rejects it from there.
  handler->second(std::move(call));
}

}  // namespace shell::detail
