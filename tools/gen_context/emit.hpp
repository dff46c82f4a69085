// Writing the generated C++: one source that defines tolvin_lib::build_app_context from data only.
// The values are written as literals and constructor calls; what the construction needs beyond
// the shell's own types comes from the compiled context support (support/context_support.hpp).
// Faults that only show while writing (a window setting of the wrong kind, say) are InputErrors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input.hpp"
#include "manifests.hpp"
#include "resolve.hpp"

namespace gen_context {

struct ContextInputs {
  const Options& opts;
  const fs::path& app_file;
  const Json& app;  // app.json with its build settings replaced
  const std::map<std::string, ManifestData>& manifests;
  const Resolution& resolution;
  const std::vector<uint8_t>& icon;
  const std::vector<std::string>& scripts;  // in injection order
};

std::string write_context(const ContextInputs& in);

}  // namespace gen_context
