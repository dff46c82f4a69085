// Label globs, remote URL patterns and the authority's decision order, each on a table made for
// the case at hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/permissions.hpp"

namespace {

using namespace shell::acl;

// Parses a page address for a case; a failure is recorded and an empty Url returned, so the
// remaining checks still run.
shell::Url url(const std::string& text) {
  auto parsed = shell::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : shell::Url{};
}

// A glob matches the whole label, case-sensitively; "*" takes any run of characters, "/" included,
// and "?" exactly one character, which for "é" is two bytes. In brackets "!" or "^" negates, "]"
// first and "-" at either end are literal, and "*" is an ordinary character.
TEST(Glob, Matching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything-at/all", true},
      {"m*n", "main", true},
      {"m*n", "mn", true},
      {"m*n", "mainx", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b*c", "abcbc", true},
      {"**x", "yyx", true},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "pain", true},
      {"[^m]ain", "pain", true},
      {"win-[0-9]", "win-7", true},
      {"win-[0-9]", "win-x", false},
      {"win-[0-9]", "win-10", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"aux-*", "aux-settings", true},
      {"aux-*", "main", false},
  };
  for (auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().text();
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " against \"" << c.label << "\"";
    // text gives back the pattern exactly as written.
    EXPECT_EQ(glob->text(), c.pattern);
  }
}

TEST(Glob, MalformedPatternsAreErrors) {
  // An unclosed bracket, an empty class, an empty negated class and a reversed range are refused,
  // and each error names the pattern.
  for (const char* pattern : {"[abc", "[", "[]", "[!]", "main[", "[z-a]"}) {
    auto glob = Glob::compile(pattern);
    ASSERT_FALSE(glob) << pattern;
    EXPECT_NE(glob.error().text().find(pattern), std::string::npos) << glob.error().text();
  }
}

TEST(RemotePattern, Matching) {
  struct Case {
    const char* pattern;
    const char* page;
    bool matches;
  };
  const Case cases[] = {
      {"https://chat.example", "https://chat.example/", true},
      {"https://chat.example", "https://chat.example/rooms/1?x=2#m", true},
      {"https://chat.example", "https://CHAT.Example:443/a", true},
      {"https://chat.example", "http://chat.example/", false},
      {"https://chat.example", "https://chat.example:8443/", false},
      {"https://chat.example", "https://chat.example.evil/", false},
      {"https://chat.example", "https://sub.chat.example/", false},
      {"https://chat.example", "wss://chat.example/", false},
      {"https://chat.example/", "https://chat.example/any/path", true},
      {"https://CHAT.example:443", "https://chat.example/", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/page", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081/page", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1/page", false},
      {"http://127.0.0.1:80", "http://127.0.0.1/", true},
      // A path that covers the whole origin, and an empty or "*" query and fragment, match any page.
      {"https://h.example/*", "https://h.example/a/b", true},
      {"https://h.example/*", "https://h.example/", true},
      {"https://h.example/*", "https://other.example/a", false},
      {"https://h.example/?", "https://h.example/x?anything", true},
      {"https://h.example/*?*#*", "https://h.example/x?q#f", true},
      {"https://h.example#", "https://h.example/", true},
      // "*." before a domain: every subdomain, at any depth, but not the domain itself.
      {"https://*.h.example", "https://a.h.example/", true},
      {"https://*.h.example", "https://a.b.h.example/x", true},
      {"https://*.H.Example/*", "https://A.h.example/", true},
      {"https://*.h.example", "https://h.example/", false},
      {"https://*.h.example", "https://ah.example/", false},
      {"https://*.h.example", "https://a.h.example.evil/", false},
      {"https://*.h.example", "http://a.h.example/", false},
      {"https://*.h.example", "https://a.h.example:8443/", false},
      // "*" for the port: any port, the default one included.
      {"http://127.0.0.1:*", "http://127.0.0.1:8081/page", true},
      {"http://127.0.0.1:*", "http://127.0.0.1/", true},
      {"http://127.0.0.1:*/*", "http://127.0.0.2:8081/", false},
      {"http://127.0.0.1:*", "https://127.0.0.1:8081/", false},
      {"https://*.h.example:*", "https://a.h.example:9/", true},
      {"https://*.h.example:*", "https://h.example:9/", false},
  };
  for (auto& c : cases) {
    auto pattern = RemotePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().text();
    EXPECT_EQ(pattern->matches(url(c.page)), c.matches) << c.pattern << " against " << c.page;
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

// Each refused pattern's error must quote the whole pattern in double quotes and carry its reason.
TEST(RemotePattern, MalformedPatternsAreErrors) {
  struct Case {
    const char* pattern;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      {"", "<scheme>://"},
      {"chat.example", "<scheme>://"},
      {"mailto:someone", "<scheme>://"},
      {"https://", "empty host"},
      {"https://exa mple.com", "domain character"},
      {"https://h.example:99999", "port"},
      {"https://h.example:8*", "port"},
      {"*://h.example", "scheme cannot be a wildcard"},
      {"https://user@h.example", "user name"},
      // Host wildcards other than a leading "*." before a domain.
      {"https://*", "leading \"*.\""},
      {"https://*.", "empty host"},
      {"https://a*.h.example", "leading \"*.\""},
      {"https://a.*.example", "leading \"*.\""},
      {"https://*h.example", "leading \"*.\""},
      {"https://*.*.h.example", "leading \"*.\""},
      {"https://*.127.0.0.1", "not an IP address"},
      {"https://*.[::1]", "not an IP address"},
      // Anything narrower than an origin.
      {"https://h.example/app", "the path \"/app\" is narrower than an origin"},
      {"https://h.example/app/*", "the path \"/app/*\""},
      {"https://h.example//", "the path \"//\""},
      {"https://h.example/*/", "the path \"/*/\""},
      {"https://h.example/?a=1", "the query \"a=1\""},
      {"https://h.example/*?a*", "the query \"a*\""},
      {"https://h.example/#top", "the fragment \"top\""},
      {"https://h.example?*#top", "the fragment \"top\""},
  };
  for (const auto& c : cases) {
    auto compiled = RemotePattern::compile(c.pattern);
    ASSERT_FALSE(compiled) << c.pattern;
    const std::string& error = compiled.error().text();
    // The search text is the pattern between double quotes, so for the empty pattern the error
    // must contain a pair of adjacent quotes.
    EXPECT_NE(error.find(std::string("\"") + c.pattern + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.pattern << ": " << error;
  }
}

TEST(RemotePattern, KeepsItsPartsForThePageScriptGate) {
  struct Case {
    const char* pattern;
    const char* scheme;
    const char* host;
    bool subdomains;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"https://Chat.Example", "https", "chat.example", false, 443},
      {"http://127.0.0.1:8080/*", "http", "127.0.0.1", false, 8080},
      {"https://*.Chat.Example:*", "https", "chat.example", true, std::nullopt},
      {"HTTP://[0:0::1]:*", "http", "[::1]", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = RemotePattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error().text();
    EXPECT_EQ(p->scheme(), c.scheme) << c.pattern;
    EXPECT_EQ(p->host(), c.host) << c.pattern;
    EXPECT_EQ(p->subdomains(), c.subdomains) << c.pattern;
    EXPECT_EQ(p->port(), c.port) << c.pattern;
  }
}

// ---------------------------------------------------------------------------------------------
// The authority on tables built for each case.

ResolvedCommand local(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  // A local entry with the given window and webview globs and no scope key; each pattern must
  // compile, since the result is dereferenced without a check.
  ResolvedCommand e{LocalContext{}, {}, {}, std::nullopt};
  for (auto& w : windows) e.window_patterns.push_back(*Glob::compile(w));
  for (auto& w : webviews) e.webview_patterns.push_back(*Glob::compile(w));
  return e;
}

ResolvedCommand remote(const std::string& pattern, std::vector<std::string> windows) {
  ResolvedCommand e = local(std::move(windows));
  // Same globs as a local entry, with the context swapped for a compiled remote pattern, which
  // must also compile.
  e.execution_context = RemoteContext{*RemotePattern::compile(pattern)};
  return e;
}

const CallOrigin kLocal{true, url("http://127.0.0.1:9000/")};
const CallOrigin kSite{false, url("https://site.example/page")};
const CallOrigin kElsewhere{false, url("https://elsewhere.example/")};

// An entry admits a call when the window label matches one of its window globs or the webview
// label one of its webview globs. In the third check "other" matches no window glob and the entry
// has no webview globs; in the last, "panel" as a window label does not count for a webview glob.
TEST(Authority, WindowOrWebviewPatternAdmits) {
  Resolved r;
  r.allowed["plugin:x|a"].push_back(local({"main", "aux-*"}));
  r.allowed["plugin:x|b"].push_back(local({}, {"panel"}));
  Authority authority({}, std::move(r));
  EXPECT_TRUE(authority.check("plugin:x|a", "main", "whatever", kLocal));
  EXPECT_TRUE(authority.check("plugin:x|a", "aux-2", "whatever", kLocal));
  EXPECT_FALSE(authority.check("plugin:x|a", "other", "main", kLocal));
  EXPECT_TRUE(authority.check("plugin:x|b", "any-window", "panel", kLocal));
  EXPECT_FALSE(authority.check("plugin:x|b", "panel", "other", kLocal));
}

// Local entries serve local origins only, and remote entries only non-local pages whose URL
// matches their pattern.
TEST(Authority, ExecutionContextMustMatchTheOrigin) {
  Resolved r;
  r.allowed["plugin:x|local-only"].push_back(local({"main"}));
  r.allowed["plugin:x|remote-only"].push_back(remote("https://site.example", {"main"}));
  Authority authority({}, std::move(r));
  EXPECT_TRUE(authority.check("plugin:x|local-only", "main", "main", kLocal));
  EXPECT_FALSE(authority.check("plugin:x|local-only", "main", "main", kSite));
  EXPECT_TRUE(authority.check("plugin:x|remote-only", "main", "main", kSite));
  EXPECT_FALSE(authority.check("plugin:x|remote-only", "main", "main", kElsewhere));
  // A local page is served by local entries only, even when its URL would match a remote one.
  EXPECT_FALSE(authority.check("plugin:x|remote-only", "main", "main", CallOrigin{true, url("https://site.example/")}));
}

// The answer lists pointers to the matching stored entries in table order; for a local call the
// remote entry at index 1 is skipped, leaving entries 0 and 2, and the scope key is read through
// the pointer.
TEST(Authority, OnlyMatchingEntriesGoWithTheCall) {
  Resolved r;
  auto& list = r.allowed["plugin:x|a"];
  list.push_back(local({"main"}));
  list.push_back(remote("https://site.example", {"main"}));
  list.push_back(local({"main"}));
  list.back().scope_key = 7;
  Authority authority({}, std::move(r));
  auto result = authority.check("plugin:x|a", "main", "main", kLocal);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  const auto& stored = authority.resolved().allowed.at("plugin:x|a");
  EXPECT_EQ((*result)[0], &stored[0]);
  EXPECT_EQ((*result)[1], &stored[2]);
  EXPECT_EQ((*result)[1]->scope_key, 7u);
}

// The denied table is consulted first, so a matching deny entry refuses a call that the allow
// entry for "*" would admit.
TEST(Authority, DeniedTableComesFirst) {
  Resolved r;
  r.allowed["plugin:x|a"].push_back(local({"*"}));
  r.denied["plugin:x|a"].push_back(local({"main"}));
  r.denied[std::string(kChannelFetchCommand)].push_back(remote("https://elsewhere.example", {"*"}));
  Authority authority({}, std::move(r));
  auto refused = authority.check("plugin:x|a", "main", "main", kLocal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "command plugin:x|a denied by the permission policy");
  // A deny entry that does not match the call does not refuse it.
  EXPECT_TRUE(authority.check("plugin:x|a", "other", "other", kLocal));
  // Even the channel fetch command yields to a matching deny entry.
  EXPECT_FALSE(authority.check(kChannelFetchCommand, "w", "v", kElsewhere));
  // kSite does not match the deny entry's pattern, and the channel fetch command needs no allow
  // entry, so it is admitted.
  EXPECT_TRUE(authority.check(kChannelFetchCommand, "w", "v", kSite));
}

// Commands named without a plugin prefix: with no application permissions, local pages may call
// any of them and are admitted with an empty entry list, while remote pages are refused.
TEST(Authority, ApplicationCommands) {
  {
    Authority authority({}, Resolved{});
    auto admitted = authority.check("set_in_call", "any", "any", kLocal);
    ASSERT_TRUE(admitted);
    EXPECT_TRUE(admitted->empty());
    auto refused = authority.check("set_in_call", "main", "main", kSite);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "command set_in_call not allowed: only the application's own pages may call it");
  }
  {
    // With permissions of the application's own, local pages are looked up too.
    Resolved r;
    // Once has_app_acl is set, an application command needs a matching entry like a plugin
    // command, and a remote entry can admit a remote page.
    r.has_app_acl = true;
    r.allowed["granted"].push_back(local({"main"}));
    r.allowed["remote_ok"].push_back(remote("https://site.example", {"main"}));
    Authority authority({}, std::move(r));
    EXPECT_TRUE(authority.check("granted", "main", "main", kLocal));
    EXPECT_FALSE(authority.check("granted", "other", "other", kLocal));
    auto refused = authority.check("not_granted", "main", "main", kLocal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "command not_granted not allowed by the permission policy");
    EXPECT_TRUE(authority.check("remote_ok", "main", "main", kSite));
  }
}

// A plugin command with no entry is refused, while the channel fetch command is admitted from
// every origin with an empty list when nothing denies it. Lookup is by exact name.
TEST(Authority, PluginCommandsNeedAnEntryExceptChannelFetch) {
  Authority authority({}, Resolved{});
  auto refused = authority.check("plugin:window|close", "main", "main", kLocal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "command plugin:window|close not allowed by the permission policy");
  for (const auto& origin : {kLocal, kSite, kElsewhere}) {
    auto admitted = authority.check(kChannelFetchCommand, "any", "any", origin);
    ASSERT_TRUE(admitted);
    EXPECT_TRUE(admitted->empty());
  }
  // Names are whole texts: a prefix or a different case is another command.
  Resolved r;
  r.allowed["plugin:x|a"].push_back(local({"main"}));
  Authority strict({}, std::move(r));
  EXPECT_FALSE(strict.check("plugin:x|", "main", "main", kLocal));
  EXPECT_FALSE(strict.check("plugin:X|a", "main", "main", kLocal));
  EXPECT_FALSE(strict.check("plugin:x|ab", "main", "main", kLocal));
}

// The authority keeps both tables it was built with and gives them back unchanged through
// manifests and resolved.
TEST(Authority, KeepsItsTables) {
  ManifestTable manifests;
  manifests["core:x"].default_set = PermissionSet{"default", "", {"allow-a"}};
  Resolved r;
  r.allowed["plugin:x|a"].push_back(local({"main"}));
  r.command_scopes[1] = ScopeEntry{};
  Authority authority(std::move(manifests), std::move(r));
  EXPECT_EQ(authority.manifests().size(), 1u);
  EXPECT_EQ(authority.manifests().at("core:x").default_set->permissions, std::vector<std::string>{"allow-a"});
  EXPECT_EQ(authority.resolved().allowed.size(), 1u);
  EXPECT_EQ(authority.resolved().command_scopes.size(), 1u);
}

}  // namespace
