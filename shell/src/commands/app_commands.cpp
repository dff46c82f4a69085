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
#include "commands/app_commands.hpp"

#include <glib.h>

#include <string>

#include "app/app.hpp"
#include "base/gobj.hpp"
#include "shell/version.hpp"

namespace shell::detail::app_group {
namespace {

using Json = nlohmann::json;

Json bundle_type(const AppState& app) {
  const std::string& exe = executable_path();
  if (exe.empty()) return nullptr;
  gchar_ptr bin(g_path_get_dirname(exe.c_str()));
  gchar_ptr bin_name(g_path_get_basename(bin.get()));
  if (std::string_view(bin_name.get()) != "bin") return nullptr;
  gchar_ptr prefix(g_path_get_dirname(bin.get()));
  std::string entry = app.context.config.identifier + ".desktop";
  gchar_ptr desktop_file(g_build_filename(prefix.get(), "share", "applications", entry.c_str(), nullptr));
  return g_file_test(desktop_file.get(), G_FILE_TEST_IS_REGULAR) ? Json("tgz") : Json(nullptr);
}

// Application-level events have no counterpart here: the argument is checked, nothing is kept.
Result<Json> check_event(const Invocation& call) {
  return call.arg_string("event") | transform([](const std::string&) { return Json(nullptr); });
}

const Config& config_of(const Invocation& call) { return app_of(call)->context.config; }

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = {
      {"name", answer_with([](const Invocation& call) -> Result<Json> { return config_of(call).product_name; })},
      {"version", answer_with([](const Invocation& call) -> Result<Json> { return config_of(call).version; })},
      {"identifier", answer_with([](const Invocation& call) -> Result<Json> { return config_of(call).identifier; })},
      {"toolkit_version", answer_with([](const Invocation&) -> Result<Json> { return std::string(kShellVersion); })},
      {"supports_multiple_windows", answer_with([](const Invocation&) -> Result<Json> { return true; })},
      {"bundle_type", answer_with([](const Invocation& call) -> Result<Json> { return bundle_type(*app_of(call)); })},
      {"register_listener", answer_with(check_event)},
      {"remove_listener", answer_with(check_event)},
  };
  return kTable;
}

}  // namespace shell::detail::app_group
