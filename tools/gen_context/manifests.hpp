// Reading the shell's permission manifests: each names a group, its commands and its default set.
// Every command gives two permissions, "allow-<command>" and "deny-<command>" ("_" written "-").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input.hpp"
#include "permission_identifier.hpp"

namespace gen_context {

struct ManifestData {
  std::string file;
  std::vector<std::string> commands;  // byte order
  std::vector<std::string> default_set;
};

// The built context names the permissions by the same rule.
using tolvin_lib::context_support::permission_identifier;

// identifier -> (allows?, command)
std::map<std::string, std::pair<bool, std::string>> permissions_of(const ManifestData& m);

// Every manifest of a folder by name, each checked, and every default-set member checked to exist.
std::map<std::string, ManifestData> load_manifests(const fs::path& dir);

}  // namespace gen_context
