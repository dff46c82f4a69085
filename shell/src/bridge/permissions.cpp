// Label globs, remote URL patterns and the permission authority.
//
// The authority is built once with the context and never changes, so every member here is a pure
// read and may run on any thread without a lock.
#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace shell::acl {
namespace {

// One code point of UTF-8 text; a byte that starts no valid sequence stands for itself, so a
// malformed label still matches predictably instead of failing.
char32_t next_code_point(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  char32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return cp;
}

// One element of a glob, read straight from the pattern text: matching allocates nothing.
struct Piece {
  enum Kind { literal, any_one, any_run, char_class } kind = literal;
  char32_t ch = 0;
  bool negated = false;
  std::string_view members;  // of a class, between the brackets and after any negation
};

// Reads the piece at `pos` and moves past it. Classes are "[abc]", "[a-z]", "[!a-z]" (or
// "[^a-z]"); a "]" right after the opening (or after the negation) is a member, and so is a "-"
// first or last. Answers nullopt for an unclosed class.
std::optional<Piece> read_piece(std::string_view p, size_t& pos) {
  Piece piece;
  char32_t c = next_code_point(p, pos);
  if (c == U'?' || c == U'*') {
    piece.kind = c == U'?' ? Piece::any_one : Piece::any_run;
    return piece;
  }
  if (c != U'[') {
    piece.ch = c;
    return piece;
  }
  piece.kind = Piece::char_class;
  if (pos < p.size() && (p[pos] == '!' || p[pos] == '^')) {
    piece.negated = true;
    ++pos;
  }
  size_t close = p.find(']', pos + 1);
  if (pos >= p.size() || close == std::string_view::npos) return std::nullopt;
  piece.members = p.substr(pos, close - pos);
  pos = close + 1;
  return piece;
}

// Calls f(low, high) for each member range of a class; single members have low == high.
template <class F>
bool any_range(std::string_view members, F&& f) {
  size_t i = 0;
  while (i < members.size()) {
    char32_t low = next_code_point(members, i);
    if (i + 1 < members.size() && members[i] == '-') {
      size_t j = i + 1;
      char32_t high = next_code_point(members, j);
      if (f(low, high)) return true;
      i = j;
    } else if (f(low, low)) {
      return true;
    }
  }
  return false;
}

bool piece_matches(const Piece& piece, char32_t c) {
  switch (piece.kind) {
    case Piece::literal: return piece.ch == c;
    case Piece::any_one: return true;
    case Piece::char_class:
      return any_range(piece.members, [c](char32_t low, char32_t high) { return low <= c && c <= high; }) !=
             piece.negated;
    case Piece::any_run: return false;
  }
  return false;
}

Result<void> validate_glob(std::string_view pattern) {
  for (size_t pos = 0; pos < pattern.size();) {
    auto piece = read_piece(pattern, pos);
    if (!piece)
      return fail("unclosed character class in pattern \"" + std::string(pattern) + "\"", ErrorKind::bad_argument);
    if (piece->kind == Piece::char_class &&
        any_range(piece->members, [](char32_t low, char32_t high) { return high < low; }))
      return fail("invalid range in pattern \"" + std::string(pattern) + "\": its end comes before its start",
                  ErrorKind::bad_argument);
  }
  return {};
}

// Classic wildcard matching over a validated pattern: on a mismatch, let the most recent star
// swallow one more character of the label and try again from just after it.
bool glob_match(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  std::optional<size_t> after_star;
  size_t star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      size_t next = pi;
      auto piece = read_piece(p, next);
      if (!piece) return false;
      if (piece->kind == Piece::any_run) {
        after_star = pi = next;
        star_s = si;
        continue;
      }
      size_t s_next = si;
      if (piece_matches(*piece, next_code_point(s, s_next))) {
        pi = next;
        si = s_next;
        continue;
      }
    }
    if (!after_star) return false;
    next_code_point(s, star_s);
    pi = *after_star;
    si = star_s;
  }
  while (pi < p.size()) {
    auto piece = read_piece(p, pi);
    if (!piece || piece->kind != Piece::any_run) return false;
  }
  return true;
}

bool entry_matches(const ResolvedCommand& entry, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  bool context = std::visit(
      [&](const auto& ctx) {
        if constexpr (std::is_same_v<std::decay_t<decltype(ctx)>, LocalContext>) return origin.local;
        else return !origin.local && ctx.pattern.matches(origin.url);
      },
      entry.execution_context);
  if (!context) return false;
  auto any = [](const std::vector<Glob>& globs, std::string_view label) {
    return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
  };
  return any(entry.window_patterns, window) || any(entry.webview_patterns, webview);
}

std::vector<const ResolvedCommand*> matching(const ResolvedTable& table, std::string_view command,
                                             std::string_view window, std::string_view webview,
                                             const CallOrigin& origin) {
  std::vector<const ResolvedCommand*> out;
  auto it = table.find(std::string(command));
  if (it == table.end()) return out;
  for (const auto& entry : it->second)
    if (entry_matches(entry, window, webview, origin)) out.push_back(&entry);
  return out;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  if (auto valid = validate_glob(pattern); !valid) return std::unexpected(valid.error());
  Glob glob;
  glob.text_ = std::string(pattern);
  return glob;
}

bool Glob::matches(std::string_view label) const noexcept { return glob_match(text_, label); }

namespace {

bool same_letters(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

bool is_ip_literal(std::string_view host) noexcept {
  return host.starts_with('[') ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

Result<RemotePattern> RemotePattern::compile(std::string_view pattern) {
  auto refuse = [&](const std::string& why) -> std::unexpected<Error> {
    return fail("invalid remote URL pattern \"" + std::string(pattern) + "\": " + why, ErrorKind::bad_argument);
  };
  size_t separator = pattern.find("://");
  if (separator == std::string_view::npos || separator == 0) return refuse("it does not start with \"<scheme>://\"");
  std::string scheme(pattern.substr(0, separator));
  if (scheme.find('*') != std::string::npos) return refuse("the scheme cannot be a wildcard");

  std::string_view rest = pattern.substr(separator + 3);
  size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return refuse("a pattern carries no user name or password");

  bool subdomains = authority.starts_with("*.");
  if (subdomains) authority.remove_prefix(2);
  std::string_view host_text = authority, port_text;
  size_t port_colon = authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host_text.find('*') != std::string_view::npos)
    return refuse("the only wildcard a host may have is a leading \"*.\" before a domain");
  bool any_port = port_text == "*";

  // The concrete rest goes through the URL parser, so the host is normalised the way the pages'
  // URLs are (lower case, IDNA, IP literals) and the port is checked the same way.
  std::string concrete = scheme + "://" + std::string(host_text);
  if (!any_port && !port_text.empty()) concrete += ":" + std::string(port_text);
  auto url = Url::parse(concrete + "/");
  if (!url) return refuse(url.error().message);
  if (url->host().empty()) return refuse("it has no host");
  if (subdomains && is_ip_literal(url->host())) return refuse("\"*.\" must stand before a domain, not an IP address");
  std::optional<uint16_t> port;
  if (!any_port) {
    port = url->port_or_default();
    if (!port) return refuse("it has no port and its scheme no default port");
  }

  // The authority decides on the calling frame's origin, which has no path, query or fragment: a
  // pattern that asked for a narrower one could never match, or would seem to promise a check that
  // is not made.
  std::string_view path = tail.substr(0, std::min(tail.find_first_of("?#"), tail.size()));
  std::string_view after = tail.substr(path.size());
  if (path != "" && path != "/" && path != "/*")
    return refuse("the path \"" + std::string(path) +
                  "\" is narrower than an origin; calls are checked by origin, so the path must be empty, \"/\" or "
                  "\"/*\"");
  std::string_view query, fragment;
  bool has_query = after.starts_with('?');
  size_t hash = after.find('#');
  if (has_query) query = after.substr(1, (hash == std::string_view::npos ? after.size() : hash) - 1);
  if (hash != std::string_view::npos) fragment = after.substr(hash + 1);
  if (query != "" && query != "*")
    return refuse("the query \"" + std::string(query) + "\" is narrower than an origin; it must be empty or \"*\"");
  if (fragment != "" && fragment != "*")
    return refuse("the fragment \"" + std::string(fragment) +
                  "\" is narrower than an origin; it must be empty or \"*\"");

  RemotePattern p;
  p.text_ = std::string(pattern);
  p.scheme_ = url->scheme();
  p.host_ = url->host();
  p.subdomains_ = subdomains;
  p.port_ = port;
  return p;
}

bool RemotePattern::matches(const Url& url) const noexcept {
  if (url.scheme() != scheme_) return false;
  if (port_ && url.port_or_default() != port_) return false;
  // Url::parse lower-cases special-scheme hosts; other schemes keep what the page wrote.
  std::string_view host = url.host();
  if (!subdomains_) return same_letters(host, host_);
  return host.size() > host_.size() + 1 && host[host.size() - host_.size() - 1] == '.' &&
         same_letters(host.substr(host.size() - host_.size()), host_);
}

Authority::Authority(ManifestTable manifests, Resolved resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

Result<std::vector<const ResolvedCommand*>> Authority::check(std::string_view command, std::string_view window,
                                                             std::string_view webview, const CallOrigin& origin) const {
  const std::string name(command);
  if (!matching(resolved_.denied, command, window, webview, origin).empty())
    return fail("command " + name + " denied by the permission policy", ErrorKind::refused);

  if (command.starts_with("plugin:")) {
    auto entries = matching(resolved_.allowed, command, window, webview, origin);
    if (!entries.empty() || command == kChannelFetchCommand) return entries;
    if (resolved_.allowed.count(name))
      return fail("command " + name + " not allowed by the permission policy from window \"" + std::string(window) +
                      "\" at " + (origin.local ? std::string("a local page") : origin.url.origin()),
                  ErrorKind::refused);
    return fail("command " + name + " not allowed by the permission policy", ErrorKind::refused);
  }

  // The application's own commands: local pages reach them without a lookup unless the
  // application grants them through permissions of its own.
  if (origin.local && !resolved_.has_app_acl) return std::vector<const ResolvedCommand*>{};
  auto entries = matching(resolved_.allowed, command, window, webview, origin);
  if (!entries.empty()) return entries;
  if (!origin.local)
    return fail("command " + name + " not allowed: only the application's own pages may call it", ErrorKind::refused);
  return fail("command " + name + " not allowed by the permission policy", ErrorKind::refused);
}

}  // namespace shell::acl
