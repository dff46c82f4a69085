// The page scripts and which web views receive them: which top-frame pages receive the page
// library that holds the per-launch key (add_page_scripts in bridge/bridge.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "shell/context.hpp"

namespace shell::detail {

// The context's page scripts with `key` bound into the first, the core library, so that only code
// in that closure knows it; none when the configuration leaves the global API out. Any thread.
std::vector<std::string> page_scripts_with_key(const AppContext& context, const std::string& key);

// An origin whose top-frame pages receive the key: the front-end location's (exact), or one
// allowed by a remote pattern of the permission tables.
struct KeyOrigin {
  std::string scheme;
  std::string host;
  bool subdomains = false;       // the host's subdomains, not the host itself
  std::optional<uint16_t> port;  // nullopt: any port; 0 for a scheme without a default port

  bool operator==(const KeyOrigin&) const = default;
};

// The front-end origin, then the distinct remote patterns in table order. WebKit's allow list
// narrows the library to their schemes and hosts, and a check the script makes before anything of
// the page has run narrows it to the exact port. Any thread.
std::vector<KeyOrigin> key_origins(const AppState& app);

}  // namespace shell::detail
