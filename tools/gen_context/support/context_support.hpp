// The building blocks that every generated context calls while it constructs the permission
// authority and its texts. The generator writes only data (names, patterns, texts) and calls
// these; their logic is compiled and tested once, here, instead of being printed into each file.
//
// All of it runs on the context thread while the context is built, and touches nothing shared
// (the environment is only read), so it is safe on any thread. Nothing here allocates through
// GLib: the context build must end with its own report when memory runs out.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/permissions.hpp"

namespace tolvin_lib::context_support {

// The permission "allow-<command>" or "deny-<command>" of a manifest: one command on one side.
shell::acl::Permission allow_permission(std::string_view identifier, std::string_view command);
shell::acl::Permission deny_permission(std::string_view identifier, std::string_view command);

// An entry of the resolved table for local pages or for pages whose origin the remote pattern
// `url` matches, limited to the windows and webviews whose labels match the given globs. Fails
// when a glob or the remote pattern does not compile; the message names the pattern.
shell::Result<shell::acl::ResolvedCommand> compile_local_entry(std::initializer_list<std::string_view> windows,
                                                               std::initializer_list<std::string_view> webviews);
shell::Result<shell::acl::ResolvedCommand> compile_remote_entry(std::string_view url,
                                                                std::initializer_list<std::string_view> windows,
                                                                std::initializer_list<std::string_view> webviews);

// The generated data. A manifest: its name, its commands (each gives "allow-<command>" and
// "deny-<command>", see permission_identifier.hpp) and the members of its default set.
struct ManifestRow {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

// The window and webview label globs of one capability.
struct CapabilityRow {
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
};

// `remote` of an entry that grants to local pages.
inline constexpr std::size_t kLocalPages = static_cast<std::size_t>(-1);

// One entry of a resolved table: the command ("plugin:<group>|<command>"), the capability (an
// index into the capability rows) and the pages it grants to: kLocalPages, or an index into the
// remote URL texts. Entries of one command keep their order.
struct EntryRow {
  std::string_view command;
  std::size_t capability;
  std::size_t remote;
};

shell::acl::ManifestTable manifest_table(std::span<const ManifestRow> rows);

// Fails when a glob or a remote pattern does not compile (the message names it), or when an index
// points past its list.
shell::Result<shell::acl::ResolvedTable> compile_table(std::span<const EntryRow> rows,
                                                       std::span<const CapabilityRow> capabilities,
                                                       std::span<const std::string> remote_urls);

// The same for the generated code, where a built-in pattern that does not compile ends the build
// of the context with a report located at `where` (shell::must).
shell::acl::ResolvedTable resolved_table(std::span<const EntryRow> rows, std::span<const CapabilityRow> capabilities,
                                         std::span<const std::string> remote_urls, std::source_location where);

// Test configurations only (the generator refuses the placeholders elsewhere): "${env:NAME}" and
// "${env:NAME:-fallback}" take their value from the environment when the context is built, so a
// test can point the client at a server it started. A variable that is set, even to the empty
// text, wins over the fallback; a value is inserted as it is, never expanded again. Fails on an
// unterminated placeholder and on an unset variable without a fallback.
shell::Result<std::string> expand_env_text(std::string_view text);
std::string expand_env(std::string_view text, std::source_location where);

}  // namespace tolvin_lib::context_support
