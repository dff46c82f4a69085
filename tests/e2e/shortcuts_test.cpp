// The page's own global shortcuts on a real X server: pressed and released come back to the page,
// and combinations already taken are refused.
#include <thread>

#include "client_fixture.hpp"

namespace e2e {
namespace {

// Reads the page's reports from the loopback server by name; each call filters all reports afresh,
// so results grow as the page sends more.
class ShortcutsTest : public ClientTest {
 protected:
  // The value of every report named `name`, in the order the server holds them; empty when none
  // has come.
  std::vector<nlohmann::json> named(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& r : server->reports())
      if (r.value("name", "") == name) out.push_back(r["value"]);
    return out;
  }
};

TEST_F(ShortcutsTest, RegisteredShortcutsReportPressAndReleaseToThePage) {
  start_client({"--server=" + local("/shortcuts.html")});
  auto results = wait_report("results");
  ASSERT_FALSE(results.is_null());
  EXPECT_TRUE(results["register"]["ok"].get<bool>()) << results.dump();
  EXPECT_EQ(results["registeredAfter"]["value"], true);
  EXPECT_EQ(results["notRegistered"]["value"], false);
  // Every listed case must have been refused by the page; only badType's error is checked for its
  // wording.
  for (std::string refused : {"clientsOwn", "twice", "bad", "badType", "all"})
    EXPECT_FALSE(results[refused]["ok"].get<bool>()) << refused << ": " << results[refused].dump();
  EXPECT_NE(results["badType"]["error"].get<std::string>().find("shortcuts"), std::string::npos);

  run("xdotool key alt+F9");
  // One keystroke gives two reports, pressed then released, so waiting for two covers both.
  EXPECT_TRUE(testsupport::wait_until([&] { return named("pressed").size() >= 2; }, std::chrono::seconds(30)));
  auto presses = named("pressed");
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0], (nlohmann::json{{"shortcut", "Alt+F9"}, {"state", "Pressed"}}));
  EXPECT_EQ(presses[1], (nlohmann::json{{"shortcut", "Alt+F9"}, {"state", "Released"}}));

  // The client's own mute shortcut stays the client's.
  EXPECT_TRUE(named("stolen").empty());

  std::string id = window_id();
  // The click makes the page unregister its shortcut, so the next alt+F9 must leave the count at
  // two.
  run("xdotool mousemove --window " + id + " 100 100 click 1");
  ASSERT_TRUE(testsupport::wait_until([&] { return !named("unregistered").empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(named("unregistered")[0]["ok"].get<bool>()) << named("unregistered")[0].dump();
  run("xdotool key alt+F9");
  // Nothing arrives to wait on, so a fixed pause gives a stray press time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(named("pressed").size(), 2u) << "an unregistered shortcut still reaches the page";
}

}  // namespace
}  // namespace e2e
