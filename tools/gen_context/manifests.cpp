/*
 * Loads every .json manifest of the permissions folder in sorted path order and checks each on its
 * own: its name, its command names, duplicate commands and identifier collisions. It then keys the
 * manifest by name. Default sets are checked only after all manifests are loaded, because a member
 * may name another manifest's set. permissions_of derives the identifier table from a manifest's
 * commands. It serves both the collision check and the default-set lookup.
 */
#include "manifests.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace gen_context {

// Each command gives two entries, keyed by identifier. Example: "get_x" gives "allow-get-x" ->
// (true, "get_x") and "deny-get-x" -> (false, "get_x"). emplace keeps the first of two equal keys,
// so the map comes out smaller than twice the command count exactly when two commands collide.
std::map<std::string, std::pair<bool, std::string>> permissions_of(const ManifestData& m) {
  std::map<std::string, std::pair<bool, std::string>> out;
  for (auto& c : m.commands) {
    out.emplace(permission_identifier("allow-", c), std::pair{true, c});
    out.emplace(permission_identifier("deny-", c), std::pair{false, c});
  }
  return out;
}

std::map<std::string, ManifestData> load_manifests(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) input_error(dir.string(), "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());
  if (files.empty()) input_error(dir.string(), "holds no permission manifest");

  std::map<std::string, ManifestData> table;
  for (auto& file : files) {
    Json json = read_json(file);
    Doc doc{json, file.string()};
    doc.expect_object({"name", "commands", "default"});
    std::string name = doc.text("name");
    // The name becomes the group in the "plugin:<group>|<command>" key built by the resolver, so a
    // '|' inside it would make that key ambiguous.
    if (name.empty() || name.find('|') != std::string::npos || name.back() == ':')
      input_error(file.string(), "manifest name \"" + name + "\" is not usable");
    ManifestData m{file.string(), doc.texts("commands"), doc.texts("default")};
    std::set<std::string> seen;
    for (auto& c : m.commands) {
      // These characters are forbidden because '|' and ':' separate names in keys and references,
      // and '-' is how identifiers write '_'.
      if (c.empty() || c.find_first_of("|: -") != std::string::npos)
        input_error(file.string(), "command name \"" + c + "\" is not usable");
      if (!seen.insert(c).second) input_error(file.string(), "command \"" + c + "\" is listed twice");
    }
    // Two commands that differ only in "_" against "-" would make one identifier.
    auto perms = permissions_of(m);
    if (perms.size() != 2 * m.commands.size())
      input_error(file.string(), "two commands give the same permission identifier");
    // Sorting happens only after the duplicate and collision checks, which do not depend on order;
    // the stored list is in byte order.
    std::sort(m.commands.begin(), m.commands.end());
    if (!table.emplace(name, std::move(m)).second)
      input_error(file.string(), "a second manifest named \"" + name + "\"");
  }

  // Every default-set member must name something that exists.
  for (auto& [name, m] : table) {
    auto perms = permissions_of(m);
    for (auto& member : m.default_set) {
      // Split at the last colon, so a manifest name that itself contains ':' still resolves.
      // Example: "core:window:default" gives manifest "core:window" and set "default". Only the
      // "default" set of another manifest can be named.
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

}  // namespace gen_context
