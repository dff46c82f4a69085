// How a manifest's command names its two permissions: "allow-<command>" and "deny-<command>", with
// "_" written "-". The generator checks the configuration with the same rule that the built
// context uses to make the permissions, so the two cannot disagree.
#pragma once

#include <string>
#include <string_view>

namespace tolvin_lib::context_support {

inline std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

}  // namespace tolvin_lib::context_support
