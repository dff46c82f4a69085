// Reading the capability files and resolving them against the permission manifests into the
// entries of the allowed and denied tables: one entry per command, per capability, per context
// (local pages, then each remote URL pattern).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "input.hpp"
#include "manifests.hpp"

namespace gen_context {

struct Capability {
  std::string file;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

struct Entry {
  bool local = false;
  size_t remote = 0;  // index into the list of distinct remote URL texts
  const Capability* capability = nullptr;
};

struct Resolution {
  std::map<std::string, std::vector<Entry>> allowed;
  std::map<std::string, std::vector<Entry>> denied;
  std::vector<std::string> remote_urls;  // distinct texts, in order of first use
};

// The capability files of a folder in byte order, read and checked.
std::vector<Capability> read_capabilities(const fs::path& dir, const Options& opts);

// Entries point into `caps`, which must outlive the result.
Resolution resolve(const std::map<std::string, ManifestData>& manifests, const std::vector<Capability>& caps);

}  // namespace gen_context
