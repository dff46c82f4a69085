// The compiled support that every generated context calls: permissions, resolved-table entries
// and the environment placeholders of test configurations, with the faults a configuration can
// carry to start-up (a window glob or a remote pattern that does not compile, a variable that is
// not set).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context_support.hpp"
#include "shell/url.hpp"

namespace {

namespace cs = tolvin_lib::context_support;
using shell::acl::LocalContext;
using shell::acl::RemoteContext;

// Gives each glob's source text, in order, so that entries can be compared as plain strings.
std::vector<std::string> texts_of(const std::vector<shell::acl::Glob>& globs) {
  std::vector<std::string> out;
  for (auto& g : globs) out.push_back(g.text());
  return out;
}

// Parses a URL the tests know to be valid.
shell::Url url(const char* text) { return shell::Url::parse(text).value(); }

TEST(ContextSupport, PermissionsCarryOneCommandOnTheirOwnSide) {
  auto allow = cs::allow_permission("allow-set-title", "set_title");
  EXPECT_EQ(allow.identifier, "allow-set-title");
  EXPECT_EQ(allow.commands.allow, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(allow.commands.deny.empty());

  auto deny = cs::deny_permission("deny-set-title", "set_title");
  EXPECT_EQ(deny.identifier, "deny-set-title");
  EXPECT_TRUE(deny.commands.allow.empty());
  EXPECT_EQ(deny.commands.deny, std::vector<std::string>{"set_title"});

  // Nothing the manifests do not give: no description, scope, platforms or version.
  for (auto* p : {&allow, &deny}) {
    EXPECT_FALSE(p->description);
    EXPECT_FALSE(p->scope.allow);
    EXPECT_FALSE(p->scope.deny);
    EXPECT_FALSE(p->platforms);
    EXPECT_FALSE(p->version);
  }
}

TEST(ContextSupport, LocalEntryKeepsItsGlobsInOrderAndMatchesByThem) {
  // The window globs come first and the webview globs second.
  auto entry = cs::compile_local_entry({"main", "settings-*"}, {"view?"});
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_TRUE(std::holds_alternative<LocalContext>(entry->execution_context));
  EXPECT_EQ(texts_of(entry->window_patterns), (std::vector<std::string>{"main", "settings-*"}));
  EXPECT_EQ(texts_of(entry->webview_patterns), std::vector<std::string>{"view?"});
  // A local entry carries no scope key.
  EXPECT_FALSE(entry->scope_key);
  EXPECT_TRUE(entry->window_patterns[1].matches("settings-audio"));
  // A glob matches the whole label, so "main" does not match "mainly", while "?" stands for
  // exactly one character, as in "view2".
  EXPECT_FALSE(entry->window_patterns[0].matches("mainly"));
  EXPECT_TRUE(entry->webview_patterns[0].matches("view2"));

  // Empty lists still compile, into an entry with no globs.
  auto bare = cs::compile_local_entry({}, {});
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->window_patterns.empty());
  EXPECT_TRUE(bare->webview_patterns.empty());
}

TEST(ContextSupport, RemoteEntryMatchesTheOriginsOfItsPattern) {
  auto entry = cs::compile_remote_entry("https://*.chat.example", {"main"}, {});
  ASSERT_TRUE(entry) << entry.error().message;
  auto* remote = std::get_if<RemoteContext>(&entry->execution_context);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->pattern.text(), "https://*.chat.example");
  EXPECT_TRUE(remote->pattern.matches(url("https://eu.chat.example")));
  // "*." needs a subdomain, so the bare host does not match, and the scheme must match too, so
  // http fails.
  EXPECT_FALSE(remote->pattern.matches(url("https://chat.example")));
  EXPECT_FALSE(remote->pattern.matches(url("http://eu.chat.example")));
  EXPECT_EQ(texts_of(entry->window_patterns), std::vector<std::string>{"main"});
  EXPECT_TRUE(entry->webview_patterns.empty());
  EXPECT_FALSE(entry->scope_key);
}

TEST(ContextSupport, EntryWithAPatternThatDoesNotCompileIsAnErrorNamingIt) {
  struct Case {
    const char* name;
    shell::Result<shell::acl::ResolvedCommand> result;
    const char* named;
  };
  // Each case records the text its error must name: the glob, the URL pattern or the whole pattern
  // with its path.
  Case cases[] = {
      {"window glob with an open class", cs::compile_local_entry({"main", "win[ab"}, {}), "win[ab"},
      {"webview glob with a reversed range", cs::compile_local_entry({"main"}, {"v[z-a]"}), "v[z-a]"},
      {"remote window glob", cs::compile_remote_entry("https://chat.example", {"[x"}, {}), "[x"},
      {"remote pattern without a scheme", cs::compile_remote_entry("chat.example", {"main"}, {}), "chat.example"},
      {"remote pattern narrowing the path", cs::compile_remote_entry("https://chat.example/app", {"main"}, {}),
       "https://chat.example/app"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_NE(c.result.error().message.find(c.named), std::string::npos) << c.name << ": " << c.result.error().message;
  }
}

TEST(ContextSupport, ManifestTableGivesEachCommandItsTwoPermissionsAndKeepsTheDefaultSet) {
  constexpr std::string_view commands[] = {"set_title", "close"};
  constexpr std::string_view defaults[] = {"allow-set-title", "core:event:default"};
  // Each row gives a module name, its commands and its default permission set; "core" has no
  // commands.
  const cs::ManifestRow rows[] = {{"core:window", commands, defaults}, {"core", {}, defaults}};
  auto table = cs::manifest_table(rows);

  ASSERT_EQ(table.size(), 2u);
  const auto& window = table.at("core:window");
  ASSERT_TRUE(window.default_set);
  EXPECT_EQ(window.default_set->identifier, "default");
  // The default set is called "default" and keeps its permissions in the given order.
  EXPECT_EQ(window.default_set->permissions, (std::vector<std::string>{"allow-set-title", "core:event:default"}));
  std::vector<std::string> ids;
  for (auto& [id, permission] : window.permissions) {
    ids.push_back(id);
    EXPECT_EQ(permission.identifier, id);
  }
  // Each command yields an allow- and a deny- permission, with underscores turned into hyphens;
  // the ids come back sorted, not in command order.
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-close", "allow-set-title", "deny-close", "deny-set-title"}));
  EXPECT_EQ(window.permissions.at("allow-set-title").commands.allow, std::vector<std::string>{"set_title"});
  EXPECT_EQ(window.permissions.at("deny-set-title").commands.deny, std::vector<std::string>{"set_title"});
  // A module without commands gets no permissions.
  EXPECT_TRUE(table.at("core").permissions.empty());
}

TEST(ContextSupport, ResolvedTableKeepsEachCommandsEntriesInOrderWithTheirCapabilityAndPages) {
  constexpr std::string_view main_window[] = {"main"};
  constexpr std::string_view settings[] = {"settings-*"};
  constexpr std::string_view views[] = {"view?"};
  const cs::CapabilityRow capabilities[] = {{main_window, {}}, {settings, views}};
  const std::string urls[] = {"https://chat.example", "https://*.eu.example"};
  // Each row gives a command, a capability index and either a URL index or kLocalPages for local
  // pages.
  const cs::EntryRow rows[] = {
      {"plugin:window|close", 1, 1},
      {"plugin:app|name", 0, cs::kLocalPages},
      {"plugin:window|close", 0, cs::kLocalPages},
      {"plugin:window|close", 0, 0},
  };
  auto table = cs::compile_table(rows, capabilities, urls);
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->size(), 2u);

  const auto& close = table->at("plugin:window|close");
  // The entries for close keep row order: the first row (capability 1, URL 1), the third (local,
  // capability 0) and the fourth (URL 0).
  ASSERT_EQ(close.size(), 3u);
  auto* first = std::get_if<RemoteContext>(&close[0].execution_context);
  ASSERT_NE(first, nullptr);
  // URL index 1 selects the second pattern, and capability 1 selects the settings-* and view?
  // globs.
  EXPECT_EQ(first->pattern.text(), "https://*.eu.example");
  EXPECT_EQ(texts_of(close[0].window_patterns), std::vector<std::string>{"settings-*"});
  EXPECT_EQ(texts_of(close[0].webview_patterns), std::vector<std::string>{"view?"});
  EXPECT_TRUE(std::holds_alternative<LocalContext>(close[1].execution_context));
  EXPECT_EQ(texts_of(close[1].window_patterns), std::vector<std::string>{"main"});
  auto* last = std::get_if<RemoteContext>(&close[2].execution_context);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->pattern.matches(url("https://chat.example")));

  const auto& name = table->at("plugin:app|name");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LocalContext>(name[0].execution_context));
  EXPECT_TRUE(name[0].webview_patterns.empty());
}

TEST(ContextSupport, ResolvedTableWithABadPatternOrIndexIsAnErrorNamingIt) {
  constexpr std::string_view good[] = {"main"};
  constexpr std::string_view bad[] = {"win[ab"};
  const cs::CapabilityRow capabilities[] = {{good, {}}, {bad, {}}};
  const std::string urls[] = {"chat.example"};
  struct Case {
    const char* name;
    cs::EntryRow row;
    const char* named;
  };
  // With two capabilities and one URL, index 2 and URL 1 lie past their lists; those errors name
  // the command, since no pattern exists to name.
  const Case cases[] = {
      {"capability with a bad glob", {"plugin:app|name", 1, cs::kLocalPages}, "win[ab"},
      {"remote pattern without a scheme", {"plugin:app|name", 0, 0}, "chat.example"},
      {"capability past the list", {"plugin:app|version", 2, cs::kLocalPages}, "plugin:app|version"},
      {"URL past the list", {"plugin:app|version", 0, 1}, "plugin:app|version"},
  };
  for (auto& c : cases) {
    // Each row is compiled on its own, so each error comes from that case alone.
    auto table = cs::compile_table(std::span(&c.row, 1), capabilities, urls);
    ASSERT_FALSE(table) << c.name;
    EXPECT_NE(table.error().message.find(c.named), std::string::npos) << c.name << ": " << table.error().message;
  }
}

// The generated code calls these; a built-in pattern that does not compile ends the process with
// the report and the generated line it came from.
TEST(ContextSupportDeathTest, GeneratedCallWithABadPatternEndsWithTheReportAtItsLine) {
  // The location is taken here and passed to each call, so the death message must name this file
  // and this line.
  auto here = std::source_location::current();
  // The dot is escaped because EXPECT_EXIT matches the text as a regular expression.
  std::string located = "context_support_test\\.cpp:" + std::to_string(here.line());
  constexpr std::string_view bad[] = {"win[ab"};
  const cs::CapabilityRow capabilities[] = {{bad, {}}};
  const std::string urls[] = {"chat.example"};
  const cs::EntryRow local[] = {{"plugin:app|name", 0, cs::kLocalPages}};
  // EXPECT_EXIT runs the call in a child process and expects exit status 101 with a message that
  // names the glob before the location.
  EXPECT_EXIT(cs::resolved_table(local, capabilities, urls, here), testing::ExitedWithCode(101),
              "win\\[ab.*" + located);
  // A capability with no globs leaves the URL pattern as the only fault.
  const cs::CapabilityRow fine[] = {{{}, {}}};
  const cs::EntryRow remote[] = {{"plugin:app|name", 0, 0}};
  EXPECT_EXIT(cs::resolved_table(remote, fine, urls, here), testing::ExitedWithCode(101), "chat\\.example.*" + located);
  EXPECT_EXIT(cs::expand_env("${env:TOLVIN_SUPPORT_TEST_NEVER_SET}", here), testing::ExitedWithCode(101),
              "TOLVIN_SUPPORT_TEST_NEVER_SET.*" + located);
}

// Sets up a set variable, an empty one, one whose value is placeholder text and one that is unset;
// TearDown removes the three it set.
class EnvPlaceholders : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLVIN_SUPPORT_HOST", "127.0.0.1:8443", 1);
    setenv("TOLVIN_SUPPORT_EMPTY", "", 1);
    // The value is stored literally and must come back unexpanded.
    setenv("TOLVIN_SUPPORT_NESTED", "${env:TOLVIN_SUPPORT_HOST}", 1);
    unsetenv("TOLVIN_SUPPORT_UNSET");
  }
  void TearDown() override {
    for (const char* name : {"TOLVIN_SUPPORT_HOST", "TOLVIN_SUPPORT_EMPTY", "TOLVIN_SUPPORT_NESTED"}) unsetenv(name);
  }
};

TEST_F(EnvPlaceholders, ExpandToTheEnvironmentOrTheFallback) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"https://chat.example/", "https://chat.example/"},
      {"https://${env:TOLVIN_SUPPORT_HOST}/", "https://127.0.0.1:8443/"},
      {"${env:TOLVIN_SUPPORT_HOST}${env:TOLVIN_SUPPORT_HOST}", "127.0.0.1:8443127.0.0.1:8443"},
      {"${env:TOLVIN_SUPPORT_UNSET:-https://127.0.0.1:9/x.json}", "https://127.0.0.1:9/x.json"},
      {"${env:TOLVIN_SUPPORT_HOST:-unused}", "127.0.0.1:8443"},
      {"[${env:TOLVIN_SUPPORT_UNSET:-}]", "[]"},
      // Set to the empty text is set: the fallback is for an unset variable only.
      {"[${env:TOLVIN_SUPPORT_EMPTY:-fallback}]", "[]"},
      // A value is inserted as it is; a placeholder inside it stays text.
      {"${env:TOLVIN_SUPPORT_NESTED}", "${env:TOLVIN_SUPPORT_HOST}"},
      // Only "${env:" opens a placeholder.
      {"$env:TOLVIN_SUPPORT_HOST} ${TOLVIN_SUPPORT_HOST}", "$env:TOLVIN_SUPPORT_HOST} ${TOLVIN_SUPPORT_HOST}"},
  };
  for (auto& c : cases) {
    // Each case is expanded without a location, so failures come back as errors and do not end the
    // process.
    auto out = cs::expand_env_text(c.text);
    ASSERT_TRUE(out) << c.text << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.text;
  }
}

TEST_F(EnvPlaceholders, UnsetVariableWithoutFallbackAndUnterminatedPlaceholderAreErrors) {
  struct Case {
    const char* text;
    const char* named;
  };
  const Case cases[] = {
      {"https://${env:TOLVIN_SUPPORT_UNSET}/", "TOLVIN_SUPPORT_UNSET is not set"},
      {"${env:TOLVIN_SUPPORT_HOST}/${env:TOLVIN_SUPPORT_UNSET}", "TOLVIN_SUPPORT_UNSET is not set"},
      {"https://${env:TOLVIN_SUPPORT_HOST", "unterminated"},
      {"${env:TOLVIN_SUPPORT_HOST} ${env:TOLVIN_SUPPORT_UNSET:-x", "unterminated"},
  };
  for (auto& c : cases) {
    auto out = cs::expand_env_text(c.text);
    // The message is streamed only when the assertion fails, that is when out holds a value, so
    // *out is read only then.
    ASSERT_FALSE(out) << c.text << " gave " << *out;
    EXPECT_NE(out.error().message.find(c.named), std::string::npos) << c.text << ": " << out.error().message;
  }
}

}  // namespace
