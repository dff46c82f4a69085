// Kept apart from the rest of the support so that a product context, which never calls it, does
// not link it in from the static library.
#include <cstdlib>
#include <optional>

#include "context_support.hpp"

namespace tolvin_lib::context_support {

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
    if (const char* value = std::getenv(std::string(inner).c_str())) out += value;
    else if (fallback) out.append(*fallback);
    else
      return shell::fail("environment variable " + std::string(inner) +
                         " is not set (the test configuration needs it)");
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string expand_env(std::string_view text, std::source_location where) {
  return shell::must(expand_env_text(text), where);
}

}  // namespace tolvin_lib::context_support
