// A call's body as the transport reads it: named arguments (a JSON object) or raw bytes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace shell::detail {

// A call's body as named arguments (a JSON object; empty when there is no body) or raw bytes.
struct CallArguments {
  nlohmann::json args;
  std::optional<std::string> raw_body;
};
Result<CallArguments> parse_arguments(const std::string& command, bool raw, std::string body);

}  // namespace shell::detail
