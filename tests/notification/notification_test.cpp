// Notifications from a real page, shown by a minimal notification server (notify_server.py) on the
// test's private session bus; the same page interface with no server on the bus; and with a server
// that stops answering.
#include <signal.h>

#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "client_fixture.hpp"

namespace {

using nlohmann::json;

class NotificationTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return NOTIFICATION_TEST_DIR "/pages"; }

  // Starts the notification server with its log under XDG_RUNTIME_DIR and waits up to 30 s for
  // "ready" on its stdout. A test must call this before start_client, so that the server already
  // answers when the page first calls it.
  void start_server() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime) << "run inside with-desktop.sh";
    server_log = std::string(runtime) + "/notifications.jsonl";
    notify_server = std::make_unique<testsupport::Process>(
        std::vector<std::string>{"/usr/bin/python3", NOTIFICATION_TEST_DIR "/notify_server.py", "--log", server_log});
    ASSERT_TRUE(testsupport::wait_until([&] { return notify_server->stdout_text().find("ready") != std::string::npos; },
                                        std::chrono::seconds(30)))
        << "the notification server did not start: " << notify_server->stderr_text();
  }

  // Rereads the whole JSON-lines log on each call. The result is a snapshot of what the server had
  // written by then, so a check made before the page acts sees nothing. Until start_server sets
  // server_log, there is no log to read.
  std::vector<json> server_calls(const std::string& method) const {
    std::vector<json> calls;
    for (auto& call : testsupport::json_lines(server_log))
      if (call["call"] == method) calls.push_back(call);
    return calls;
  }

  // The server's Notify calls for one summary, in order.
  std::vector<json> notified(const std::string& summary) const {
    std::vector<json> found;
    for (auto& call : server_calls("Notify"))
      if (call["summary"] == summary) found.push_back(call);
    return found;
  }

  // The client goes first, then the server. Resetting a null notify_server does nothing, so tests
  // that never start a server tear down the same way.
  void TearDown() override {
    ClientTest::TearDown();
    notify_server.reset();
  }

  std::string server_log;
  std::unique_ptr<testsupport::Process> notify_server;
};

// A failed ASSERT here returns only from this helper: a missing result skips the value check, and
// the test goes on to its next check.
void expect_ok(const json& result, const json& value, const std::string& what) {
  ASSERT_TRUE(result.is_object()) << what << " missing";
  EXPECT_TRUE(result["ok"].get<bool>()) << what << ": " << result.dump();
  EXPECT_EQ(result["value"], value) << what;
}

// Each word only has to appear somewhere in the error, so messages may carry more detail than the
// words listed.
void expect_refused(const json& result, const std::vector<std::string>& words, const std::string& what) {
  ASSERT_TRUE(result.is_object()) << what << " missing";
  ASSERT_FALSE(result["ok"].get<bool>()) << what << " was accepted";
  std::string error = result["error"];
  for (const auto& word : words)
    EXPECT_NE(error.find(word), std::string::npos) << what << ": " << error << " lacks " << word;
}

// Builds the expected get_active list in the order given; json arrays compare in order. For
// example, {1, "Just a title", nullptr} becomes {"id":1,"title":"Just a title","body":null}.
json active(std::vector<std::tuple<int, std::string, json>> entries) {
  json list = json::array();
  for (auto& [id, title, body] : entries) list.push_back({{"id", id}, {"title", title}, {"body", body}});
  return list;
}

TEST_F(NotificationTest, PageNotificationsReachTheServerAndFollowItsClosing) {
  start_server();
  start_client({"--server=" + local("/notifications.html")});
  auto r = wait_report("shown");
  ASSERT_FALSE(r.is_null()) << "the page never reported";

  // With a server on the bus, every permission query answers granted; the no-server test expects
  // denied for the same calls.
  expect_ok(r["is_permission_granted"], true, "is_permission_granted");
  for (std::string command : {"request_permission", "permission_state", "check_permissions"})
    expect_ok(r[command], "granted", command);
  for (std::string shown : {"notify", "titleOnly", "fileIcon", "show", "batch", "cancel", "replace", "removeOne"})
    expect_ok(r[shown], nullptr, shown);

  // What the server was given.
  auto hello = notified("Hello");
  // Exactly one Notify per summary: a shown notification is not sent twice.
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["body"], "World");
  EXPECT_EQ(hello[0]["app_icon"], "mail-unread");
  EXPECT_EQ(hello[0]["app_name"], "Pellox Zarn");
  auto file_icon = notified("File icon");
  ASSERT_EQ(file_icon.size(), 1u);
  // A local icon path reaches the server as a file URI, with its space escaped as %20.
  EXPECT_EQ(file_icon[0]["app_icon"], "file:///usr/share/icons/test%20icon.png");
  ASSERT_EQ(notified("Just a title").size(), 1u);
  // The title-only notification reaches the server with an empty body, while get_active below
  // reports its body as null.
  EXPECT_EQ(notified("Just a title")[0]["body"], "");
  ASSERT_EQ(notified("B2").size(), 1u);
  EXPECT_EQ(notified("B2")[0]["body"], "second");

  const std::map<std::string, std::vector<std::string>> refusals = {
      {"noOptions", {"`options`", "missing"}},
      {"noTitle", {"options.title", "missing"}},
      {"numberTitle", {"options.title", "string"}},
      {"numberBody", {"options.body", "string"}},
      {"relativeIcon", {"options.icon"}},
      {"textId", {"options.id", "integer"}},
      {"fractionId", {"options.id", "integer"}},
      {"hugeId", {"options.id", "range"}},
      {"textOptions", {"options", "object"}},
      {"showNoTitle", {"options.title"}},
      {"batchOneBad", {"notifications[1].title"}},
      {"batchNotList", {"`notifications`", "list"}},
      {"cancelNoList", {"`notifications`", "missing"}},
      {"cancelTextId", {"notifications[0]", "integer"}},
      {"removeNotList", {"`notifications`", "list"}},
  };
  for (const auto& [name, words] : refusals) expect_refused(r["bad"][name], words, name);
  // The page reports no refused case beyond those the table checks.
  EXPECT_EQ(r["bad"].size(), refusals.size());
  // These are summaries that only refused calls carried; none of them may reach the server.
  for (std::string never : {"bad body", "bad icon", "bad id", "never shown"})
    EXPECT_TRUE(notified(never).empty()) << never << " reached the server from a refused call";

  // Before cancel, remove and replace: everything shown so far, by id; the title-only one took the
  // lowest free id.
  expect_ok(r["active"],
            active({{1, "Just a title", nullptr},
                    {7, "Hello", "World"},
                    {8, "File icon", nullptr},
                    {9, "Shown", "via show"},
                    {20, "B1", nullptr},
                    {21, "B2", "second"}}),
            "get_active");
  // Hello (7) was cancelled and B1 (20) removed. Shown (9) was replaced in place and keeps id 9.
  expect_ok(r["activeAfter"],
            active({{1, "Just a title", nullptr},
                    {8, "File icon", nullptr},
                    {9, "Shown again", "replaced"},
                    {21, "B2", "second"}}),
            "get_active after cancel, replace and remove");

  // Cancel and remove closed their notifications at the server; the replacement took the place of
  // the one it replaced.
  std::set<int> closed;
  // The ids here come from the server's log. The set must equal exactly the two closed ones, so a
  // stray close also fails.
  for (auto& call : server_calls("CloseNotification")) closed.insert(call["id"].get<int>());
  EXPECT_EQ(closed, (std::set<int>{hello[0]["id"].get<int>(), notified("B1")[0]["id"].get<int>()}));
  auto shown_again = notified("Shown again");
  ASSERT_EQ(shown_again.size(), 1u);
  // The replacement names the old notification in replaces_id, and the server keeps that id for
  // it.
  EXPECT_EQ(shown_again[0]["replaces_id"], notified("Shown")[0]["id"]);
  EXPECT_EQ(shown_again[0]["id"], notified("Shown")[0]["id"]);

  // Each of these commands must succeed with exactly the value paired with it here.
  for (auto& [command, value] : std::map<std::string, json>{{"get_pending", json::array()},
                                                            {"list_channels", json::array()},
                                                            {"create_channel", nullptr},
                                                            {"delete_channel", nullptr},
                                                            {"register_action_types", nullptr},
                                                            {"register_listener", nullptr},
                                                            {"remove_listener", nullptr}})
    expect_ok(r["neutral"][command], value, command);

  // The user dismisses "B2": the server's NotificationClosed takes it off the active list.
  e2e::run(
      "gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
      "--method org.tolvin.test.NotificationServer.Dismiss " +
      std::to_string(notified("B2")[0]["id"].get<int>()) + " >/dev/null");
  // After the dismissal, B2 is gone from the page's active list without the page asking for it.
  auto dismissed = wait_report("dismissed");
  expect_ok(dismissed,
            active({{1, "Just a title", nullptr}, {8, "File icon", nullptr}, {9, "Shown again", "replaced"}}),
            "get_active after the dismissal");

  auto removed = wait_report("removed");
  ASSERT_FALSE(removed.is_null());
  // remove_active with no list closes every notification still active at the server.
  expect_ok(removed["removeAll"], nullptr, "remove_active without a list");
  expect_ok(removed["active"], json::array(), "get_active after removing all");
  closed.clear();
  for (auto& call : server_calls("CloseNotification")) closed.insert(call["id"].get<int>());
  for (std::string summary : {"Just a title", "File icon", "Shown again"})
    EXPECT_TRUE(closed.contains(notified(summary)[0]["id"].get<int>())) << summary << " was not closed";
  // B2 was already closed by the server, so removing all must not send a close for it again.
  EXPECT_FALSE(closed.contains(notified("B2")[0]["id"].get<int>())) << "the dismissed one was closed again";
}

// No server is started, so nothing owns the notification name on the bus.
TEST_F(NotificationTest, WithoutAServerTheAnswersSaySo) {
  start_client({"--server=" + local("/no-server.html")});
  auto r = wait_report("no-server");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  expect_ok(r["is_permission_granted"], false, "is_permission_granted");
  for (std::string command : {"request_permission", "permission_state", "check_permissions"})
    expect_ok(r[command], "denied", command);
  expect_refused(r["notify"], {"no notification server"}, "notify");
  // A batch error names the first entry it failed on.
  expect_refused(r["batch"], {"notifications[0]", "no notification server"}, "batch");
  expect_ok(r["active"], json::array(), "get_active");
  // Cancelling an id that was never shown succeeds with null, even without a server.
  expect_ok(r["cancel"], nullptr, "cancel of an id never shown");
  ASSERT_TRUE(client->running()) << "the client ended";
}

TEST_F(NotificationTest, AServerThatStopsAnsweringHoldsNothingButItsOwnCalls) {
  start_server();
  start_client({"--server=" + local("/hung-server.html")});
  expect_ok(wait_report("before"), nullptr, "notify with the server answering");

  // SIGSTOP freezes the server, so its calls get no reply while the process stays alive.
  ASSERT_EQ(kill(notify_server->pid(), SIGSTOP), 0);
  // Before the fix the whole client waited on the server once per call (25 s each), so the report
  // may take long to come: the bounds below are what fail, not this wait.
  auto hung = wait_report("hung", std::chrono::seconds(180));
  // The server is resumed before the report is checked, so a missing report still leaves it able
  // to answer for the rest of the test.
  ASSERT_EQ(kill(notify_server->pid(), SIGCONT), 0);
  ASSERT_FALSE(hung.is_null()) << "the page never reported";

  // The page kept calling the bridge while its notification calls were waiting, and every call
  // came back at once.
  EXPECT_GE(hung["trips"].size(), 3u) << hung.dump();
  // Each trip is a bridge call the page made while its notification calls were pending. Every one
  // must succeed in under 2 s.
  for (auto& trip : hung["trips"]) {
    EXPECT_TRUE(trip["ok"].get<bool>()) << hung["trips"].dump();
    EXPECT_LT(trip["ms"].get<int>(), 2000)
        << "a bridge call waited on the notification server: " << hung["trips"].dump();
  }
  // The calls that needed the server gave up after a bounded wait, saying why.
  EXPECT_LT(hung["ms"].get<int>(), 20000);
  expect_refused(hung["notify"], {"notification server", "did not answer"}, "notify");
  // The cancel error names the page's notification id, 5.
  expect_refused(hung["cancel"], {"notification 5", "did not answer"}, "cancel");
  expect_refused(hung["batch"], {"notifications[0]", "did not answer"}, "batch");
  // The cancelled one is no longer held; the unanswered ones never were.
  expect_ok(hung["active"], json::array(), "get_active while the server is stopped");

  // The page reports this only after the server, resumed above, answers again.
  auto resumed = wait_report("resumed");
  ASSERT_FALSE(resumed.is_null()) << "the page never saw the server answer again";
  expect_ok(resumed["notify"], nullptr, "notify once the server answers again");
  // With nothing active, the new notification takes the lowest free id, 1.
  expect_ok(resumed["active"], active({{1, "After", "back"}}), "get_active once the server answers again");
  ASSERT_EQ(notified("After").size(), 1u);
  EXPECT_EQ(notified("After")[0]["body"], "back");
  ASSERT_TRUE(client->running()) << "the client ended";
}

}  // namespace
