// The client as one application of the desktop: a second launch hands over to the running client,
// and the application's "quit" (the desktop's Quit over org.gtk.Actions, Ctrl+Q in the window)
// ends it with status 0. Without a session bus every launch runs on its own.
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "client_fixture.hpp"

namespace e2e {
namespace {

// The test context's identifier, and the object path GApplication derives from it.
constexpr const char* kAppId = "example.tolvin.test";
constexpr const char* kAppPath = "/example/tolvin/test";

std::optional<int> exit_status(testsupport::Process& process) {
  auto status = process.wait(std::chrono::seconds(30));
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

int loads(const testsupport::PageServer& server) {
  int n = 0;
  for (auto& r : server.reports())
    if (r.value("name", "") == "load") ++n;
  return n;
}

// The process that owns the application's name on the session bus, or -1.
long name_owner_pid() {
  std::string out = run(std::string("gdbus call --session --dest org.freedesktop.DBus --object-path "
                                    "/org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID ") +
                        kAppId + " 2>/dev/null");
  std::smatch m;
  return std::regex_search(out, m, std::regex(R"(uint32 (\d+))")) ? std::stol(m[1]) : -1;
}

// A window property's value as xprop prints it after "= ", or empty.
std::string window_property(const std::string& id, const std::string& property) {
  std::string out = run("xprop -id " + id + " " + property);
  auto at = out.find(" = ");
  if (at == std::string::npos) return "";
  std::string value = out.substr(at + 3);
  while (!value.empty() && (value.back() == '\n' || value.back() == '"')) value.pop_back();
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  return value;
}

bool is_active(const std::string& id) { return run("xdotool getactivewindow").starts_with(id + "\n"); }

class InstanceTest : public ClientTest {};

TEST_F(InstanceTest, ASecondLaunchShowsTheMinimisedWindowEndsItsStartupNotificationAndEnds) {
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // No tray host on this desktop: closing minimises.
  request_close(id);
  ASSERT_TRUE(testsupport::wait_until([&] { return icccm_state(id) == "Iconic"; }, std::chrono::seconds(30)));

  // What the desktop's launcher sees: the end of its startup notification, sent to the root window.
  testsupport::Process root_events({"/usr/bin/stdbuf", "-oL", "/usr/bin/xev", "-root", "-event", "property"});
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        run("xprop -root -f TOLVIN_TEST_MARK 8s -set TOLVIN_TEST_MARK listening");
        return root_events.stdout_text().find("TOLVIN_TEST_MARK") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "xev does not listen on the root window";

  auto started = std::chrono::steady_clock::now();
  auto second = launch_client({}, {{"DESKTOP_STARTUP_ID", "launcher-1_TIME4242"}});
  auto status = exit_status(*second);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(status.has_value()) << "the second launch runs on as a client of its own";
  EXPECT_EQ(*status, 0) << second->stderr_text();
  EXPECT_EQ(second->stderr_text(), "") << "the second launch ends without a word";
  std::printf("the second launch ended after %lld ms\n", static_cast<long long>(took.count()));

  EXPECT_TRUE(testsupport::wait_until([&] { return icccm_state(id) == "Normal"; }, std::chrono::seconds(30)))
      << "the running client's window is " << icccm_state(id);
  EXPECT_TRUE(testsupport::wait_until([&] { return is_active(id); }, std::chrono::seconds(30)))
      << "the running client's window is not raised and focused";
  EXPECT_TRUE(client->running());
  EXPECT_EQ(loads(*server), 1) << "the second launch opened a page of its own";
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return root_events.stdout_text().find("(_NET_STARTUP_INFO)") != std::string::npos; },
      std::chrono::seconds(30)))
      << "the launch's startup notification was never ended";
}

TEST_F(InstanceTest, TheDesktopsQuitFoundThroughTheWindowEndsTheClientWithStatusZero) {
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // What a dock reads from the window to reach the application's actions.
  EXPECT_EQ(window_property(id, "_GTK_APPLICATION_ID"), kAppId);
  EXPECT_EQ(window_property(id, "_GTK_APPLICATION_OBJECT_PATH"), kAppPath);
  std::string bus_name = window_property(id, "_GTK_UNIQUE_BUS_NAME");
  ASSERT_TRUE(bus_name.starts_with(":")) << bus_name;

  std::string actions = run("gdbus call --session --dest " + bus_name + " --object-path " + kAppPath +
                            " --method org.gtk.Actions.List 2>&1");
  EXPECT_NE(actions.find("'quit'"), std::string::npos) << actions;
  std::string reply = run("gdbus call --session --dest " + bus_name + " --object-path " + kAppPath +
                          " --method org.gtk.Actions.Activate quit '[]' '{}' 2>&1");
  EXPECT_EQ(reply.find("Error"), std::string::npos) << "the caller must get its reply: " << reply;
  auto status = exit_status(*client);
  ASSERT_TRUE(status.has_value()) << "the client is still running";
  EXPECT_EQ(*status, 0);
}

TEST_F(InstanceTest, CtrlQInTheWindowEndsTheClientAndOtherKeysStillReachThePage) {
  start_client({"--server=" + local("/keys.html")});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(testsupport::wait_until([&] { return is_active(id); }, std::chrono::seconds(30)));

  run("xdotool key ctrl+k");
  auto key = server->wait_for_report(
      [](const nlohmann::json& r) { return r.value("name", "") == "key" && r["value"]["key"] == "k"; },
      std::chrono::seconds(30));
  ASSERT_FALSE(key.is_null()) << "the page no longer gets its keys";
  EXPECT_EQ(key["value"]["ctrl"], true);
  EXPECT_TRUE(client->running());

  run("xdotool key ctrl+q");
  auto status = exit_status(*client);
  ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end the client";
  EXPECT_EQ(*status, 0);
}

// The name outlives a client that has just ended, until the bus daemon has read its closed
// connection: a launch at that moment must wait for it, not hand over to nobody.
TEST_F(InstanceTest, ALaunchRightAfterTheLastClientEndedBecomesTheApplication) {
  testsupport::Process holder({"/usr/bin/python3", TEST_SOURCE_DIR "/e2e/hold_name.py", kAppId, "5"});
  auto held = exit_status(holder);
  ASSERT_TRUE(held.has_value() && *held == 0) << holder.stderr_text();
  ASSERT_NE(name_owner_pid(), -1) << "the name is not held";

  start_client();
  EXPECT_TRUE(testsupport::wait_until([&] { return name_owner_pid() == client->pid(); }, std::chrono::seconds(30)))
      << "the client does not own the application's name; its owner is " << name_owner_pid();
  EXPECT_FALSE(wait_report("load").is_null());
  EXPECT_TRUE(client->running());
}

TEST_F(InstanceTest, WithoutASessionBusEveryLaunchRuns) {
  std::map<std::string, std::optional<std::string>> no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  start_client({}, no_bus);
  ASSERT_FALSE(wait_report("load").is_null());
  auto second = launch_client({}, no_bus);
  EXPECT_TRUE(testsupport::wait_until([&] { return loads(*server) == 2; }, std::chrono::seconds(60)))
      << "the second launch did not open its window: " << second->stderr_text();
  EXPECT_TRUE(client->running());
  EXPECT_TRUE(second->running());
  EXPECT_EQ(second->stderr_text().find("register"), std::string::npos) << second->stderr_text();
}

}  // namespace
}  // namespace e2e
