// Calls as commands see them: argument errors with their kind, the statuses those kinds become on
// the wire, result chaining, and routing through the application's command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reply.hpp"
#include "commands/commands.hpp"

namespace {

using shell::ErrorKind;
using shell::Invocation;
using shell::Result;
using Json = nlohmann::json;

Invocation make_call(std::string command, Json args, std::optional<std::string> raw = std::nullopt,
                     std::shared_ptr<shell::detail::AppState> app = nullptr) {
  return Invocation(std::move(command), std::move(args), std::move(raw), "main", "main", {}, {}, std::move(app),
                    nullptr);
}

TEST(Invocation, ArgumentErrorsAreBadArgumentsNamingTheKeyTheCommandAndTheReason) {
  auto named = make_call("probe", {{"flag", true}, {"text", "hi"}, {"n", 2.5}, {"none", nullptr}});
  auto raw = make_call("probe", Json::object(), std::string("\x01", 1));
  struct Case {
    const char* what;
    Result<Json> got;
    const char* reason;
  };
  auto as_json = [](auto r) -> Result<Json> {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  };
  const Case cases[] = {
      {"missing key", as_json(named.arg_bool("absent")), "the required key is missing"},
      {"string for a boolean", as_json(named.arg_bool("text")), "expected a boolean, found a string"},
      {"boolean for a string", as_json(named.arg_string("flag")), "expected a string, found a boolean"},
      {"null for a number", as_json(named.arg_number("none")), "expected a number, found null"},
      {"number for an optional string", as_json(named.arg_optional_string("n")), "expected a string, found a number"},
      {"raw body", as_json(raw.arg_value("flag")), "raw byte body"},
      {"raw body, optional", as_json(raw.arg_optional_string("flag")), "raw byte body"},
      {"a command's own check", Result<Json>(named.bad_argument("text", "too short")), "too short"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().kind, ErrorKind::bad_argument) << c.what;
    EXPECT_NE(c.got.error().text().find("for command `probe`"), std::string::npos)
        << c.what << ": " << c.got.error().text();
    EXPECT_NE(c.got.error().text().find(c.reason), std::string::npos) << c.what << ": " << c.got.error().text();
  }
  // What is there and of the right type reads back.
  EXPECT_EQ(named.arg_bool("flag").value(), true);
  EXPECT_EQ(named.arg_string("text").value(), "hi");
  EXPECT_EQ(named.arg_number("n").value(), 2.5);
  EXPECT_EQ(named.arg_optional_string("none").value(), std::nullopt);
  EXPECT_EQ(named.arg_optional_string("absent").value(), std::nullopt);
}

TEST(Invocation, WithoutAnApplicationTheHandleAndTheWindowAreNotFound) {
  auto call = make_call("probe", Json::object());
  ASSERT_FALSE(call.app());
  EXPECT_EQ(call.app().error().kind, ErrorKind::not_found);
  // Nothing to answer on: answering is harmless and the call counts as answered.
  call.respond(Json(1));
  call.reject(shell::Error("late", ErrorKind::io));
  EXPECT_TRUE(call.answered());
}

// The statuses a page sees for a rejected call. The refusals (403) and bad bodies (400) are
// pinned by the page-side bridge tests as well.
TEST(Reply, EveryErrorKindHasItsHttpStatus) {
  const std::pair<ErrorKind, int> cases[] = {
      {ErrorKind::bad_argument, 400}, {ErrorKind::refused, 403}, {ErrorKind::not_found, 404},
      {ErrorKind::unsupported, 501},  {ErrorKind::io, 500},      {ErrorKind::internal, 500},
  };
  for (auto [kind, status] : cases) EXPECT_EQ(shell::detail::http_status(kind), status) << static_cast<int>(kind);
}

TEST(ResultChaining, ErrorsPassThroughUntouchedAndValuesFlowOn) {
  int calls = 0;
  auto twice = shell::and_then([&](int v) -> Result<int> {
    ++calls;
    return v * 2;
  });
  EXPECT_EQ((Result<int>(4) | twice).value(), 8);
  auto failed = Result<int>(shell::fail("gone", ErrorKind::not_found)) | twice;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::not_found);
  EXPECT_EQ(calls, 1) << "a step after an error must not run";

  // A step of a void result takes no value; a step that returns nothing gives a void result.
  Result<void> done;
  EXPECT_EQ((done | shell::transform([] { return 7; })).value(), 7);
  int seen = 0;
  EXPECT_TRUE(Result<int>(3) | shell::transform([&](int v) { seen = v; }));
  EXPECT_EQ(seen, 3);

  // or_else recovers from an error only; transform_error rewrites it and keeps what it is told.
  auto recovered = Result<int>(shell::fail("x", ErrorKind::io)) |
                   shell::or_else([](const shell::Error&) -> Result<int> { return 0; });
  EXPECT_EQ(recovered.value(), 0);
  EXPECT_EQ((Result<int>(5) | shell::or_else([](const shell::Error&) -> Result<int> { return 0; })).value(), 5);
  auto renamed = Result<int>(shell::fail("bad", ErrorKind::bad_argument)) | shell::transform_error([](shell::Error e) {
                   e.message = "the image: " + e.message;
                   return e;
                 });
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "the image: bad");
  EXPECT_EQ(renamed.error().kind, ErrorKind::bad_argument);
}

// The application's commands get the call itself, once; a name outside the table reaches nothing.
TEST(CommandRouting, OnlyTheNamedCommandTakesTheCall) {
  auto app = std::make_shared<shell::detail::AppState>();
  std::vector<std::string> taken;
  std::vector<Invocation> kept;
  app->invoke_handler = {
      {"now", [&](Invocation call) { taken.push_back(call.command() + ":" + call.args().dump()); }},
      // An asynchronous command keeps its call to answer later.
      {"later", [&](Invocation call) { kept.push_back(std::move(call)); }},
  };
  shell::detail::route_call(make_call("now", {{"a", 1}}, std::nullopt, app));
  shell::detail::route_call(make_call("later", {{"b", 2}}, std::nullopt, app));
  for (const char* name : {"Now", "now ", "nowhere", "plugin:nosuch|now", "plugin:now", "plugin:event|nosuch"})
    shell::detail::route_call(make_call(name, Json::object(), std::nullopt, app));
  EXPECT_EQ(taken, std::vector<std::string>{R"(now:{"a":1})"});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].command(), "later");
  EXPECT_EQ(kept[0].args(), (Json{{"b", 2}}));
}

// A plugin's calls go to its own table by the name after the bar, as the core groups' do; a name
// outside it reaches nothing, nor does a core group's name under the plugin's.
TEST(CommandRouting, APluginTakesOnlyTheCallsItsTableNames) {
  class TablePlugin final : public shell::Plugin {
   public:
    explicit TablePlugin(std::vector<std::string>& taken)
        : commands_{{"ping", [&taken](Invocation call) { taken.push_back(call.command()); }}} {}
    std::string_view name() const override { return "probe"; }
    Result<void> initialize(const shell::AppHandle&, const nlohmann::ordered_json&) override { return {}; }
    const shell::CommandTable& commands() const override { return commands_; }

   private:
    shell::CommandTable commands_;
  };
  auto app = std::make_shared<shell::detail::AppState>();
  std::vector<std::string> taken;
  app->plugins.push_back(std::make_unique<TablePlugin>(taken));
  app->invoke_handler = {{"ping", [&](Invocation call) { taken.push_back("app " + call.command()); }}};
  for (const char* name : {"plugin:probe|ping", "plugin:probe|Ping", "plugin:probe|pong", "plugin:probe|",
                           "plugin:probe", "plugin:probe|close", "plugin:probeping|ping", "plugin:window|ping"})
    shell::detail::route_call(make_call(name, Json::object(), std::nullopt, app));
  EXPECT_EQ(taken, std::vector<std::string>{"plugin:probe|ping"});
}

// A core group is reached as a plugin is, and acts on the calling page that the call's own
// application holds; a page that is gone gets nothing.
TEST(CommandRouting, ACoreGroupActsOnTheCallingPageOfTheCallsApplication) {
  auto app = std::make_shared<shell::detail::AppState>();
  auto main = std::make_shared<shell::detail::WindowState>();
  main->label = "main";
  app->windows.emplace("main", main);
  shell::detail::route_call(make_call("plugin:event|listen", {{"event", "probe"}}, std::nullopt, app));
  ASSERT_EQ(main->page->listeners["probe"].size(), 1u);

  main->alive = false;
  shell::detail::route_call(make_call("plugin:event|listen", {{"event", "probe"}}, std::nullopt, app));
  EXPECT_EQ(main->page->listeners["probe"].size(), 1u) << "a gone page got a listener";
}

}  // namespace
