// Label globs, remote URL patterns and the permission authority.
//
// The authority is built once with the context and never changes, so every member here is a pure
// read and may run on any thread without a lock.
#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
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

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out += next_code_point(text, pos);
  return out;
}

// A compiled glob element: a literal, '?', '*', or a character class.
struct Token {
  enum Kind { literal, any_one, any_run, char_class } kind = literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Classes are "[abc]", "[a-z]", "[!a-z]" (or "[^a-z]"); a "]" right after the opening (or after
// the negation) is a member, and a "-" first or last is a member too.
Result<std::vector<Token>> tokenize(std::string_view pattern) {
  std::u32string p = code_points(pattern);
  std::vector<Token> tokens;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'?') {
      tokens.push_back(Token{Token::any_one});
    } else if (c == U'*') {
      // Consecutive stars mean the same as one.
      if (tokens.empty() || tokens.back().kind != Token::any_run) tokens.push_back(Token{Token::any_run});
    } else if (c == U'[') {
      Token t{Token::char_class};
      size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        t.negated = true;
        ++j;
      }
      size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == U']' && j != first) {
          closed = true;
          break;
        }
        char32_t low = p[j];
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          char32_t high = p[j + 2];
          if (high < low) return fail("invalid range in pattern \"" + std::string(pattern) + "\": its end comes before its start");
          t.ranges.emplace_back(low, high);
          j += 3;
        } else {
          t.ranges.emplace_back(low, low);
          ++j;
        }
      }
      if (!closed) return fail("unclosed character class in pattern \"" + std::string(pattern) + "\"");
      tokens.push_back(std::move(t));
      i = j;
    } else {
      tokens.push_back(Token{Token::literal, c});
    }
  }
  return tokens;
}

bool token_matches(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::literal: return t.ch == c;
    case Token::any_one: return true;
    case Token::char_class: {
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [c](auto& r) { return r.first <= c && c <= r.second; });
      return in != t.negated;
    }
    case Token::any_run: return false;
  }
  return false;
}

// Classic wildcard matching: on a mismatch, let the most recent star swallow one more character.
bool glob_match(const std::vector<Token>& tokens, const std::u32string& text) {
  size_t t = 0, s = 0;
  std::optional<size_t> star_token;
  size_t star_text = 0;
  while (s < text.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::any_run) {
      star_token = t++;
      star_text = s;
    } else if (t < tokens.size() && token_matches(tokens[t], text[s])) {
      ++t;
      ++s;
    } else if (star_token) {
      t = *star_token + 1;
      s = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::any_run) ++t;
  return t == tokens.size();
}

bool entry_matches(const ResolvedCommand& entry, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  bool context = std::visit(
      [&](const auto& ctx) {
        if constexpr (std::is_same_v<std::decay_t<decltype(ctx)>, LocalContext>)
          return origin.local;
        else
          return !origin.local && ctx.pattern.matches(origin.url);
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
  auto tokens = tokenize(pattern);
  if (!tokens) return std::unexpected(tokens.error());
  Glob glob;
  glob.text_ = std::string(pattern);
  return glob;
}

bool Glob::matches(std::string_view label) const noexcept {
  // compile() accepted the text, so it tokenizes again without error.
  auto tokens = tokenize(text_);
  return tokens && glob_match(*tokens, code_points(label));
}

Result<RemotePattern> RemotePattern::compile(std::string_view pattern) {
  auto url = Url::parse(pattern);
  if (!url) return fail("invalid remote URL pattern \"" + std::string(pattern) + "\": " + url.error().message);
  if (url->host().empty()) return fail("remote URL pattern \"" + std::string(pattern) + "\" has no host");
  if (url->host().find('*') != std::string::npos)
    return fail("remote URL pattern \"" + std::string(pattern) + "\": wildcards in the host are not supported");
  auto port = url->port_or_default();
  if (!port) return fail("remote URL pattern \"" + std::string(pattern) + "\" has no port and its scheme no default port");
  RemotePattern p;
  p.text_ = std::string(pattern);
  p.scheme_ = url->scheme();
  p.host_ = url->host();
  p.port_ = *port;
  if (url->path() != "/") p.path_ = url->path();
  p.query_ = url->query().value_or("");
  p.fragment_ = url->fragment().value_or("");
  return p;
}

bool RemotePattern::matches(const Url& url) const noexcept {
  if (url.scheme() != scheme_ || url.port_or_default() != port_) return false;
  // Url::parse lower-cases special-scheme hosts; other schemes keep what the page wrote.
  if (!std::equal(url.host().begin(), url.host().end(), host_.begin(), host_.end(),
                  [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }))
    return false;
  if (!path_.empty() && url.path() != path_) return false;
  if (!query_.empty() && url.query().value_or("") != query_) return false;
  if (!fragment_.empty() && url.fragment().value_or("") != fragment_) return false;
  return true;
}

Authority::Authority(ManifestTable manifests, Resolved resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

Result<std::vector<const ResolvedCommand*>> Authority::check(std::string_view command, std::string_view window,
                                                             std::string_view webview, const CallOrigin& origin) const {
  const std::string name(command);
  if (!matching(resolved_.denied, command, window, webview, origin).empty())
    return fail("command " + name + " denied by the permission policy");

  if (command.starts_with("plugin:")) {
    auto entries = matching(resolved_.allowed, command, window, webview, origin);
    if (!entries.empty() || command == kChannelFetchCommand) return entries;
    if (resolved_.allowed.count(name))
      return fail("command " + name + " not allowed by the permission policy from window \"" + std::string(window) +
                  "\" at " + (origin.local ? std::string("a local page") : origin.url.origin()));
    return fail("command " + name + " not allowed by the permission policy");
  }

  // The application's own commands: local pages reach them without a lookup unless the
  // application grants them through permissions of its own.
  if (origin.local && !resolved_.has_app_acl) return std::vector<const ResolvedCommand*>{};
  auto entries = matching(resolved_.allowed, command, window, webview, origin);
  if (!entries.empty()) return entries;
  if (!origin.local) return fail("command " + name + " not allowed: only the application's own pages may call it");
  return fail("command " + name + " not allowed by the permission policy");
}

}  // namespace shell::acl
