#include "lib/start_url.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tolvin_lib {
namespace {

constexpr std::string_view kServerPrefix = "--server=";

// Decodes one UTF-8 sequence at `pos`, strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF). Answers the code point and advances `pos`, or nothing for malformed input.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += length;
  return value;
}

bool valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (!decode_utf8(text, pos)) return false;
  return true;
}

// The Unicode White_Space property, which is wider than the C locale's isspace (it has U+0085,
// the no-break spaces and the ideographic space).
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// `text` is valid UTF-8 here.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last code point that is not white space
  bool seen_content = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = *decode_utf8(text, pos);
    if (is_white_space(c)) continue;
    if (!seen_content) begin = start, seen_content = true;
    end = pos;
  }
  return seen_content ? text.substr(begin, end - begin) : std::string_view();
}

std::optional<shell::Url> url_from_candidate(std::string_view candidate) {
  if (!valid_utf8(candidate)) return std::nullopt;
  std::string text(trim_white_space(candidate));
  if (text.find("://") == std::string::npos) text.insert(0, "https://");
  auto url = shell::Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return std::move(*url);
}

// The arguments exactly as the kernel holds them, the program's path included.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, pos, end - pos);
    pos = end + 1;
  }
  return args;
}

}  // namespace

std::optional<shell::Url> resolve_start_url_from(const std::vector<std::string>& args, const char* env_value) {
  for (const auto& arg : args) {
    // An argument that is not text never matches; the walk goes on past it.
    if (!arg.starts_with(kServerPrefix) || !valid_utf8(arg)) continue;
    return url_from_candidate(std::string_view(arg).substr(kServerPrefix.size()));
  }
  if (!env_value) return std::nullopt;
  return url_from_candidate(env_value);
}

std::optional<shell::Url> resolve_start_url() {
  return resolve_start_url_from(own_arguments(), std::getenv("TOLVIN_URL"));
}

}  // namespace tolvin_lib
