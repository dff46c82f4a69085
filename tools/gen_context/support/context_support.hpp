// The building blocks that every generated context calls while it constructs the permission
// authority and its texts. The generator writes only data (names, patterns, texts) and calls
// these; their logic is compiled and tested once, here, instead of being printed into each file.
//
// All of it runs on the context thread while the context is built, and touches nothing shared
// (the environment is only read), so it is safe on any thread. Nothing here allocates through
// GLib: the context build must end with its own report when memory runs out.
#pragma once

#include <initializer_list>
#include <source_location>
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

// The same for the generated code, where a built-in pattern that does not compile ends the build
// of the context with a report located at `where` (shell::must).
shell::acl::ResolvedCommand local_entry(std::initializer_list<std::string_view> windows,
                                        std::initializer_list<std::string_view> webviews, std::source_location where);
shell::acl::ResolvedCommand remote_entry(std::string_view url, std::initializer_list<std::string_view> windows,
                                         std::initializer_list<std::string_view> webviews, std::source_location where);

// Test configurations only (the generator refuses the placeholders elsewhere): "${env:NAME}" and
// "${env:NAME:-fallback}" take their value from the environment when the context is built, so a
// test can point the client at a server it started. A variable that is set, even to the empty
// text, wins over the fallback; a value is inserted as it is, never expanded again. Fails on an
// unterminated placeholder and on an unset variable without a fallback.
shell::Result<std::string> expand_env_text(std::string_view text);
std::string expand_env(std::string_view text, std::source_location where);

}  // namespace tolvin_lib::context_support
