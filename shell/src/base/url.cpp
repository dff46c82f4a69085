// URL parsing. For the special schemes the rules follow the WHATWG URL standard where a user
// could tell the difference (slashes, host normalisation, default ports, dot segments,
// percent-encoding); GLib supplies IDNA and the generic parse of other schemes.
#include "shell/url.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/gobj.hpp"

namespace shell {
namespace {

// The schemes with a default port are exactly the special ones, so is_special is defined by this
// function. On the special branch, parse dereferences its result without a check.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value(); }

// Covers every C0 control and the space itself.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Upper-case hex: byte 0xE9 becomes %E9.
void append_encoded(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Percent-encodes what the URL standard's sets for the component name, keeping existing escapes.
std::string encode(std::string_view in, std::string_view extra) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    // Escapes controls, bytes 0x7F and above, and the characters in extra. No extra set passed
    // here contains '%', so existing escapes pass unchanged: "a b%20" becomes "a%20b%20".
    if (c < 0x20 || c >= 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos) append_encoded(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

// A '%' not followed by two hex digits is kept as it is: "ex%41mple" gives "exAmple", while "a%zz"
// stays "a%zz".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && std::isxdigit((unsigned char)in[i + 1]) &&
        std::isxdigit((unsigned char)in[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Dot segments also count in their escaped forms, with the hex case ignored.
bool is_dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }
bool is_dotdot(std::string_view seg) {
  if (seg == "..") return true;
  std::string lower(seg);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Resolves dot segments. "/a/./b/../c" gives "/a/c". ".." at the root is dropped, so "/../x" gives
// "/x". An empty path gives "/".
std::string normalize_path(std::string_view raw) {
  std::vector<std::string> out;
  size_t pos = 0;
  if (!raw.empty() && raw[0] == '/') pos = 1;
  bool trailing = false;
  // The <= lets a trailing slash yield a final empty segment, so "/a/" keeps its slash.
  while (pos <= raw.size()) {
    size_t slash = raw.find('/', pos);
    std::string_view seg = raw.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    bool last = slash == std::string_view::npos;
    if (is_dotdot(seg)) {
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else if (is_dot(seg)) {
      trailing = last;
    } else {
      out.emplace_back(seg);
      trailing = false;
    }
    if (last) break;
    pos = slash + 1;
  }
  // A path ending in a dot segment stays a directory: "/a/b/.." gives "/a/".
  if (trailing) out.emplace_back();
  std::string path;
  for (auto& seg : out) {
    path += '/';
    path += seg;
  }
  return path.empty() ? "/" : path;
}

// Forbidden domain code points of the URL standard, after percent-decoding.
bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return fail("empty host");
  // Bracketed hosts go through inet_pton and inet_ntop, so they come out in the canonical form:
  // "[0:0::1]" becomes "[::1]".
  if (raw.front() == '[') {
    if (raw.back() != ']') return fail("invalid IPv6 address");
    std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr addr{};
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return fail("invalid IPv6 address");
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  // Decoded before the checks below, so "%2F" counts as a forbidden '/'.
  std::string host = percent_decode(raw);
  // Only a host with non-ASCII letters needs IDNA, which GLib provides. For an ASCII host GLib
  // would only lower-case it, done below; keeping GLib out matters because the context thread
  // parses URLs, and GLib's report of a failed allocation allocates itself and recurses until the
  // stack is gone, while an allocation of ours ends with the one-line report and an abort.
  if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c >= 0x80; })) {
    gchar_ptr ascii(g_hostname_to_ascii(host.c_str()));
    if (!ascii) return fail("invalid international domain name");
    host = ascii.get();
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host.empty()) return fail("empty host");
  for (unsigned char c : host)
    if (forbidden_host_char(c)) return fail("invalid domain character");
  // A host that ends in a number is an IPv4 address and must be a valid one.
  auto last_dot = host.rfind('.', host.size() - (host.back() == '.' ? 2 : 1));
  // One trailing dot is skipped when finding the last label. For "1.2.3.4." the search starts
  // before the final dot, and the label is "4" once the dot is removed below.
  std::string_view last = std::string_view(host).substr(last_dot == std::string::npos ? 0 : last_dot + 1);
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  bool numeric =
      !last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
  // A numeric last label makes the whole host an IPv4 address: "example.123" is refused because
  // inet_pton rejects it. The trailing dot is dropped before the check.
  if (numeric) {
    in_addr addr{};
    std::string candidate = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    if (inet_pton(AF_INET, candidate.c_str(), &addr) != 1) return fail("invalid IPv4 address");
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, buf, sizeof buf);
    return std::string(buf);
  }
  return host;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Tabs, CR and LF are removed anywhere, so a URL broken across lines still parses as one.
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  size_t colon = text.find(':');
  // The scheme must start with a letter and use only letters, digits, '+', '-' and '.'. With no
  // base to resolve against, anything else is refused.
  if (colon == std::string::npos || colon == 0 || !std::isalpha((unsigned char)text[0]))
    return fail("relative URL without a base");
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = text[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return fail("relative URL without a base");
  }
  Url url;
  url.scheme_ = text.substr(0, colon);
  std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(), ::tolower);
  std::string rest = text.substr(colon + 1);

  // Other schemes are left to GLib. The serialized form is the input after trimming, with a
  // lower-cased scheme and no path normalisation.
  if (!is_special(url.scheme_)) {
    std::string whole = url.scheme_ + ":" + rest;
    gerror_ptr error;
    g_autoptr(GUri) uri = g_uri_parse(whole.c_str(), G_URI_FLAGS_ENCODED, error.out());
    if (!uri) return fail(error ? error->message : "invalid URL");
    if (const char* host = g_uri_get_host(uri)) url.host_ = host;
    // GLib reports a missing port as -1, so only a positive port is stored.
    if (g_uri_get_port(uri) > 0) url.port_ = static_cast<uint16_t>(g_uri_get_port(uri));
    url.path_ = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri)) url.query_ = q;
    if (const char* f = g_uri_get_fragment(uri)) url.fragment_ = f;
    url.serialized_ = whole;
    return url;
  }

  // Special schemes: backslashes count as slashes before the query; any run of slashes may
  // introduce the authority.
  size_t end_of_path_part = rest.find_first_of("?#");
  // Backslashes are converted only before the first '?' or '#'; any in the query or fragment are
  // kept.
  for (size_t i = 0; i < std::min(end_of_path_part, rest.size()); ++i)
    if (rest[i] == '\\') rest[i] = '/';
  size_t pos = 0;
  while (pos < rest.size() && rest[pos] == '/') ++pos;
  size_t auth_end = rest.find_first_of("/?#", pos);
  std::string authority = rest.substr(pos, auth_end == std::string::npos ? std::string::npos : auth_end - pos);
  std::string tail = auth_end == std::string::npos ? "" : rest.substr(auth_end);

  std::string userinfo;
  // The last '@' splits off the userinfo, so in "a@b@host" the userinfo is "a@b"; its '@' is
  // escaped on output.
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string host_text = authority;
  std::string port_text;
  size_t port_colon = std::string::npos;
  // Inside brackets colons belong to the address. Only a ':' right after ']' starts a port, and
  // any other text after ']' is refused.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      port_colon = close + 1;
    else if (close != std::string::npos && close + 1 != authority.size()) return fail("invalid IPv6 address");
  } else {
    port_colon = authority.rfind(':');
  }
  if (port_colon != std::string::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host_ = *host;
  if (!port_text.empty()) {
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size()) return fail("invalid port number");
    if (value > 65535) return fail("invalid port number");
    if (value != *default_port(url.scheme_)) url.port_ = static_cast<uint16_t>(value);
  }

  std::string raw_path = tail;
  // The fragment is split off before the query, so a '?' after '#' stays in the fragment.
  if (auto f = raw_path.find('#'); f != std::string::npos) {
    url.fragment_ = encode(raw_path.substr(f + 1), " \"<>`");
    raw_path = raw_path.substr(0, f);
  }
  if (auto q = raw_path.find('?'); q != std::string::npos) {
    url.query_ = encode(raw_path.substr(q + 1), " \"#<>'");
    raw_path = raw_path.substr(0, q);
  }
  // Escaped before normalising, so the escaped dot forms are still seen as dot segments.
  url.path_ = normalize_path(encode(raw_path, " \"#<>?`{}"));

  // Special URLs always serialize with "//", with the userinfo escaped again and any default port
  // left out.
  std::string s = url.scheme_ + "://";
  if (!userinfo.empty()) s += encode(userinfo, " \"#<>?`{}/;=@[\\]^|") + "@";
  s += url.host_;
  if (url.port_) s += ":" + std::to_string(*url.port_);
  s += url.path_;
  if (url.query_) s += "?" + *url.query_;
  if (url.fragment_) s += "#" + *url.fragment_;
  url.serialized_ = std::move(s);
  return url;
}

std::optional<uint16_t> Url::port_or_default() const noexcept {
  if (port_) return port_;
  return default_port(scheme_);
}

// Empty for URLs with no host, such as a non-special URL without an authority. Only an explicit
// non-default port appears.
std::string Url::origin() const {
  if (host_.empty()) return {};
  std::string o = scheme_ + "://" + host_;
  if (port_) o += ":" + std::to_string(*port_);
  return o;
}

bool Url::same_origin(const Url& other) const noexcept {
  // Ports are compared after applying defaults. Two URLs with no port on a scheme without a
  // default both give nullopt and match.
  return scheme_ == other.scheme_ && host_ == other.host_ && port_or_default() == other.port_or_default();
}

Result<Url> Url::join(std::string_view relative) const {
  gerror_ptr error;
  g_autofree char* joined =
      g_uri_resolve_relative(serialized_.c_str(), std::string(relative).c_str(), G_URI_FLAGS_ENCODED, error.out());
  if (!joined) return fail(error ? error->message : "cannot join URL");
  // The joined text is parsed again, so the rules for special schemes also apply to the result.
  return parse(joined);
}

}  // namespace shell
