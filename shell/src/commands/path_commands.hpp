// The page's path commands ("plugin:path|...") and the POSIX path arithmetic behind them.
//
// The string functions never touch the file system; they follow POSIX pathname rules:
//   basename, dirname   as the POSIX utilities of those names ("" gives "."; a path of slashes
//                       alone gives "/"; trailing slashes are ignored; "//" counts as "/")
//   extname             the text after the last "." of the basename, without the dot; "" when
//                       there is none or the name only starts with a dot (".profile", "..")
//   normalize           collapses repeated slashes, drops "." segments, folds "name/..";
//                       keeps leading ".." of a relative path, drops ".." at the root, keeps
//                       one trailing slash; "" gives "."
//   join                the non-empty parts joined by "/", then normalized; no parts give "."
//   resolve             the parts from the last absolute one (else the working directory
//                       first), normalized, without a trailing slash
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_group.hpp"
#include "shell/error.hpp"

namespace shell::detail {

namespace posix_path {
std::string basename(std::string_view path, std::string_view suffix = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
std::string normalize(std::string_view path);
std::string join(std::span<const std::string> parts);
std::string resolve(std::span<const std::string> parts, std::string_view working_directory);
}  // namespace posix_path

// The location of a base or user directory, by the page library's number or by name (see
// path_commands.cpp for the table), with `relative` appended. `relative` must stay inside the
// directory: no absolute path, no ".." segment. Any thread.
Result<std::string> resolve_directory(const nlohmann::json& directory, std::string_view relative,
                                      std::string_view identifier);

}  // namespace shell::detail

namespace shell::detail::path_group {

// "plugin:path|..." (above). Main thread.
const CommandTable& commands();

}  // namespace shell::detail::path_group
