// Build-time generator of the client's built-in context.
//
// Reads the configuration and capability files of one configuration folder, the shell's permission
// manifests and the page scripts, resolves the capabilities against the manifests, and writes one
// C++ source that defines tolvin_lib::build_app_context. The generated code constructs every value
// directly: nothing is parsed from embedded text at start-up except the URLs, the version and the
// patterns, which must be parsed into the shell's own types anyway.
//
// Everything that can be wrong with the input is reported here, at build time, with the file it
// came from; the generated code can then only fail on a value that does not parse.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Input errors travel as this exception up to main, which prints them and fails the build step.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Joins the place and the fault as "where: what" and throws; being noreturn lets functions that
// return a value end in a call to it, as the catch branch of read_json does.
[[noreturn]] void input_error(const std::string& where, const std::string& what) {
  throw InputError(where + ": " + what);
}

// Filled from the command line by main, which requires config_dir, permissions_dir, root and out;
// Emitter::run later requires exactly five scripts.
struct Options {
  fs::path config_dir;
  fs::path permissions_dir;
  fs::path root;  // icon paths in the configuration are relative to it
  std::vector<fs::path> scripts;
  // Build settings by name, from --set and --set-base64-file; substitute_settings looks each
  // "@NAME@" up here and fails on a name it cannot find.
  std::map<std::string, std::string> defines;
  // Set by --allow-env; without it any "${env:" left in a prepared text is an input error.
  bool allow_env = false;
  fs::path out;
  // Empty means no depfile is written.
  fs::path depfile;
};

// Every file read, for the depfile: a change to any of them regenerates the context.
std::vector<fs::path> g_inputs;

// Opens in binary so every byte passes unchanged; the path is recorded in g_inputs only after the
// file opened, so an unreadable file throws before it would be listed.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) input_error(path.string(), "cannot be read");
  g_inputs.push_back(fs::absolute(path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// read_file throws first for an unreadable file; a parse failure is rethrown as an InputError
// naming the file, so main reports it with its source.
Json read_json(const fs::path& path) {
  std::string text = read_file(path);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    input_error(path.string(), std::string("not valid JSON: ") + e.what());
  }
}

// Encodes each full group of three bytes as four characters, then pads a tail of one or two bytes.
// Example: 4 bytes give one group of 4 characters, then the remaining byte gives two characters
// and "==", 8 in all; 5 bytes end in three characters and one "=".
std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The condition i + 2 < size stops before a short group: with 7 bytes the loop runs for i = 0
  // and i = 3 and leaves i = 6 with one byte over.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // rest can only be 1 or 2 here; with rest 1 the second byte's bits in v stay zero.
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Placeholders in text values.
//
// "@NAME@" (NAME in upper case, digits and "_") is a build setting, replaced here. "${env:NAME}"
// and "${env:NAME:-fallback}" are environment look-ups that the generated code performs when the
// context is built; only test configurations may use them.

bool is_setting_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
// Environment names also accept lower case letters, which build setting names do not.
bool is_env_name_char(char c) { return is_setting_char(c) || (c >= 'a' && c <= 'z'); }

// Scans for '@', takes the run of setting characters after it, and treats the run as a setting
// only when it is non-empty, does not start with a digit and is closed by another '@'. Example:
// "v@MAJOR@.x" with MAJOR=2 gives "v2.x", while "a@b" and "@1X@" are copied unchanged.
std::string substitute_settings(const std::string& text, const Options& opts, const std::string& where) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find('@', pos);
    if (at == std::string::npos) break;
    size_t end = at + 1;
    while (end < text.size() && is_setting_char(text[end])) ++end;
    if (end < text.size() && text[end] == '@' && end > at + 1 && !(text[at + 1] >= '0' && text[at + 1] <= '9')) {
      std::string name = text.substr(at + 1, end - at - 1);
      auto it = opts.defines.find(name);
      // A well-formed name without a definition fails the build instead of staying in the text.
      if (it == opts.defines.end()) input_error(where, "no build setting named " + name + " (in \"" + text + "\")");
      // Copies the text between the previous position and this '@' before appending the setting's
      // value.
      out.append(text, pos, at - pos);
      out += it->second;
      pos = end + 1;
    } else {
      // A lone '@' is copied and scanning resumes right after it, so in "x@@Y@" the first '@'
      // stays and "@Y@" is replaced.
      out.append(text, pos, at + 1 - pos);
      pos = at + 1;
    }
  }
  // Appends whatever follows the last placeholder, or the whole text when it had none.
  out.append(text, pos, std::string::npos);
  return out;
}

// Checks the environment placeholders of a text; answers whether it has any.
bool check_env_placeholders(const std::string& text, const Options& opts, const std::string& where) {
  // Stays false for a text with no "${env:", which text_expr uses to choose a plain literal.
  bool any = false;
  // Each turn searches again from just after the closing brace of the placeholder just checked.
  for (size_t pos = text.find("${env:"); pos != std::string::npos; pos = text.find("${env:", pos)) {
    // Any use at all fails without --allow-env, before its syntax is looked at.
    if (!opts.allow_env)
      input_error(where, "\"" + text + "\" asks for an environment variable; only test configurations may (ALLOW_ENV)");
    // name_start skips the six characters of "${env:".
    size_t name_start = pos + 6, end = name_start;
    while (end < text.size() && is_env_name_char(text[end])) ++end;
    // The name must be non-empty and must not start with a digit, so "${env:}" and "${env:1A}"
    // both fail here.
    if (end == name_start || (text[name_start] >= '0' && text[name_start] <= '9'))
      input_error(where, "\"" + text + "\": ${env:...} needs a variable name");
    // After ":-" the fallback runs to the next '}', so it may hold any character but '}'; in
    // "${env:PORT:-8080}" the end is the brace after 8080.
    if (text.compare(end, 2, ":-") == 0) end = text.find('}', end);
    // Without a fallback the name must be followed directly by '}', so "${env:A B}" is reported as
    // unterminated.
    if (end == std::string::npos || end >= text.size() || text[end] != '}')
      input_error(where, "\"" + text + "\": unterminated ${env:...}");
    any = true;
    pos = end + 1;
  }
  return any;
}

// Replaces the settings in every text value of a document, in place, and checks its environment
// placeholders.
void prepare_texts(Json& value, const Options& opts, const std::string& where) {
  // Settings are replaced first and the result is then checked, so a setting's value that contains
  // "${env:" is held to the same rule. Only values are visited; object keys stay as written.
  if (value.is_string()) {
    std::string text = substitute_settings(value.get<std::string>(), opts, where);
    check_env_placeholders(text, opts, where);
    value = text;
  } else if (value.is_structured()) {
    // Iterating a structured value yields the elements of an array or the values of an object,
    // never the keys.
    for (auto& item : value) prepare_texts(item, opts, where);
  }
}

// ---------------------------------------------------------------------------------------------
// Strict access to the configuration's JSON.

struct Doc {
  // Refers to JSON owned elsewhere, so a Doc must not outlive the document it reads.
  const Json& value;
  std::string where;  // file and path of keys, for messages

  // Requires the key; the child's place extends the dotted path, for example "app.json.app" then
  // "app.json.app.windows".
  Doc at(const std::string& key) const { return Doc{require(key), where + "." + key}; }
  // False for anything that is not an object, so require on a list or a text reports the key as
  // missing.
  bool has(const std::string& key) const { return value.is_object() && value.contains(key); }

  // Rejects keys outside the allowed list but requires none of them; required keys are enforced
  // later through require.
  void expect_object(std::initializer_list<std::string_view> allowed) const {
    if (!value.is_object()) input_error(where, "must be an object");
    for (auto& [key, _] : value.items())
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        input_error(where, "unknown key \"" + key + "\"");
  }
  const Json& require(const std::string& key) const {
    if (!has(key)) input_error(where, "missing key \"" + key + "\"");
    return value.at(key);
  }
  std::string text(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_string()) input_error(where + "." + key, "must be a text");
    return v.get<std::string>();
  }
  bool flag(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_boolean()) input_error(where + "." + key, "must be true or false");
    return v.get<bool>();
  }
  // An empty list passes; callers that need entries check the size themselves.
  std::vector<std::string> texts(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_array()) input_error(where + "." + key, "must be a list of texts");
    std::vector<std::string> out;
    for (auto& item : v) {
      if (!item.is_string()) input_error(where + "." + key, "must be a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Permission manifests.

struct ManifestData {
  // Path of the manifest file, used in later messages.
  std::string file;
  std::vector<std::string> commands;  // byte order
  // Members as written: a permission identifier of this manifest, or "<manifest>:default" naming
  // another manifest's default set.
  std::vector<std::string> default_set;
};

// Prefix followed by the command with every '_' turned into '-'; "allow-" and "set_title" give
// "allow-set-title".
std::string identifier_of(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// identifier -> (allows?, command)
std::map<std::string, std::pair<bool, std::string>> permissions_of(const ManifestData& m) {
  // Two identifiers per command, the allow one mapping to true and the deny one to false, both
  // carrying the command's own name.
  std::map<std::string, std::pair<bool, std::string>> out;
  for (auto& c : m.commands) {
    out.emplace(identifier_of("allow-", c), std::pair{true, c});
    out.emplace(identifier_of("deny-", c), std::pair{false, c});
  }
  return out;
}

// Reads every ".json" file of the folder in sorted path order, checks it and keys it by its
// "name"; a second pass checks every default-set member against the finished table, so a set may
// name a manifest that is read later.
std::map<std::string, ManifestData> load_manifests(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code form keeps the iteration from throwing; a listing failure is reported right
  // after the loop.
  for (auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) input_error(dir.string(), "cannot be listed: " + ec.message());
  // Sorted so the reading order, and with it the first of two clashing files reported, does not
  // depend on the directory's listing order.
  std::sort(files.begin(), files.end());
  if (files.empty()) input_error(dir.string(), "holds no permission manifest");

  std::map<std::string, ManifestData> table;
  for (auto& file : files) {
    Json json = read_json(file);
    Doc doc{json, file.string()};
    doc.expect_object({"name", "commands", "default"});
    std::string name = doc.text("name");
    // A name later joins "plugin:<group>|<command>" keys and references are split at their last
    // ':', so a '|' or a trailing ':' would make it ambiguous; a ':' inside, as in "core:window",
    // is allowed.
    if (name.empty() || name.find('|') != std::string::npos || name.back() == ':')
      input_error(file.string(), "manifest name \"" + name + "\" is not usable");
    ManifestData m{file.string(), doc.texts("commands"), doc.texts("default")};
    std::set<std::string> seen;
    for (auto& c : m.commands) {
      // '|' and ':' would break the same keys and splits; a space and '-' are refused as well.
      if (c.empty() || c.find_first_of("|: -") != std::string::npos)
        input_error(file.string(), "command name \"" + c + "\" is not usable");
      if (!seen.insert(c).second) input_error(file.string(), "command \"" + c + "\" is listed twice");
    }
    // Two commands that differ only in "_" against "-" would make one identifier.
    auto perms = permissions_of(m);
    // emplace keeps only the first of equal keys, so the map holds twice as many entries as there
    // are commands only when every identifier is distinct.
    if (perms.size() != 2 * m.commands.size()) input_error(file.string(), "two commands give the same permission identifier");
    // Sorted after the identifier check; emit_manifests writes the commands in this order.
    std::sort(m.commands.begin(), m.commands.end());
    // The first manifest with a name wins the slot; a second one with the same name fails the
    // build.
    if (!table.emplace(name, std::move(m)).second) input_error(file.string(), "a second manifest named \"" + name + "\"");
  }

  // Every default-set member must name something that exists.
  for (auto& [name, m] : table) {
    auto perms = permissions_of(m);
    for (auto& member : m.default_set) {
      // rfind splits "core:window:default" into manifest "core:window" and set "default";
      // "default" is the only set name known.
      if (auto colon = member.rfind(':'); colon != std::string::npos) {
        std::string other = member.substr(0, colon), set = member.substr(colon + 1);
        if (!table.count(other) || set != "default")
          input_error(m.file, "default-set member \"" + member + "\" names no set of a known manifest");
      } else if (!perms.count(member)) {
        input_error(m.file, "default-set member \"" + member + "\" is no permission of \"" + name + "\"");
      }
    }
  }
  return table;
}

// ---------------------------------------------------------------------------------------------
// Capabilities and their resolution into command entries.

struct Capability {
  // Path of the capability file, read later by read_capability and named in its messages.
  std::string file;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // Local pages are granted unless the file sets "local" to false.
  bool local = true;
  std::vector<std::string> remote_urls;
  // References written "<manifest>:<permission or set>", expanded by Resolver::grant.
  std::vector<std::string> permissions;
};

// One grant of a command to one capability: either a local entry, or a remote one naming its URL
// pattern by index.
struct Entry {
  bool local = false;
  size_t remote = 0;  // index into the list of distinct remote URL texts
  // Points into Emitter::caps_, so that vector must not grow or shrink once resolution has begun,
  // or these pointers dangle.
  const Capability* capability = nullptr;
};

// Keys are "plugin:<group>|<command>"; allowed gathers the entries of allow- permissions and
// denied those of deny- permissions.
struct Resolution {
  std::map<std::string, std::vector<Entry>> allowed;
  std::map<std::string, std::vector<Entry>> denied;
  std::vector<std::string> remote_urls;  // distinct texts, in order of first use
};

// Only lists the ".json" files in sorted order and makes one Capability per file holding its path;
// read_capability fills in the rest. A missing folder gives an empty list, which Emitter::run
// reports.
std::vector<Capability> load_capabilities(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(dir))
    for (auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) input_error(dir.string(), "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<Capability> caps;
  for (auto& file : files) {
    caps.emplace_back();
    caps.back().file = file.string();
  }
  return caps;
}

// The URLs parsed while the context is built keep their host in ASCII: an international name goes
// through GLib's IDNA at start-up, and the context build must not allocate through GLib, whose
// report of exhausted memory recurses until the stack is gone instead of ending with the report.
void check_ascii_host(const std::string& text, const std::string& where) {
  // A text with environment placeholders is only known when the context is built, so it is skipped
  // here.
  if (text.find("${env:") != std::string::npos) return;
  size_t separator = text.find("://");
  if (separator == std::string::npos) return;  // the parser at start-up names the fault
  size_t start = separator + 3;
  // The authority runs from after "://" to the first '/', '?', '#' or backslash, or to the end;
  // any byte from 0x80 up, and any '%', fails.
  std::string authority = text.substr(start, text.find_first_of("/?#\\", start) - start);
  for (unsigned char c : authority)
    if (c >= 0x80 || c == '%')
      input_error(where, "\"" + text + "\": write the host in ASCII (an international domain name in its xn-- form)");
}

// The shell checks a call by the calling frame's origin, which has no path, query or fragment, so a
// remote pattern that names a narrower one would never match what it seems to allow. A text with
// environment placeholders is only known when the context is built; the shell refuses it then.
void check_remote_pattern(const std::string& text, const std::string& where) {
  if (text.find("${env:") != std::string::npos) return;
  size_t separator = text.find("://");
  if (separator == std::string::npos || separator == 0)
    input_error(where, "remote URL pattern \"" + text + "\" does not start with \"<scheme>://\"");
  // The tail begins at the first '/', '?' or '#' after the scheme; a pattern without one names an
  // origin alone and passes.
  size_t tail_start = text.find_first_of("/?#", separator + 3);
  if (tail_start == std::string::npos) return;
  std::string tail = text.substr(tail_start);
  size_t path_end = std::min(tail.find_first_of("?#"), tail.size());
  std::string path = tail.substr(0, path_end);
  std::string query, fragment;
  size_t hash = tail.find('#', path_end);
  if (path_end < tail.size() && tail[path_end] == '?')
    query = tail.substr(path_end + 1, (hash == std::string::npos ? tail.size() : hash) - path_end - 1);
  if (hash != std::string::npos) fragment = tail.substr(hash + 1);
  // Always throws, with a message naming the part, the value found and the forms allowed.
  auto narrower = [&](const std::string& part, const std::string& value, const std::string& allowed) {
    input_error(where, "remote URL pattern \"" + text + "\" narrows the " + part + " to \"" + value +
                           "\": calls are checked by the calling page's origin only, so its " + part + " must be " +
                           allowed);
  };
  if (path != "" && path != "/" && path != "/*") narrower("path", path, "empty, \"/\" or \"/*\"");
  if (query != "" && query != "*") narrower("query", query, "empty or \"*\"");
  if (fragment != "" && fragment != "*") narrower("fragment", fragment, "empty or \"*\"");
}

// Reads the file, replaces settings and checks keys. "identifier" must be a text, though its value
// is not kept, and "description" is allowed but not read; "windows" and "permissions" are
// required, and "webviews", "local" and "remote" are optional.
void read_capability(Capability& cap, const Options& opts) {
  Json json = read_json(cap.file);
  prepare_texts(json, opts, cap.file);
  Doc doc{json, cap.file};
  doc.expect_object({"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
  doc.text("identifier");
  cap.windows = doc.texts("windows");
  if (doc.has("webviews")) cap.webviews = doc.texts("webviews");
  // A capability must apply to at least one window or webview pattern.
  if (cap.windows.empty() && cap.webviews.empty()) input_error(cap.file, "names no window and no webview");
  if (doc.has("local")) cap.local = doc.flag("local");
  if (doc.has("remote")) {
    Doc remote = doc.at("remote");
    remote.expect_object({"urls"});
    cap.remote_urls = remote.texts("urls");
    // Each remote pattern is checked for a narrowing path, query or fragment and for a host
    // outside ASCII.
    for (auto& url : cap.remote_urls) {
      check_remote_pattern(url, cap.file);
      check_ascii_host(url, cap.file);
    }
  }
  // With local pages turned off, at least one remote pattern must grant the commands somewhere.
  if (!cap.local && cap.remote_urls.empty()) input_error(cap.file, "allows neither local pages nor any remote URL");
  cap.permissions = doc.texts("permissions");
}

// Expands each capability's permission references, through default sets, into entries of the
// Resolution it writes into; both members are references, so the manifests and the Resolution must
// outlive the Resolver.
class Resolver {
 public:
  Resolver(const std::map<std::string, ManifestData>& manifests, Resolution& out) : manifests_(manifests), out_(out) {}

  // The URLs are registered before any permission is expanded, because expand looks each one up in
  // out_.remote_urls and relies on finding it.
  void grant(const Capability& cap) {
    for (auto& url : cap.remote_urls) {
      auto it = std::find(out_.remote_urls.begin(), out_.remote_urls.end(), url);
      if (it == out_.remote_urls.end()) out_.remote_urls.push_back(url);
    }
    for (auto& ref : cap.permissions) {
      // Split at the last ':', so "core:window:allow-create" names manifest "core:window" and
      // permission "allow-create"; a reference without ':' fails.
      auto colon = ref.rfind(':');
      if (colon == std::string::npos)
        input_error(cap.file, "permission \"" + ref + "\" must be written \"<manifest>:<permission or set>\"");
      // A fresh trail per reference: only the sets being expanded right now count toward a cycle.
      std::vector<std::string> trail;
      expand(cap, ref.substr(0, colon), ref.substr(colon + 1), trail);
    }
  }

 private:
  // For "default" it recurses over the manifest's default set with the set pushed on trail; for
  // any other id it finds the allow- or deny- permission and appends entries under that command's
  // key.
  void expand(const Capability& cap, const std::string& manifest, const std::string& id, std::vector<std::string>& trail) {
    auto m = manifests_.find(manifest);
    if (m == manifests_.end()) input_error(cap.file, "no permission manifest named \"" + manifest + "\"");
    std::string full = manifest + ":" + id;
    // Example: if "A:default" contains "B:default" and that contains "A:default", the second visit
    // of "A:default" finds it on the trail and fails.
    if (std::find(trail.begin(), trail.end(), full) != trail.end()) input_error(m->second.file, "set \"" + full + "\" contains itself");
    if (id == "default") {
      trail.push_back(full);
      for (auto& member : m->second.default_set) {
        if (auto colon = member.rfind(':'); colon != std::string::npos)
          expand(cap, member.substr(0, colon), member.substr(colon + 1), trail);
        else
          expand(cap, manifest, member, trail);
      }
      trail.pop_back();
      return;
    }
    auto perms = permissions_of(m->second);
    auto p = perms.find(id);
    if (p == perms.end()) input_error(cap.file, "\"" + manifest + "\" has no permission or set \"" + id + "\"");
    // A "core:" prefix is dropped: manifest "core:window" with command "create" gives the key
    // "plugin:window|create", while manifest "fs" keeps its name as the group.
    std::string group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    auto& table = p->second.first ? out_.allowed : out_.denied;
    auto& list = table["plugin:" + group + "|" + p->second.second];
    // One local entry when local pages are granted, then one entry per remote pattern; a
    // permission reached through two sets is appended twice.
    if (cap.local) list.push_back(Entry{true, 0, &cap});
    for (auto& url : cap.remote_urls) {
      // The index is found in every case, since grant registered each of the capability's URLs
      // first.
      size_t index = std::find(out_.remote_urls.begin(), out_.remote_urls.end(), url) - out_.remote_urls.begin();
      list.push_back(Entry{false, index, &cap});
    }
  }

  const std::map<std::string, ManifestData>& manifests_;
  Resolution& out_;
};

// ---------------------------------------------------------------------------------------------
// Icon.

std::vector<uint8_t> decode_icon(const fs::path& path) {
  g_inputs.push_back(fs::absolute(path));
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!loaded) {
    std::string message = error ? error->message : "cannot be decoded";
    if (error) g_error_free(error);
    input_error(path.string(), message);
  }
  // add_alpha returns a new pixbuf with four channels whether or not the image had alpha, so each
  // row holds 32 * 4 bytes of RGBA; the loaded pixbuf is released right away.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  // The pixbuf is released before throwing, since input_error does not return.
  if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    input_error(path.string(), "the default window icon must be a 32 by 32 image with 8 bits a sample, not " +
                                   std::to_string(width) + " by " + std::to_string(height));
  }
  std::vector<uint8_t> rgba;
  rgba.reserve(32 * 32 * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Rows are copied one at a time because the row stride may exceed the 128 bytes of pixels, the
  // rest being padding.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 32; ++y) rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
  g_object_unref(pixbuf);
  // Exactly 32 * 32 * 4 = 4096 bytes, the size of the array emit_prelude writes.
  return rgba;
}

// ---------------------------------------------------------------------------------------------
// Code emission.

// A C++ string literal for any bytes. Octal escapes have at most three digits, so a following
// digit can never be swallowed into one.
std::string lit(std::string_view text) {
  // Escapes '"' and backslash, copies printable ASCII as is, and writes every other byte as a
  // three-digit octal escape, a newline becoming \012.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// An expression of type std::string for a configuration text.
std::string text_expr(const std::string& text, const Options& opts) {
  // Placeholders make the generated code call expand_env, which the prelude defines only with
  // allow_env; check_env_placeholders has already failed for such a text without it. A plain
  // literal passes its length, so a NUL byte inside the text is kept.
  if (check_env_placeholders(text, opts, "value")) return "expand_env(" + lit(text) + ", where)";
  return "std::string(" + lit(text) + ", " + std::to_string(text.size()) + ")";
}

// Writes C++ that rebuilds the value: arrays and objects become lambdas called on the spot that
// fill a local Json, nested with indentation by depth. Integers keep their signed or unsigned
// kind.
std::string json_expr(const Json& value, const Options& opts, int depth) {
  std::string pad(2 * (depth + 2), ' ');
  switch (value.type()) {
    case Json::value_t::null: return "Json(nullptr)";
    case Json::value_t::boolean: return value.get<bool>() ? "Json(true)" : "Json(false)";
    case Json::value_t::number_integer: return "Json(std::int64_t{" + std::to_string(value.get<int64_t>()) + "})";
    case Json::value_t::number_unsigned: return "Json(std::uint64_t{" + std::to_string(value.get<uint64_t>()) + "u})";
    case Json::value_t::number_float: {
      char buf[40];
      // Seventeen significant digits read back as the same double; ".0" is added when the output
      // would read as an integer, so 2.0 prints "2" and becomes "2.0".
      std::snprintf(buf, sizeof buf, "%.17g", value.get<double>());
      std::string s = buf;
      if (s.find_first_of(".en") == std::string::npos) s += ".0";
      return "Json(" + s + ")";
    }
    case Json::value_t::string: return "Json(" + text_expr(value.get<std::string>(), opts) + ")";
    case Json::value_t::array: {
      std::string out = "[&] {\n" + pad + "Json v = Json::array();\n";
      for (auto& item : value) out += pad + "v.push_back(" + json_expr(item, opts, depth + 1) + ");\n";
      return out + pad + "return v;\n" + std::string(2 * (depth + 1), ' ') + "}()";
    }
    case Json::value_t::object: {
      std::string out = "[&] {\n" + pad + "Json v = Json::object();\n";
      // ordered_json keeps the keys in their order in the file, so the emplace calls follow it.
      for (auto& [key, item] : value.items())
        out += pad + "v.emplace(" + lit(key) + ", " + json_expr(item, opts, depth + 1) + ");\n";
      return out + pad + "return v;\n" + std::string(2 * (depth + 1), ' ') + "}()";
    }
    // Any other kind, such as binary, fails; "plugins" is the place since only plugin settings
    // pass through here.
    default: input_error("plugins", "a value of an unsupported kind (binary)");
  }
}

// Any JSON number, integer or not, becomes a double literal: 800 gives "800.0", 0.5 gives "0.5".
std::string number_literal(const Json& v, const std::string& where) {
  if (!v.is_number()) input_error(where, "must be a number");
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The raw-string delimiter for a text: the first of "js", "js1", "js2"... that cannot end it early.
std::string raw_delimiter(std::string_view text) {
  // Example: a script containing )js" rules out "js", so "js1" is tried next and chosen if )js1"
  // does not occur.
  for (int n = 0;; ++n) {
    std::string d = n == 0 ? "js" : "js" + std::to_string(n);
    if (text.find(")" + d + "\"") == std::string_view::npos) return d;
  }
}

// A window setting: its key in app.json, the WindowConfig member it sets, and a kind that decides
// the JSON accepted and the expression written.
struct WindowKey {
  const char* json;
  const char* member;
  enum Kind { text, number, optional_number, flag, optional_text, optional_flag, title_bar, theme } kind;
};

// Both the list of accepted window settings and the order in which emit_window writes their
// assignments.
constexpr WindowKey kWindowKeys[] = {
    {"label", "label", WindowKey::text},
    {"url", "url", WindowKey::text},
    {"title", "title", WindowKey::text},
    {"width", "width", WindowKey::number},
    {"height", "height", WindowKey::number},
    {"x", "x", WindowKey::optional_number},
    {"y", "y", WindowKey::optional_number},
    {"minWidth", "min_width", WindowKey::optional_number},
    {"minHeight", "min_height", WindowKey::optional_number},
    {"maxWidth", "max_width", WindowKey::optional_number},
    {"maxHeight", "max_height", WindowKey::optional_number},
    {"create", "create", WindowKey::flag},
    {"resizable", "resizable", WindowKey::flag},
    {"maximizable", "maximizable", WindowKey::flag},
    {"minimizable", "minimizable", WindowKey::flag},
    {"closable", "closable", WindowKey::flag},
    {"focus", "focus", WindowKey::flag},
    {"focusable", "focusable", WindowKey::flag},
    {"visible", "visible", WindowKey::flag},
    {"decorations", "decorations", WindowKey::flag},
    {"shadow", "shadow", WindowKey::flag},
    {"allowLinkPreview", "allow_link_preview", WindowKey::flag},
    {"generalAutofillEnabled", "general_autofill_enabled", WindowKey::flag},
    {"center", "center", WindowKey::flag},
    {"fullscreen", "fullscreen", WindowKey::flag},
    {"transparent", "transparent", WindowKey::flag},
    {"maximized", "maximized", WindowKey::flag},
    {"alwaysOnBottom", "always_on_bottom", WindowKey::flag},
    {"alwaysOnTop", "always_on_top", WindowKey::flag},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", WindowKey::flag},
    {"contentProtected", "content_protected", WindowKey::flag},
    {"skipTaskbar", "skip_taskbar", WindowKey::flag},
    {"incognito", "incognito", WindowKey::flag},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", WindowKey::flag},
    {"javascriptDisabled", "javascript_disabled", WindowKey::flag},
    {"dragDropEnabled", "drag_drop_enabled", WindowKey::flag},
    {"titleBarStyle", "title_bar_style", WindowKey::title_bar},
    {"hiddenTitle", "hidden_title", WindowKey::flag},
    {"userAgent", "user_agent", WindowKey::optional_text},
    {"theme", "theme", WindowKey::theme},
    {"devtools", "devtools", WindowKey::optional_flag},
};

// run loads and checks the input and fills the members, then the emit_ methods write into out_
// from them; they must run only after run has loaded everything.
class Emitter {
 public:
  explicit Emitter(const Options& opts) : opts_(opts) {}

  // Manifests are loaded before capabilities are resolved against them, and the text is returned
  // only at the end, so a fault found while writing still leaves no output file.
  std::string run() {
    manifests_ = load_manifests(opts_.permissions_dir);

    fs::path app_file = opts_.config_dir / "app.json";
    app_ = read_json(app_file);
    prepare_texts(app_, opts_, app_file.string());
    Doc root{app_, app_file.string()};
    root.expect_object({"productName", "version", "identifier", "package", "build", "app", "bundle", "plugins"});

    caps_ = load_capabilities(opts_.config_dir / "capabilities");
    if (caps_.empty()) input_error((opts_.config_dir / "capabilities").string(), "holds no capability file");
    // Every capability is read before any is granted, and caps_ does not change size afterwards,
    // which keeps the Entry pointers valid.
    for (auto& cap : caps_) read_capability(cap, opts_);
    Resolver resolver(manifests_, resolution_);
    for (auto& cap : caps_) resolver.grant(cap);

    Doc app = root.at("app");
    app.expect_object({"withGlobalApi", "defaultWindowIcon", "windows", "security"});
    // The icon path in the configuration is taken relative to opts.root.
    icon_ = decode_icon(opts_.root / app.text("defaultWindowIcon"));

    if (opts_.scripts.size() != 5) input_error("gen_context", "expects the five page scripts, got " + std::to_string(opts_.scripts.size()));
    for (auto& path : opts_.scripts) scripts_.push_back(read_file(path));

    emit_prelude();
    emit_function(root);
    return out_.str();
  }

 private:
  // Writes includes, the icon array, the script texts, the package texts and the helper functions,
  // all inside an anonymous namespace of the generated source.
  void emit_prelude() {
    out_ << "// Generated by gen_context from " << opts_.config_dir.string() << " and " << opts_.permissions_dir.string()
         << ".\n// Edit those files, not this one.\n"
         << "#include <array>\n#include <cstdint>\n#include <cstdlib>\n#include <initializer_list>\n#include <memory>\n"
            "#include <source_location>\n#include <span>\n#include <string>\n#include <string_view>\n"
            "#include <unordered_map>\n#include <utility>\n#include <vector>\n\n"
            "#include <nlohmann/json.hpp>\n\n#include \"lib/lib.hpp\"\n#include \"shell/context.hpp\"\n"
            "#include \"shell/error.hpp\"\n#include \"shell/permissions.hpp\"\n\n"
            "// The page scripts may be longer than the 64 KiB that the standard guarantees for a literal;\n"
            "// the compilers this is built with take any length.\n"
            "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
            "namespace {\n\nusing Json = nlohmann::ordered_json;\n\n";

    out_ << "// The decoded pixels of the default window icon: 32 by 32, RGBA, rows from the top.\n"
         << "constexpr std::uint8_t kDefaultWindowIcon[4096] = {\n";
    // Sixteen bytes a line, so the 4096 icon bytes fill 256 lines.
    for (size_t i = 0; i < icon_.size(); ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x,", icon_[i]);
      out_ << (i % 16 == 0 ? "    " : " ") << buf << (i % 16 == 15 ? "\n" : "");
    }
    out_ << "};\n\n";

    // Script i becomes kScript<i>Text, in the order of the --script options.
    for (size_t i = 0; i < scripts_.size(); ++i) {
      const std::string& s = scripts_[i];
      out_ << "// " << opts_.scripts[i].filename().string() << "\n";
      // A raw string cannot carry a carriage return or NUL byte faithfully; such a file is escaped.
      if (s.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
        out_ << "constexpr char kScript" << i << "Text[] =";
        // Chunks of 96 bytes written as adjacent literals, which the compiler joins into one
        // array.
        for (size_t pos = 0; pos < s.size(); pos += 96) out_ << "\n    " << lit(std::string_view(s).substr(pos, 96));
        // An empty file gives no chunk, so "" keeps the declaration valid.
        if (s.empty()) out_ << " \"\"";
        out_ << ";\n";
      } else {
        std::string d = raw_delimiter(s);
        out_ << "constexpr char kScript" << i << "Text[] = R\"" << d << "(" << s << ")" << d << "\";\n";
      }
    }
    // sizeof minus one drops only the terminating NUL, so a script holding NUL bytes keeps its
    // full length.
    out_ << "\nconstexpr std::array<std::string_view, " << scripts_.size() << "> kScripts = {\n";
    for (size_t i = 0; i < scripts_.size(); ++i)
      out_ << "    std::string_view(kScript" << i << "Text, sizeof kScript" << i << "Text - 1),\n";
    out_ << "};\n\n";

    Doc package = Doc{app_, "app.json"}.at("package");
    package.expect_object({"name", "authors", "description"});
    // Each of these texts becomes a constexpr string_view, so it cannot wait for the environment.
    for (auto& [key, name] : {std::pair{"authors", "kAuthors"}, {"description", "kDescription"}, {"name", "kPackageName"}}) {
      std::string text = package.text(key);
      if (text.find("${env:") != std::string::npos) input_error(package.where + "." + key, "is constant text and cannot use ${env:...}");
      out_ << "constexpr std::string_view " << name << " = " << lit(text) << ";\n";
    }

    // The generated helpers compile globs and remote patterns when the context is built, each
    // through shell::must with the caller's source location.
    out_ << R"code(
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

std::vector<shell::acl::Glob> globs(std::initializer_list<std::string_view> patterns, std::source_location where) {
  std::vector<shell::acl::Glob> out;
  out.reserve(patterns.size());
  for (auto p : patterns) out.push_back(shell::must(shell::acl::Glob::compile(p), where));
  return out;
}

shell::acl::ResolvedCommand local_entry(std::initializer_list<std::string_view> windows,
                                        std::initializer_list<std::string_view> webviews, std::source_location where) {
  return shell::acl::ResolvedCommand{shell::acl::LocalContext{}, globs(windows, where), globs(webviews, where), std::nullopt};
}

shell::acl::ResolvedCommand remote_entry(const std::string& url, std::initializer_list<std::string_view> windows,
                                         std::initializer_list<std::string_view> webviews, std::source_location where) {
  shell::acl::RemoteContext remote{shell::must(shell::acl::RemotePattern::compile(url), where)};
  return shell::acl::ResolvedCommand{std::move(remote), globs(windows, where), globs(webviews, where), std::nullopt};
}
)code";
    // expand_env is only defined here, which matches text_expr emitting calls to it only when
    // placeholders were allowed.
    if (opts_.allow_env) {
      out_ << R"code(
// Test configurations only: "${env:NAME}" and "${env:NAME:-fallback}" take their value from the
// environment when the context is built, so a test can point the client at a server it started.
shell::Result<std::string> expand_env_text(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find("${env:", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find('}', start);
    if (end == std::string_view::npos) return shell::fail("unterminated ${env:...} in \"" + std::string(text) + "\"");
    std::string_view inner = text.substr(start + 6, end - start - 6);
    std::optional<std::string_view> fallback;
    if (size_t sep = inner.find(":-"); sep != std::string_view::npos) {
      fallback = inner.substr(sep + 2);
      inner = inner.substr(0, sep);
    }
    out.append(text.substr(pos, start - pos));
    if (const char* value = std::getenv(std::string(inner).c_str()))
      out += value;
    else if (fallback)
      out.append(*fallback);
    else
      return shell::fail("environment variable " + std::string(inner) + " is not set (the test configuration needs it)");
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string expand_env(std::string_view text, std::source_location where) {
  return shell::must(expand_env_text(text), where);
}
)code";
    }
    out_ << "\n}  // namespace\n\n";
  }

  // First rejects unknown keys, then walks kWindowKeys, so assignments follow the table's order;
  // absent keys and null optional ones leave their members as WindowConfig sets them.
  void emit_window(const Doc& w, size_t index) {
    if (!w.value.is_object()) input_error(w.where, "must be an object");
    for (auto& [key, _] : w.value.items()) {
      bool known = std::any_of(std::begin(kWindowKeys), std::end(kWindowKeys), [&](auto& k) { return key == k.json; });
      if (!known) input_error(w.where, "unknown window setting \"" + key + "\"");
    }
    std::string var = "window_" + std::to_string(index);
    out_ << "  shell::WindowConfig " << var << ";\n";
    for (auto& k : kWindowKeys) {
      if (!w.has(k.json)) continue;
      const Json& v = w.value.at(k.json);
      std::string where = w.where + "." + k.json;
      std::string lhs = "  " + var + "." + k.member + " = ";
      switch (k.kind) {
        case WindowKey::text:
          if (!v.is_string()) input_error(where, "must be a text");
          out_ << lhs << text_expr(v.get<std::string>(), opts_) << ";\n";
          break;
        case WindowKey::optional_text:
          if (v.is_null()) break;
          if (!v.is_string()) input_error(where, "must be a text or null");
          out_ << lhs << text_expr(v.get<std::string>(), opts_) << ";\n";
          break;
        case WindowKey::number:
          out_ << lhs << number_literal(v, where) << ";\n";
          break;
        case WindowKey::optional_number:
          if (v.is_null()) break;
          out_ << lhs << number_literal(v, where) << ";\n";
          break;
        case WindowKey::flag:
          if (!v.is_boolean()) input_error(where, "must be true or false");
          out_ << lhs << (v.get<bool>() ? "true" : "false") << ";\n";
          break;
        case WindowKey::optional_flag:
          if (v.is_null()) break;
          if (!v.is_boolean()) input_error(where, "must be true, false or null");
          out_ << lhs << (v.get<bool>() ? "true" : "false") << ";\n";
          break;
        case WindowKey::title_bar: {
          std::string s = v.is_string() ? v.get<std::string>() : "";
          // Null is refused here, unlike for theme; the text itself is written as the enumerator's
          // name.
          if (s != "visible" && s != "transparent" && s != "overlay") input_error(where, "must be \"visible\", \"transparent\" or \"overlay\"");
          out_ << lhs << "shell::TitleBarStyle::" << s << ";\n";
          break;
        }
        case WindowKey::theme: {
          if (v.is_null()) break;
          std::string s = v.is_string() ? v.get<std::string>() : "";
          if (s != "light" && s != "dark") input_error(where, "must be \"light\", \"dark\" or null");
          out_ << lhs << "shell::Theme::" << s << ";\n";
          break;
        }
      }
    }
  }

  // Absent or null csp and devCsp are skipped; every other present key is checked and written as
  // assignments to the local security.
  void emit_security(const Doc& s) {
    s.expect_object({"csp", "devCsp", "headers", "capabilities", "assetProtocol", "isolation", "freezePrototype"});
    out_ << "  shell::SecurityConfig security;\n";
    for (auto& [key, member] : {std::pair{"csp", "csp"}, {"devCsp", "dev_csp"}}) {
      if (!s.has(key) || s.value.at(key).is_null()) continue;
      out_ << "  security." << member << " = " << text_expr(s.text(key), opts_) << ";\n";
    }
    if (s.has("headers")) {
      Doc h = s.at("headers");
      if (!h.value.is_object()) input_error(h.where, "must be an object of texts");
      // h.text fails for a header whose value is not a text; names are written as literals without
      // placeholders.
      for (auto& [name, _] : h.value.items())
        out_ << "  security.headers.emplace_back(" << lit(name) << ", " << text_expr(h.text(name), opts_) << ");\n";
    }
    if (s.has("capabilities"))
      for (auto& c : s.texts("capabilities")) out_ << "  security.capabilities.push_back(" << text_expr(c, opts_) << ");\n";
    if (s.has("assetProtocol")) {
      Doc a = s.at("assetProtocol");
      a.expect_object({"enable", "scope"});
      if (a.has("enable")) out_ << "  security.asset_protocol_enabled = " << (a.flag("enable") ? "true" : "false") << ";\n";
      if (a.has("scope"))
        for (auto& c : a.texts("scope")) out_ << "  security.asset_protocol_scope.push_back(" << text_expr(c, opts_) << ");\n";
    }
    if (s.has("isolation")) out_ << "  security.isolation = " << (s.flag("isolation") ? "true" : "false") << ";\n";
    if (s.has("freezePrototype"))
      out_ << "  security.freeze_prototype = " << (s.flag("freezePrototype") ? "true" : "false") << ";\n";
  }

  // One block per manifest in name order: its default set as written, then every allow- identifier
  // before every deny- one, commands in the sorted order from load_manifests.
  void emit_manifests() {
    for (auto& [name, m] : manifests_) {
      out_ << "  {\n    shell::acl::Manifest m;\n";
      out_ << "    m.default_set = shell::acl::PermissionSet{\"default\", \"\", {";
      for (size_t i = 0; i < m.default_set.size(); ++i) out_ << (i ? ",\n        " : "\n        ") << lit(m.default_set[i]);
      out_ << "}};\n";
      for (const char* prefix : {"allow-", "deny-"})
        for (auto& c : m.commands) {
          std::string id = identifier_of(prefix, c);
          out_ << "    m.permissions.emplace(" << lit(id) << ", " << (prefix[0] == 'a' ? "allow" : "deny")
               << "_permission(" << lit(id) << ", " << lit(c) << "));\n";
        }
      out_ << "    manifests.emplace(" << lit(name) << ", std::move(m));\n  }\n";
    }
  }

  // Braced list of literals for an initializer_list parameter; an empty list gives "{}".
  static std::string pattern_list(const std::vector<std::string>& patterns) {
    std::string out = "{";
    for (size_t i = 0; i < patterns.size(); ++i) out += (i ? ", " : "") + lit(patterns[i]);
    return out + "}";
  }

  // One block per command key; remote entries name the remote_<index> constants, which
  // emit_function writes before the tables.
  void emit_table(const std::string& var, const std::map<std::string, std::vector<Entry>>& table) {
    for (auto& [key, entries] : table) {
      out_ << "  {\n    std::vector<shell::acl::ResolvedCommand> e;\n    e.reserve(" << entries.size() << ");\n";
      for (auto& entry : entries) {
        std::string patterns = pattern_list(entry.capability->windows) + ", " + pattern_list(entry.capability->webviews);
        if (entry.local)
          out_ << "    e.push_back(local_entry(" << patterns << ", where));\n";
        else
          out_ << "    e.push_back(remote_entry(remote_" << entry.remote << ", " << patterns << ", where));\n";
      }
      out_ << "    " << var << ".emplace(" << lit(key) << ", std::move(e));\n  }\n";
    }
  }

  // Writes the body in a fixed order: names, windows, security, build URLs, bundle, plugins,
  // config, assets, package info, manifests, remote patterns, tables, authority, and the returned
  // context.
  void emit_function(const Doc& root) {
    out_ << "shell::AppContext tolvin_lib::build_app_context(shell::Assets assets, std::source_location where) {\n";

    out_ << "  // Names.\n";
    // Read once but emitted twice, for config.version and for Version::parse, so with placeholders
    // the environment is read for each.
    std::string version_text = root.text("version");
    out_ << "  std::string product_name = " << text_expr(root.text("productName"), opts_) << ";\n";
    out_ << "  std::string version_text = " << text_expr(version_text, opts_) << ";\n";
    out_ << "  std::string identifier = " << text_expr(root.text("identifier"), opts_) << ";\n\n";

    out_ << "  // Windows.\n";
    Doc app = root.at("app");
    Doc windows = app.at("windows");
    // Must be a non-empty list; each element becomes window_<index>.
    if (!windows.value.is_array() || windows.value.empty()) input_error(windows.where, "must be a list of at least one window");
    for (size_t i = 0; i < windows.value.size(); ++i)
      emit_window(Doc{windows.value[i], windows.where + "[" + std::to_string(i) + "]"}, i);
    out_ << "  std::vector<shell::WindowConfig> windows;\n  windows.reserve(" << windows.value.size() << ");\n";
    for (size_t i = 0; i < windows.value.size(); ++i) out_ << "  windows.push_back(std::move(window_" << i << "));\n";
    out_ << "\n  // Security.\n";
    emit_security(app.at("security"));

    out_ << "\n  // Development URL, then the front-end location.\n";
    Doc build = root.at("build");
    build.expect_object({"devUrl", "frontendDist"});
    // Both URLs are checked for an ASCII host before either is written.
    for (const char* key : {"devUrl", "frontendDist"}) check_ascii_host(build.text(key), build.where + "." + key);
    out_ << "  shell::BuildConfig build{\n      shell::must(shell::Url::parse(" << text_expr(build.text("devUrl"), opts_)
         << "), where),\n      shell::must(shell::Url::parse(" << text_expr(build.text("frontendDist"), opts_) << "), where)};\n\n";

    out_ << "  // Packaging.\n";
    Doc bundle = root.at("bundle");
    bundle.expect_object({"icon"});
    auto icons = bundle.texts("icon");
    out_ << "  std::vector<std::string> icons;\n  icons.reserve(" << icons.size() << ");\n";
    for (auto& icon : icons) out_ << "  icons.push_back(" << text_expr(icon, opts_) << ");\n";
    out_ << "  shell::BundleConfig bundle;\n  bundle.icons = std::move(icons);\n\n";

    out_ << "  // Plugin settings.\n  std::unordered_map<std::string, Json> plugins;\n";
    Doc plugins = root.at("plugins");
    if (!plugins.value.is_object()) input_error(plugins.where, "must be an object");
    for (auto& [name, value] : plugins.value.items())
      out_ << "  plugins.emplace(" << lit(name) << ", " << json_expr(value, opts_, 0) << ");\n";

    // product_name is copied into config here because it is moved into package_info further down;
    // this order keeps both filled.
    out_ << "\n  shell::Config config;\n"
            "  config.app.windows = std::move(windows);\n"
            "  config.app.security = std::move(security);\n"
            "  config.app.with_global_api = "
         << (app.flag("withGlobalApi") ? "true" : "false")
         << ";\n"
            "  config.build = std::move(build);\n"
            "  config.bundle = std::move(bundle);\n"
            "  config.identifier = std::move(identifier);\n"
            "  config.product_name = product_name;\n"
            "  config.version = std::move(version_text);\n"
            "  config.plugins = std::move(plugins);\n\n";

    out_ << "  auto asset_source = std::make_unique<shell::Assets>(std::move(assets));\n\n";

    out_ << "  // The version is parsed from a copy of its own.\n"
         << "  shell::PackageInfo package_info{std::move(product_name),\n"
         << "                                  shell::must(shell::Version::parse(" << text_expr(version_text, opts_)
         << "), where),\n                                  kAuthors, kDescription, kPackageName};\n\n";

    out_ << "  shell::acl::ManifestTable manifests;\n";
    emit_manifests();

    out_ << "\n  // Texts of the remote URL patterns; each entry compiles its own pattern.\n";
    // Distinct pattern texts in order of first use, matching the indexes in Entry::remote.
    for (size_t i = 0; i < resolution_.remote_urls.size(); ++i)
      out_ << "  const std::string remote_" << i << " = " << text_expr(resolution_.remote_urls[i], opts_) << ";\n";
    out_ << "  shell::acl::ResolvedTable allowed;\n";
    emit_table("allowed", resolution_.allowed);
    out_ << "  shell::acl::ResolvedTable denied;\n";
    emit_table("denied", resolution_.denied);

    // The tables come only from capabilities, so has_app_acl is set to false.
    out_ << "\n  shell::acl::Resolved resolved;\n"
            "  resolved.allowed = std::move(allowed);\n"
            "  resolved.denied = std::move(denied);\n"
            "  resolved.has_app_acl = false;\n"
            "  shell::acl::Authority authority(std::move(manifests), std::move(resolved));\n\n";

    out_ << "  return shell::AppContext{std::move(config),\n"
            "                           std::move(package_info),\n"
            "                           shell::Image{std::span<const std::uint8_t>(kDefaultWindowIcon), 32, 32},\n"
            "                           std::nullopt,\n"
            "                           std::move(authority),\n"
            "                           std::move(asset_source),\n"
            "                           std::span<const std::string_view>(kScripts)};\n}\n";
  }

  // A reference, so the Options must outlive the Emitter.
  const Options& opts_;
  std::map<std::string, ManifestData> manifests_;
  Json app_;
  // Entry::capability points into this vector.
  std::vector<Capability> caps_;
  Resolution resolution_;
  std::vector<uint8_t> icon_;
  std::vector<std::string> scripts_;
  std::ostringstream out_;
};

void usage() {
  std::fprintf(stderr,
               "usage: gen_context --config DIR --permissions DIR --root DIR --script FILE (x5) --out FILE\n"
               "                   [--depfile FILE] [--set NAME=VALUE]... [--set-base64-file NAME=FILE]... [--allow-env]\n");
}

std::string escape_dep(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Writes only when the content changed, so an unchanged context does not rebuild its library.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (old == text) return;
  }
  // Writes to "<path>.tmp" and renames it over the target, so the output is either the old text or
  // the new; a failed rename throws filesystem_error, which main catches as std::exception.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) input_error(tmp.string(), "cannot be written");
    out << text;
    if (!out.flush()) input_error(tmp.string(), "cannot be written");
  }
  fs::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  try {
    std::vector<std::pair<std::string, std::string>> base64_files;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Consumes the next argument as the option's value; at the end of the list it fails naming
      // the option.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) input_error("gen_context", arg + " needs a value");
        return argv[++i];
      };
      // Splits at the first '=', so "A=b=c" sets A to "b=c"; an empty name fails.
      auto split = [&](const std::string& v) {
        auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0) input_error("gen_context", arg + " takes NAME=VALUE, not \"" + v + "\"");
        return std::pair{v.substr(0, eq), v.substr(eq + 1)};
      };
      if (arg == "--config") opts.config_dir = value();
      else if (arg == "--permissions") opts.permissions_dir = value();
      else if (arg == "--root") opts.root = value();
      else if (arg == "--script") opts.scripts.emplace_back(value());
      else if (arg == "--out") opts.out = value();
      else if (arg == "--depfile") opts.depfile = value();
      else if (arg == "--allow-env") opts.allow_env = true;
      else if (arg == "--set") {
        auto [name, text] = split(value());
        // A later --set of the same name replaces an earlier one.
        opts.defines.insert_or_assign(name, text);
      }
      else if (arg == "--set-base64-file") base64_files.push_back(split(value()));
      else {
        usage();
        input_error("gen_context", "unknown argument \"" + arg + "\"");
      }
    }
    // Missing required paths print usage and end with 2, apart from the 1 of input errors.
    if (opts.config_dir.empty() || opts.permissions_dir.empty() || opts.root.empty() || opts.out.empty()) {
      usage();
      return 2;
    }
    // Applied after every --set, so a base64 file wins over a --set of the same name whatever
    // their order; read_file also lists these files as inputs.
    for (auto& [name, file] : base64_files) opts.defines.insert_or_assign(name, base64(read_file(file)));

    std::string code = Emitter(opts).run();
    write_if_changed(opts.out, code);
    if (!opts.depfile.empty()) {
      // The depfile names the output, then each input read during the run on a continued line of
      // its own.
      std::string deps = escape_dep(opts.out.string()) + ":";
      for (auto& p : g_inputs) deps += " \\\n  " + escape_dep(p.string());
      // Written only after the output, and only when its content changed.
      write_if_changed(opts.depfile, deps + "\n");
    }
    return 0;
  } catch (const InputError& e) {
    std::fprintf(stderr, "gen_context: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_context: %s\n", e.what());
  }
  // Input errors and any other exception both print one line and end with 1.
  return 1;
}
