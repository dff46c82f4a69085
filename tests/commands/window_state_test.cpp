// Commands that change the window, checked in what the window manager shows: full screen and
// maximized state in _NET_WM_STATE, the web inspector as a window of its own, and moving the
// window by a drag region of the page.
#include "commands_fixture.hpp"

namespace commands {
namespace {

using namespace std::chrono_literals;

// Adds a poll on _NET_WM_STATE, since the window manager applies state changes after the command
// has answered.
class WindowStateTest : public CommandsTest {
 protected:
  // Waits until _NET_WM_STATE holds (or lacks) every one of `atoms`.
  bool state_becomes(const std::string& id, const std::vector<std::string>& atoms, bool present) {
    // Polls for up to 30 seconds and passes only when each atom's presence equals `present`, so
    // both maximize atoms must be set, or both cleared.
    return testsupport::wait_until(
        [&] {
          std::string state = wm_state(id);
          for (const auto& atom : atoms)
            if ((state.find(atom) != std::string::npos) != present) return false;
          return true;
        },
        30s);
  }
};

// Builds the {width, height} object that reported sizes are compared with.
nlohmann::json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Each step's report holds the setter's answer under "set" and the matching query under "is", and
// both must be ok. An ASSERT inside a void helper returns only from the helper, so the caller goes
// on after a null report.
void expect_answered(const nlohmann::json& report, const char* what) {
  ASSERT_FALSE(report.is_null()) << what << ": the page never reported";
  EXPECT_TRUE(report["set"].value("ok", false)) << what << ": " << report["set"].dump();
  EXPECT_TRUE(report["is"].value("ok", false)) << what << ": " << report["is"].dump();
}

TEST_F(WindowStateTest, FullScreenAndMaximizeReachTheWindowManager) {
  const std::vector<std::string> fullscreen = {"_NET_WM_STATE_FULLSCREEN"};
  const std::vector<std::string> maximized = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
  start_client({"--server=" + local("/window-state.html")});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // Confirms the new window is not full screen, so that the later "set" is a real change.
  ASSERT_TRUE(state_becomes(id, fullscreen, false));

  go(1);
  auto on = wait_report("fullscreen");
  expect_answered(on, "set_fullscreen true");
  EXPECT_EQ(on["is"]["value"], true);
  EXPECT_TRUE(state_becomes(id, fullscreen, true)) << wm_state(id);
  // The page gets the whole screen, frame and all.
  EXPECT_EQ(on["inner"], size(1920, 1080));
  EXPECT_EQ(on["outer"], size(1920, 1080));

  go(2);
  auto off = wait_report("windowed");
  expect_answered(off, "set_fullscreen false");
  EXPECT_EQ(off["is"]["value"], false);
  EXPECT_TRUE(state_becomes(id, fullscreen, false)) << wm_state(id);
  // Leaving full screen must restore the configured content size.
  EXPECT_EQ(off["inner"], size(1280, 820));

  go(3);
  auto max = wait_report("maximized");
  expect_answered(max, "toggle_maximize");
  EXPECT_EQ(max["is"]["value"], true);
  EXPECT_TRUE(state_becomes(id, maximized, true)) << wm_state(id);
  XGeometry g = x_geometry(id);
  // Same margin rule as in the geometry test: the X window minus GTK's invisible margins.
  EXPECT_EQ(max["outer"], size(g.width - g.left - g.right, g.height - g.top - g.bottom));
  // Only growth is checked, because the exact maximized size depends on the work area.
  EXPECT_GT(max["inner"]["width"].get<int>(), 1280);

  go(4);
  auto restored = wait_report("restored");
  expect_answered(restored, "toggle_maximize again");
  EXPECT_EQ(restored["is"]["value"], false);
  EXPECT_TRUE(state_becomes(id, maximized, false)) << wm_state(id);
  EXPECT_EQ(restored["inner"], size(1280, 820));
}

TEST_F(WindowStateTest, TogglesInQuickSuccessionEachFlipWhatThePreviousAskedFor) {
  constexpr int kRounds = 8;
  // The number of rounds reaches the page through the query string.
  start_client({"--server=" + local("/maximize.html?rounds=" + std::to_string(kRounds))});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    go(round);
    // Each round gets a 90-second wait.
    auto seen = wait_report("round-" + std::to_string(round), std::chrono::seconds(90));
    ASSERT_FALSE(seen.is_null()) << "the page never finished the round";
    for (const auto& answer : seen["answers"]) EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    ASSERT_EQ(seen["fullscreen"]["value"], true) << seen.dump();
    // A false here means the second of two quick toggles undid the first instead of asking for the
    // same state again.
    ASSERT_EQ(seen["afterPair"]["value"], false) << "the second toggle asked for the same state as the first";
    EXPECT_EQ(seen["maximized"]["value"], true) << seen.dump();
    ASSERT_EQ(seen["restored"]["value"], false) << seen.dump();
  }
  // Every round ends restored, so after the loop neither maximize atom may remain.
  EXPECT_TRUE(state_becomes(id, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, false))
      << wm_state(id);
}

TEST_F(WindowStateTest, WithDeveloperToolsTheToggleOpensAndClosesTheInspector) {
  // The window's settings leave developer extras off; the toggle itself must turn them on.
  client_program = CLIENT_DEVTOOLS_EXE;
  start_client({"--server=" + local("/devtools.html?patience=60000")});
  ASSERT_FALSE(wait_report("ready").is_null());

  // The inspector docks inside the window, below the page, which gives up room to it.
  go(1);
  auto open = wait_report("devtools-open", 90s);
  ASSERT_FALSE(open.is_null());
  EXPECT_TRUE(open["answer"].value("ok", false)) << open.dump();
  // A docked inspector leaves the width at 1280 and takes height from the page.
  EXPECT_EQ(open["page"]["w"], 1280);
  EXPECT_LT(open["page"]["h"].get<int>(), 820) << "no inspector beside the page";

  go(2);
  auto closed = wait_report("devtools-closed", 90s);
  ASSERT_FALSE(closed.is_null());
  EXPECT_TRUE(closed["answer"].value("ok", false)) << closed.dump();
  // Closing the inspector must give the page back its full 1280x820.
  EXPECT_EQ(closed["page"], nlohmann::json({{"w", 1280}, {"h", 820}})) << "the inspector stays";
}

TEST_F(WindowStateTest, WithoutDeveloperToolsTheToggleAnswersNullAndChangesNothing) {
  start_client({"--server=" + local("/devtools.html")});
  ASSERT_FALSE(wait_report("ready").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // Lists the X windows of the client's process, sorted so that the lists before and after compare
  // as text; xdotool's errors are discarded.
  auto windows_before = e2e::run("xdotool search --pid " + std::to_string(client->pid()) + " 2>/dev/null | sort");

  for (int n = 1; n <= 2; ++n) {
    go(n);
    auto seen = wait_report(n == 1 ? "devtools-open" : "devtools-closed");
    ASSERT_FALSE(seen.is_null());
    // ok true with a null value means the toggle was accepted and did nothing.
    EXPECT_EQ(seen["answer"], nlohmann::json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(seen["page"], nlohmann::json({{"w", 1280}, {"h", 820}})) << "an inspector took room from the page";
  }
  EXPECT_EQ(e2e::run("xdotool search --pid " + std::to_string(client->pid()) + " 2>/dev/null | sort"), windows_before)
      << "an inspector window appeared";
}

TEST_F(WindowStateTest, DragRegionMovesTheWindowAndDoubleClickMaximizes) {
  start_client({"--server=" + local("/drag.html")});
  auto ready = wait_report("ready");
  ASSERT_FALSE(ready.is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  XGeometry before = x_geometry(id);

  // Press on the page's drag strip and pull; the window manager moves the window with the pointer.
  int x = ready["inner"]["x"].get<int>() + 300, y = ready["inner"]["y"].get<int>() + 20;
  e2e::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  // The page asks for the move when it sees the press; the window manager holds the keyboard
  // while it moves a window.
  EXPECT_TRUE(testsupport::wait_until([] { return e2e::run("echo keyboard | " X_GRAB_HELPER) == "held\n"; }, 30s))
      << "the window manager never began the move";
  // Ten steps of 15,10 move the pointer 150,100 in total, which is the displacement the window
  // must show.
  for (int i = 1; i <= 10; ++i)
    e2e::run("xdotool mousemove " + std::to_string(x + 15 * i) + " " + std::to_string(y + 10 * i) + " sleep 0.03");
  e2e::run("xdotool sleep 0.2 mouseup 1");
  XGeometry after;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        after = x_geometry(id);
        return after.x == before.x + 150 && after.y == before.y + 100;
      },
      30s))
      << "the window went from " << before.x << "," << before.y << " to " << after.x << "," << after.y;

  go(1);
  auto moved = wait_report("moved");
  ASSERT_FALSE(moved.is_null());
  // The outer position follows the same rule as the X geometry: origin plus the left and top
  // margins.
  EXPECT_EQ(moved["outer"], nlohmann::json({{"x", after.x + after.left}, {"y", after.y + after.top}}));
  EXPECT_EQ(moved["inner"]["x"].get<int>() - ready["inner"]["x"].get<int>(), 150);
  EXPECT_EQ(moved["inner"]["y"].get<int>() - ready["inner"]["y"].get<int>(), 100);

  // A double click on the strip maximizes.
  x = moved["inner"]["x"].get<int>() + 300;
  y = moved["inner"]["y"].get<int>() + 20;
  // Two clicks 80 ms apart, after a 0.3-second pause at the new spot.
  e2e::run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
           " sleep 0.3 click --repeat 2 --delay 80 1");
  go(2);
  auto maximized = wait_report("double-clicked");
  ASSERT_FALSE(maximized.is_null());
  EXPECT_EQ(maximized["maximized"]["value"], true) << maximized.dump();
  EXPECT_TRUE(state_becomes(id, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, true))
      << wm_state(id);
}

}  // namespace
}  // namespace commands
