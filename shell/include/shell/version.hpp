// Semantic versions (semver.org 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, dot-separated, without the leading '-'
  std::string build;  // build metadata, without the leading '+'

  static Result<Version> parse(std::string_view text);
  std::string str() const;

  // Precedence: build metadata is ignored; a pre-release sorts before its release.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace shell

namespace shell {

// The version of this shell itself, which the page can ask for next to the application's own.
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace shell
