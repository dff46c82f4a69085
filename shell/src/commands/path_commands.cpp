// The page's path commands ("plugin:path|..."): POSIX path arithmetic, and where the user's base
// and special directories are.
//
// resolve_directory's "directory" is the page library's number or its name:
//    1 audio        XDG music directory            12 temp          g_get_tmp_dir()
//    2 cache        $XDG_CACHE_HOME                13 appConfig     config/<identifier>
//    3 config       $XDG_CONFIG_HOME               14 appData       data/<identifier>
//    4 data         $XDG_DATA_HOME                 15 appLocalData  data/<identifier>
//    5 localData    $XDG_DATA_HOME                 16 appCache      cache/<identifier>
//    6 document     XDG documents directory        17 appLog        data/<identifier>/logs
//    7 download     XDG download directory         21 home          $HOME
//    8 picture      XDG pictures directory         22 runtime       $XDG_RUNTIME_DIR
//    9 public       XDG public-share directory     23 template      XDG templates directory
//   10 video        XDG videos directory
// The numbers 11 (resource), 18 (desktop), 19 (executable) and 20 (font) have no location in
// this shell and are refused, as is a user directory that the user's configuration leaves unset.
#include "commands/path_commands.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "app/app.hpp"
#include "base/gobj.hpp"

namespace shell::detail {

namespace posix_path {

namespace {

// The segments of a path with "." and empty ones dropped and "name/.." folded; ".." that would
// climb above the start stays for a relative path and vanishes for an absolute one.
std::vector<std::string_view> fold(std::string_view path, bool absolute) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // The loop runs while i <= size so that the text after the last slash is read as a segment too.
  // A trailing slash yields an empty last segment, which is dropped. Tracing "a/./b/../c": a is
  // kept, "." is skipped, b is pushed and then popped by "..", and c is kept, giving [a, c].
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(i, slash - i);
    i = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." cancels the previous segment unless that one is itself "..". For relative
      // "../../x", both stay, giving [.., .., x]. For absolute "/../x", they vanish, giving [x].
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!absolute) out.push_back(segment);
      continue;
    }
    out.push_back(segment);
  }
  return out;
}

// Separators go only between segments, so an empty list gives "". Each caller turns that into ".",
// "./" or "/" itself.
std::string glue(const std::vector<std::string_view>& segments) {
  std::string out;
  for (auto s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// This is also true for "", but both callers return "." for an empty path before asking.
bool all_slashes(std::string_view path) { return path.find_first_not_of('/') == std::string_view::npos; }

// The size > 1 bound keeps a lone "/" intact, so "///" trims to "/" rather than to "".
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string basename(std::string_view path, std::string_view suffix) {
  if (path.empty()) return ".";
  // Without this return, "///" would trim to "/" and then lose everything after its last slash,
  // leaving "".
  if (all_slashes(path)) return "/";
  path = trim_trailing_slashes(path);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // The suffix goes only when the name is strictly longer than it. So basename("a.txt", ".txt")
  // gives "a", but basename(".txt", ".txt") keeps ".txt".
  if (!suffix.empty() && path.size() > suffix.size() && path.ends_with(suffix)) path.remove_suffix(suffix.size());
  return std::string(path);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  if (all_slashes(path)) return "/";
  path = trim_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Everything up to the last slash is kept, then its slashes are stripped. "/usr//lib/" trims to
  // "/usr//lib", which cuts to "/usr//" and then to "/usr". "//a" cuts to "//", which trims to
  // "/".
  path = trim_trailing_slashes(path.substr(0, slash + 1));
  return path.empty() ? "/" : std::string(path);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // dot == 0 rules out names that only start with a dot, such as ".profile". ".." has its last dot
  // at 1, so it is excluded by name. "a.tar.gz" gives "gz", and "a." gives "".
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.back() == '/';
  std::string body = glue(fold(path, absolute));
  // An empty body means every segment folded away. "/.." gives "/", "a/../" gives "./" and "a/.."
  // gives ".".
  if (body.empty()) return absolute ? "/" : trailing ? "./" : ".";
  // Only one trailing slash is put back, whatever the input had. "/a/b/..//" becomes "/a/".
  if (trailing) body += '/';
  return absolute ? "/" + body : body;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Empty parts are skipped, so join(["", "a"]) gives "a" rather than "/a". A later absolute
    // part does not restart the path: join(["a", "/b"]) glues to "a//b" and normalizes to "a/b".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view working_directory) {
  std::string resolved;
  bool absolute = false;
  // The parts are walked from the last one backwards, stopping right after the first absolute one.
  // For ["/x", "y", "/z", "w"], "w" and then "/z/w" are built, and "/x" and "y" are never read.
  for (size_t i = parts.size(); i-- > 0 && !absolute;) {
    if (parts[i].empty()) continue;
    resolved = parts[i] + (resolved.empty() ? "" : "/" + resolved);
    absolute = is_absolute(parts[i]);
  }
  // When no part is absolute, the working directory goes in front. If every part is empty, the
  // result is the working directory alone, folded. Folding as absolute drops ".." at the root and
  // leaves no trailing slash.
  if (!absolute) resolved = std::string(working_directory) + (resolved.empty() ? "" : "/" + resolved);
  return "/" + glue(fold(resolved, true));
}

}  // namespace posix_path

}  // namespace shell::detail

namespace shell::detail::path_group {
namespace {

// This selects which GLib getter base_location calls for a row.
enum class Base { user_special, cache, config, data, temp, home, runtime };

struct DirectoryKind {
  int number;
  std::string_view name;
  Base base;
  // Only user_special rows use this. The others hold kNoSpecial, GLib's count of user directories,
  // which names no directory.
  GUserDirectory special;    // for Base::user_special
  bool per_app;              // below the base: the application's identifier
  std::string_view subpath;  // below that
};

constexpr auto kNoSpecial = G_USER_N_DIRECTORIES;

// The rows are searched linearly by number or by name, so their order does not matter. The numbers
// 11, 18, 19 and 20 are deliberately absent and listed in kUnprovided.
constexpr std::array<DirectoryKind, 19> kDirectories{{
    {1, "audio", Base::user_special, G_USER_DIRECTORY_MUSIC, false, {}},
    {2, "cache", Base::cache, kNoSpecial, false, {}},
    {3, "config", Base::config, kNoSpecial, false, {}},
    {4, "data", Base::data, kNoSpecial, false, {}},
    {5, "localData", Base::data, kNoSpecial, false, {}},
    {6, "document", Base::user_special, G_USER_DIRECTORY_DOCUMENTS, false, {}},
    {7, "download", Base::user_special, G_USER_DIRECTORY_DOWNLOAD, false, {}},
    {8, "picture", Base::user_special, G_USER_DIRECTORY_PICTURES, false, {}},
    {9, "public", Base::user_special, G_USER_DIRECTORY_PUBLIC_SHARE, false, {}},
    {10, "video", Base::user_special, G_USER_DIRECTORY_VIDEOS, false, {}},
    {12, "temp", Base::temp, kNoSpecial, false, {}},
    {13, "appConfig", Base::config, kNoSpecial, true, {}},
    {14, "appData", Base::data, kNoSpecial, true, {}},
    {15, "appLocalData", Base::data, kNoSpecial, true, {}},
    {16, "appCache", Base::cache, kNoSpecial, true, {}},
    {17, "appLog", Base::data, kNoSpecial, true, "logs"},
    {21, "home", Base::home, kNoSpecial, false, {}},
    {22, "runtime", Base::runtime, kNoSpecial, false, {}},
    {23, "template", Base::user_special, G_USER_DIRECTORY_TEMPLATES, false, {}},
}};

// Numbers of the page library's directories that this shell does not place: resource, desktop,
// executable, font.
constexpr std::array<double, 4> kUnprovided{11, 18, 19, 20};

Result<const DirectoryKind*> directory_kind(const nlohmann::json& which) {
  if (which.is_number()) {
    // The number is compared as a double. 13.0 matches appConfig, while 13.5 matches no row and no
    // unprovided number, so it is refused as a bad argument rather than as unsupported.
    double n = which.get<double>();
    for (const auto& kind : kDirectories)
      if (n == kind.number) return &kind;
    if (std::ranges::find(kUnprovided, n) != kUnprovided.end())
      return fail("directory " + which.dump() + " has no location in this shell", ErrorKind::unsupported);
    return fail("invalid argument `directory`: " + which.dump() + " is not a directory number",
                ErrorKind::bad_argument);
  }
  if (which.is_string()) {
    const auto& name = which.get_ref<const std::string&>();
    // Names must match exactly, including case: "AppConfig" is unknown.
    for (const auto& kind : kDirectories)
      if (name == kind.name) return &kind;
    return fail("invalid argument `directory`: unknown directory \"" + name + "\"", ErrorKind::bad_argument);
  }
  return fail("invalid argument `directory`: expected a directory number or name", ErrorKind::bad_argument);
}

Result<std::string> base_location(const DirectoryKind& kind) {
  const char* dir = nullptr;
  switch (kind.base) {
    case Base::user_special: dir = g_get_user_special_dir(kind.special); break;
    case Base::cache: dir = g_get_user_cache_dir(); break;
    case Base::config: dir = g_get_user_config_dir(); break;
    case Base::data: dir = g_get_user_data_dir(); break;
    case Base::temp: dir = g_get_tmp_dir(); break;
    case Base::home: dir = g_get_home_dir(); break;
    case Base::runtime: dir = g_get_user_runtime_dir(); break;
  }
  // A null and an empty answer both count as missing. For example, a user special directory left
  // unset in the user's configuration gives not_found.
  if (!dir || !*dir) return fail("the user has no " + std::string(kind.name) + " directory", ErrorKind::not_found);
  return std::string(dir);
}

// Every path argument is text; a list of them for join and resolve.
Result<std::vector<std::string>> string_list(const Invocation& call, std::string_view key) {
  auto value = call.arg_value(key);
  if (!value) return std::unexpected(value.error());
  auto bad = [&] { return call.bad_argument(key, "expected a list of strings"); };
  // A single non-string item refuses the whole list with the same message as a non-array.
  if (!(*value)->is_array()) return bad();
  std::vector<std::string> out;
  for (const auto& item : **value) {
    if (!item.is_string()) return bad();
    out.push_back(item.get<std::string>());
  }
  return out;
}

using Json = nlohmann::json;

// Commands of one "path" argument.
template <class F>
Command on_path(F f) {
  // f's result becomes the JSON answer: a string for most functions, a boolean for is_absolute.
  return answer_with([f](const Invocation& call) -> Result<Json> {
    auto path = call.arg_string("path");
    if (!path) return std::unexpected(path.error());
    return Json(f(*path));
  });
}

}  // namespace

const CommandTable& commands() {
  using namespace posix_path;
  // The table is built once, on the first call, and shared by every later call.
  static const CommandTable kTable = {
      {"dirname", on_path(dirname)},
      {"extname", on_path(extname)},
      {"is_absolute", on_path(is_absolute)},
      {"normalize", on_path(normalize)},
      {"basename", answer_with([](const Invocation& call) -> Result<Json> {
         auto path = call.arg_string("path");
         if (!path) return std::unexpected(path.error());
         auto suffix = call.arg_optional_string("ext");
         if (!suffix) return std::unexpected(suffix.error());
         // An absent ext gives the empty suffix, which basename ignores.
         return basename(*path, suffix->value_or(""));
       })},
      {"join", answer_with([](const Invocation& call) -> Result<Json> {
         auto parts = string_list(call, "paths");
         if (!parts) return std::unexpected(parts.error());
         return join(*parts);
       })},
      {"resolve", answer_with([](const Invocation& call) -> Result<Json> {
         auto parts = string_list(call, "paths");
         if (!parts) return std::unexpected(parts.error());
         // The current directory is read on every call, so a change of the process's working
         // directory shows in the next resolve.
         gchar_ptr cwd(g_get_current_dir());
         return resolve(*parts, cwd.get());
       })},
      {"resolve_directory", answer_with([](const Invocation& call) -> Result<Json> {
         auto which = call.arg_value("directory");
         if (!which) return std::unexpected(which.error());
         auto relative = call.arg_optional_string("path");
         if (!relative) return std::unexpected(relative.error());
         // The application's identifier is passed along, and only the per-app rows (13 to 17) use
         // it.
         return resolve_directory(**which, relative->value_or(""), app_of(call)->context.config.identifier);
       })},
  };
  return kTable;
}

}  // namespace shell::detail::path_group

namespace shell::detail {

Result<std::string> resolve_directory(const nlohmann::json& directory, std::string_view relative,
                                      std::string_view identifier) {
  // The directory is checked first, then the relative path, and only then is the environment
  // consulted. A bad path is therefore refused even when the base is missing.
  auto kind = path_group::directory_kind(directory);
  if (!kind) return std::unexpected(kind.error());
  // Only a ".." that survives folding climbs out. "a/../b" folds to [b] and is accepted, while
  // "a/../../b" folds to [.., b] and is refused.
  if (posix_path::is_absolute(relative) ||
      std::ranges::any_of(posix_path::fold(relative, false), [](auto s) { return s == ".."; }))
    return fail("invalid argument `path`: \"" + std::string(relative) + "\" leaves the directory",
                ErrorKind::bad_argument);
  auto base = path_group::base_location(**kind);
  if (!base) return std::unexpected(base.error());
  std::vector<std::string> parts{*base};
  // For appLog with relative "x.log", identifier "id" and a data base "/d", the parts are ["/d",
  // "id", "logs", "x.log"], joined to "/d/id/logs/x.log".
  if ((*kind)->per_app) parts.emplace_back(identifier);
  if (!(*kind)->subpath.empty()) parts.emplace_back((*kind)->subpath);
  parts.emplace_back(relative);
  // join skips an empty relative, so an absent path gives the directory itself, normalized.
  return posix_path::join(parts);
}

}  // namespace shell::detail
