#include "context_support.hpp"

#include <utility>
#include <vector>

namespace tolvin_lib::context_support {

namespace {

shell::Result<std::vector<shell::acl::Glob>> compile_globs(std::initializer_list<std::string_view> patterns) {
  std::vector<shell::acl::Glob> out;
  out.reserve(patterns.size());
  for (auto pattern : patterns) {
    auto glob = shell::acl::Glob::compile(pattern);
    if (!glob) return std::unexpected(std::move(glob.error()));
    out.push_back(std::move(*glob));
  }
  return out;
}

shell::Result<shell::acl::ResolvedCommand> entry(shell::acl::ExecutionContext context,
                                                 std::initializer_list<std::string_view> windows,
                                                 std::initializer_list<std::string_view> webviews) {
  auto window_globs = compile_globs(windows);
  if (!window_globs) return std::unexpected(std::move(window_globs.error()));
  auto webview_globs = compile_globs(webviews);
  if (!webview_globs) return std::unexpected(std::move(webview_globs.error()));
  return shell::acl::ResolvedCommand{std::move(context), std::move(*window_globs), std::move(*webview_globs),
                                     std::nullopt};
}

}  // namespace

shell::acl::Permission allow_permission(std::string_view identifier, std::string_view command) {
  shell::acl::Permission p;
  p.identifier = std::string(identifier);
  p.commands.allow.emplace_back(command);
  return p;
}

shell::acl::Permission deny_permission(std::string_view identifier, std::string_view command) {
  shell::acl::Permission p;
  p.identifier = std::string(identifier);
  p.commands.deny.emplace_back(command);
  return p;
}

shell::Result<shell::acl::ResolvedCommand> compile_local_entry(std::initializer_list<std::string_view> windows,
                                                               std::initializer_list<std::string_view> webviews) {
  return entry(shell::acl::LocalContext{}, windows, webviews);
}

shell::Result<shell::acl::ResolvedCommand> compile_remote_entry(std::string_view url,
                                                                std::initializer_list<std::string_view> windows,
                                                                std::initializer_list<std::string_view> webviews) {
  auto pattern = shell::acl::RemotePattern::compile(url);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  return entry(shell::acl::RemoteContext{std::move(*pattern)}, windows, webviews);
}

shell::acl::ResolvedCommand local_entry(std::initializer_list<std::string_view> windows,
                                        std::initializer_list<std::string_view> webviews, std::source_location where) {
  return shell::must(compile_local_entry(windows, webviews), where);
}

shell::acl::ResolvedCommand remote_entry(std::string_view url, std::initializer_list<std::string_view> windows,
                                         std::initializer_list<std::string_view> webviews, std::source_location where) {
  return shell::must(compile_remote_entry(url, windows, webviews), where);
}

}  // namespace tolvin_lib::context_support
