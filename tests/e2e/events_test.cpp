// Events from the client to the page: head poses emitted off the main thread, and the mute
// shortcut pressed on a real X server.
#include <cmath>
#include <sstream>
#include <thread>

#include "client_fixture.hpp"

namespace e2e {
namespace {

class EventsTest : public ClientTest {};

TEST_F(EventsTest, HeadPosesReachTheListeningPageInOrderExactlyOnce) {
  constexpr int kPoses = 300;
  std::ostringstream samples;
  samples << "0.5,-0.25,0.125,812.75|nan,1,2,3|error|empty";
  for (int i = 4; i < kPoses + 2; ++i) samples << "|0.1,0.2,0.3," << i;
  // Hardware simulation: headphones present and authorised; every start delivers the list at once.
  start_client({"--server=" + local("/events.html?poses=" + std::to_string(kPoses))},
               {{"TOLVIN_SIM_MOTION", "available=1;auth=3;rate=0;samples=" + samples.str()}});
  auto start = wait_report("start");
  ASSERT_FALSE(start.is_null());
  EXPECT_EQ(start["value"], "available") << start.dump();
  auto poses = wait_report("poses");
  ASSERT_TRUE(poses.is_array()) << "the poses never all arrived";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(poses.size(), size_t(kPoses)) << "the samples with an error or without data must not arrive";
  EXPECT_EQ(poses[0], R"({"yaw":0.5,"pitch":-0.25,"roll":0.125,"timestamp":812.75})");
  EXPECT_EQ(poses[1], R"({"yaw":null,"pitch":1,"roll":2,"timestamp":3})");
  for (int i = 2; i < kPoses; ++i) {
    auto pose = nlohmann::json::parse(poses[i].get<std::string>());
    ASSERT_EQ(pose["timestamp"].get<double>(), i + 2) << "out of order at " << i;
  }
}

TEST_F(EventsTest, OneMuteTogglePerKeystrokeAlsoWithNumLock) {
  start_client({"--server=" + local("/events.html")});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());

  run("xdotool key ctrl+shift+m");
  auto first = wait_report("mute");
  ASSERT_FALSE(first.is_null()) << "the shortcut did not reach the page";
  EXPECT_TRUE(first["payload"].is_null());

  run("xdotool key Num_Lock");
  run("xdotool key ctrl+shift+m");
  ASSERT_FALSE(
      server
          ->wait_for_report(
              [](const nlohmann::json& r) { return r.value("name", "") == "mute" && r["value"]["count"] == 2; },
              std::chrono::seconds(30))
          .is_null())
      << "the shortcut with Num Lock on did not reach the page";
  run("xdotool key Num_Lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  int mutes = 0;
  for (auto& r : server->reports())
    if (r.value("name", "") == "mute") ++mutes;
  EXPECT_EQ(mutes, 2) << "each keystroke toggles once, press and release together";
}

TEST_F(EventsTest, WithTheMuteShortcutHeldByAnotherProgramEverythingElseWorks) {
  // Another X client holds Ctrl+Shift+M (ControlMask | ShiftMask) before the client starts.
  testsupport::Process grabber({"/bin/sh", "-c", "(echo 'grab m 5'; sleep 120) | " X_GRAB_HELPER});
  ASSERT_TRUE(testsupport::wait_until([&] { return !grabber.stdout_text().empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(grabber.stdout_text(), "ok\n");

  start_client({"--server=" + local("/events.html")});
  ASSERT_FALSE(wait_report("ready").is_null()) << "the page's commands must work without the shortcut";
  ASSERT_FALSE(window_id().empty());
  run("xdotool key ctrl+shift+m");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (auto& r : server->reports()) EXPECT_NE(r.value("name", ""), "mute") << "the other program holds the keys";
  EXPECT_TRUE(client->running());
}

TEST_F(EventsTest, WithoutATrayHostClosingMinimizesTheWindow) {
  // This desktop has neither a StatusNotifier watcher nor an XEmbed tray: a hidden window could
  // never be shown again.
  start_client({"--server=" + local("/events.html")});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  request_close(id);
  EXPECT_TRUE(testsupport::wait_until([&] { return icccm_state(id) == "Iconic"; }, std::chrono::seconds(30)))
      << "the window is " << icccm_state(id) << " after a close request";
  EXPECT_TRUE(listed_by_window_manager(id)) << "the window manager no longer offers the window";
  EXPECT_TRUE(client->running()) << "closing the window must not end the client";
  // The page lives on: the shortcut still reaches it.
  run("xdotool key ctrl+shift+m");
  EXPECT_FALSE(wait_report("mute").is_null());
}

}  // namespace
}  // namespace e2e
