// The page's application commands ("plugin:app|..."). Main thread.
//
// Answers: name (the product name), version (the package version text), identifier,
// toolkit_version (this shell's), supports_multiple_windows (true), and bundle_type: "tgz" when the
// program runs from the tree that the release archive unpacks to (<prefix>/bin/<program> beside
// <prefix>/share/applications/<identifier>.desktop), null otherwise (a build directory, a
// distribution's own packaging).
//
// register_listener / remove_listener: application-level events (back button, lifecycle) have
// no counterpart on this desktop, so the shell keeps no such listeners and emits nothing; the
// calls check their "event" argument and answer null.
#include <glib.h>

#include <string>

#include "app/app_state.hpp"
#include "base/gobj.hpp"
#include "shell/version.hpp"

namespace shell::detail {
namespace {

nlohmann::json bundle_type(const AppState& app) {
  const std::string& exe = executable_path();
  if (exe.empty()) return nullptr;
  gchar_ptr bin(g_path_get_dirname(exe.c_str()));
  gchar_ptr bin_name(g_path_get_basename(bin.get()));
  if (std::string_view(bin_name.get()) != "bin") return nullptr;
  gchar_ptr prefix(g_path_get_dirname(bin.get()));
  std::string entry = app.context.config.identifier + ".desktop";
  gchar_ptr desktop_file(g_build_filename(prefix.get(), "share", "applications", entry.c_str(), nullptr));
  return g_file_test(desktop_file.get(), G_FILE_TEST_IS_REGULAR) ? nlohmann::json("tgz") : nlohmann::json(nullptr);
}

}  // namespace

bool handle_app_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call) {
  const Config& config = app->context.config;
  if (command == "name") return call.resolve(config.product_name), true;
  if (command == "version") return call.resolve(config.version), true;
  if (command == "identifier") return call.resolve(config.identifier), true;
  if (command == "toolkit_version") return call.resolve(std::string(shell_version)), true;
  if (command == "supports_multiple_windows") return call.resolve(true), true;
  if (command == "bundle_type") return call.resolve(bundle_type(*app)), true;
  if (command == "register_listener" || command == "remove_listener") {
    auto event = call.arg_string("event");
    if (!event) return call.reject(event.error().text()), true;
    call.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace shell::detail
