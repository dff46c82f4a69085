/*
 * Parses, prints and orders version strings of the form major.minor.patch, with an optional '-'
 * pre-release part and an optional '+' build part. parse cuts off the build part first, then the
 * pre-release part, checks every dot-separated identifier, and passes the three core fields to
 * number. operator<=> orders by the numeric core, then by pre-release identifiers, and never
 * compares build metadata.
 */
#include "shell/version.hpp"

#include <charconv>
#include <vector>

namespace shell {
namespace {

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Identifiers may hold only ASCII letters, digits and '-'. The flag adds the pre-release rule that
// an all-digit identifier longer than one character may not start with '0', so "01" fails while
// "0" and "0a" pass.
bool valid_identifier(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  if (numeric_no_leading_zero && is_numeric(s) && s.size() > 1 && s[0] == '0') return false;
  return true;
}

// Splits on every dot and keeps empty pieces: "a..b" gives "a", "", "b", and an empty input gives
// one empty piece. This lets callers reject empty identifiers and count the core fields.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<uint64_t> number(std::string_view s, std::string_view what) {
  if (!is_numeric(s)) return fail("unexpected character in " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
  uint64_t value = 0;
  // Digits and leading zeros are already checked, so from_chars fails only on overflow. For
  // example, "18446744073709551616" is one past the largest uint64_t and is refused.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return fail("value of " + std::string(what) + " version number exceeds the maximum");
  return value;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  std::string_view core = text;
  // The build part is cut off first, so a '-' inside it is not read as a pre-release: in
  // "1.0.0+x-y" the build is "x-y" and there is no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    for (auto id : split_dots(build))
      if (!valid_identifier(id, false)) return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    for (auto id : split_dots(pre))
      if (!valid_identifier(id, true))
        return fail("invalid pre-release identifier in version \"" + std::string(text) + "\"");
    v.pre = std::string(pre);
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return fail("unexpected end of input while parsing version \"" + std::string(text) + "\"");
  auto major = number(parts[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = number(parts[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(parts[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it, so 1.0.0 > 1.0.0-rc.1.
  if (pre.empty() || other.pre.empty()) {
    if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto a = split_dots(pre), b = split_dots(other.pre);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
    if (an && bn) {
      // Numeric identifiers compare by value; without leading zeros, length orders first.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace shell
