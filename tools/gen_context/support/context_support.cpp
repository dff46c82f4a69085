/*
 * Turns generated rows into the shell's permission types while the context is built.
 * manifest_table rebuilds each manifest's allow and deny permissions from its command names, using
 * the permission_identifier rule that the generator checked against. compile_table checks each
 * entry row's indices against its lists. It then compiles the capability's label globs and, for
 * remote rows, the URL pattern into a ResolvedCommand appended under the row's command. The first
 * failure is returned as the error; resolved_table turns it into a shell::must report at the
 * caller's location.
 */
#include "context_support.hpp"

#include <string>
#include <utility>
#include <vector>

#include "permission_identifier.hpp"

namespace tolvin_lib::context_support {

namespace {

using Labels = std::span<const std::string_view>;

// Stops at the first pattern that does not compile and returns its error; the globs already
// compiled are discarded.
shell::Result<std::vector<shell::acl::Glob>> compile_globs(Labels patterns) {
  std::vector<shell::acl::Glob> out;
  out.reserve(patterns.size());
  for (auto pattern : patterns) {
    auto glob = shell::acl::Glob::compile(pattern);
    if (!glob) return std::unexpected(std::move(glob.error()));
    out.push_back(std::move(*glob));
  }
  return out;
}

shell::Result<shell::acl::ResolvedCommand> entry(shell::acl::ExecutionContext context, Labels windows,
                                                 Labels webviews) {
  auto window_globs = compile_globs(windows);
  if (!window_globs) return std::unexpected(std::move(window_globs.error()));
  auto webview_globs = compile_globs(webviews);
  if (!webview_globs) return std::unexpected(std::move(webview_globs.error()));
  return shell::acl::ResolvedCommand{std::move(context), std::move(*window_globs), std::move(*webview_globs),
                                     std::nullopt};
}

// The span views the list's backing array, which lives only until the end of the full-expression
// holding the call. It must therefore be used within that call, as both public entry functions do.
Labels labels(std::initializer_list<std::string_view> list) { return Labels(list.begin(), list.size()); }

shell::Result<shell::acl::ResolvedCommand> remote_entry(std::string_view url, Labels windows, Labels webviews) {
  auto pattern = shell::acl::RemotePattern::compile(url);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  return entry(shell::acl::RemoteContext{std::move(*pattern)}, windows, webviews);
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
  return entry(shell::acl::LocalContext{}, labels(windows), labels(webviews));
}

shell::Result<shell::acl::ResolvedCommand> compile_remote_entry(std::string_view url,
                                                                std::initializer_list<std::string_view> windows,
                                                                std::initializer_list<std::string_view> webviews) {
  return remote_entry(url, labels(windows), labels(webviews));
}

shell::acl::ManifestTable manifest_table(std::span<const ManifestRow> rows) {
  shell::acl::ManifestTable table;
  for (const auto& row : rows) {
    shell::acl::Manifest m;
    // The row's members are copied as given; references to other manifests' sets are not expanded
    // here.
    m.default_set = shell::acl::PermissionSet{"default", "", {row.default_set.begin(), row.default_set.end()}};
    for (auto command : row.commands) {
      auto allow = permission_identifier("allow-", command);
      auto deny = permission_identifier("deny-", command);
      // emplace keeps the first of two equal identifiers. The generator refuses manifests whose
      // commands collide, so none is lost.
      m.permissions.emplace(allow, allow_permission(allow, command));
      m.permissions.emplace(deny, deny_permission(deny, command));
    }
    table.emplace(row.name, std::move(m));
  }
  return table;
}

shell::Result<shell::acl::ResolvedTable> compile_table(std::span<const EntryRow> rows,
                                                       std::span<const CapabilityRow> capabilities,
                                                       std::span<const std::string> remote_urls) {
  shell::acl::ResolvedTable table;
  for (const auto& row : rows) {
    // kLocalPages is the largest size_t, so it is tested before the bound, which it would
    // otherwise always fail. Example: with two URLs, remote 2 fails and remote kLocalPages
    // compiles a local entry.
    if (row.capability >= capabilities.size() || (row.remote != kLocalPages && row.remote >= remote_urls.size()))
      return shell::fail("the entry of " + std::string(row.command) + " names a capability or URL that is not there");
    const auto& capability = capabilities[row.capability];
    // The capability's globs are compiled again for every row, so rows that share a capability get
    // separate Glob objects.
    auto compiled = row.remote == kLocalPages
                        ? entry(shell::acl::LocalContext{}, capability.windows, capability.webviews)
                        : remote_entry(remote_urls[row.remote], capability.windows, capability.webviews);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    // Rows are appended in order, so the entries of one command keep the order the generator wrote
    // them in.
    table[std::string(row.command)].push_back(std::move(*compiled));
  }
  return table;
}

shell::acl::ResolvedTable resolved_table(std::span<const EntryRow> rows, std::span<const CapabilityRow> capabilities,
                                         std::span<const std::string> remote_urls, std::source_location where) {
  // Compiles the whole table before anything is returned, so a single bad pattern in any row ends
  // the context build with one report.
  return shell::must(compile_table(rows, capabilities, remote_urls), where);
}

}  // namespace tolvin_lib::context_support
