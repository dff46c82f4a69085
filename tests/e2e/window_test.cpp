// The main window as the user meets it: size, minimum size, overlay title bar, the page it
// loads, and the injected scripts.
#include <regex>
#include <thread>

#include "client_fixture.hpp"

namespace e2e {
namespace {

// Frame extents in pixels for each side; all four stay zero when the property is absent or does
// not parse, so the border arithmetic then measures the whole X window.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Reads _GTK_FRAME_EXTENTS through xprop and takes the four numbers in GTK's order: left, right,
// top, bottom. If no "= a, b, c, d" is found, the zero extents are returned.
Extents frame_extents(const std::string& id) {
  // Client-side decorations: the X window includes the frame's shadow, announced here.
  std::string out = run("xprop -id " + id + " _GTK_FRAME_EXTENTS");
  std::smatch m;
  Extents e;
  if (std::regex_search(out, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
    e = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  return e;
}

// Parses xwininfo's Width and Height lines. If either is missing, std::stoi gets an empty submatch
// and throws, which fails the test rather than returning a made-up size.
std::pair<int, int> x_size(const std::string& id) {
  std::string out = run("xwininfo -id " + id);
  std::smatch w, h;
  std::regex_search(out, w, std::regex(R"(Width: (\d+))"));
  std::regex_search(out, h, std::regex(R"(Height: (\d+))"));
  return {std::stoi(w[1]), std::stoi(h[1])};
}

// Adds nothing to ClientTest. It only groups the window tests.
class WindowTest : public ClientTest {};

TEST_F(WindowTest, OpensOnTheFrontEndLocationWithItsSizeAndNoTitleStrip) {
  start_client();
  auto load = wait_report("load");
  ASSERT_FALSE(load.is_null()) << "the page never loaded";
  EXPECT_EQ(load["href"], local("/")) << "the window must load the front-end location itself, not index.html";
  EXPECT_EQ(load["w"], 1280);
  EXPECT_EQ(load["h"], 820);

  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  EXPECT_NE(run("xprop -id " + id + " _NET_WM_NAME").find("\"Pellox\""), std::string::npos)
      << "the task bar keeps the title";
  // The page fills the whole window: around it only the frame's resize border, the same on
  // every side, and no title strip.
  auto [w, h] = x_size(id);
  Extents e = frame_extents(id);
  // Example: an X window of 1330×880 with extents 20, 20, 15, 25 gives border_x = 1330−40−1280 =
  // 10 and border_y = 880−40−820 = 20. The 10-pixel difference would be a title strip.
  int border_x = w - e.left - e.right - 1280;
  int border_y = h - e.top - e.bottom - 820;
  EXPECT_EQ(border_x, border_y) << "a title strip takes " << border_y - border_x << " pixels";
  // The resize border may add at most 12 pixels over both vertical sides together.
  EXPECT_LE(border_y, 12);
  std::string active;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        // xdotool ends its output with a newline, so only the first line is compared. Focus can
        // come after the page loads, hence the retries for up to 30 seconds.
        active = run("xdotool getactivewindow");
        return active.substr(0, active.find('\n')) == id;
      },
      std::chrono::seconds(30)))
      << "the window is not focused at start: " << active;
}

TEST_F(WindowTest, ContentCannotShrinkBelowTheMinimum) {
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // Asks the window manager for a size below the minimum. The client must clamp it, so the page's
  // resize reports should settle at 940×600.
  run("xdotool windowsize " + id + " 300 200");
  auto smallest = server->wait_for_report(
      [](const nlohmann::json& r) {
        return r.value("name", "") == "resize" && r["value"]["w"] == 940 && r["value"]["h"] == 600;
      },
      std::chrono::seconds(30));
  EXPECT_FALSE(smallest.is_null()) << "the page never settled at the minimum size";
  // Checks every resize report, including any sent on the way to the minimum. No intermediate size
  // may dip below it either.
  for (auto& r : server->reports())
    if (r.value("name", "") == "resize") {
      EXPECT_GE(r["value"]["w"].get<int>(), 940) << r.dump();
      EXPECT_GE(r["value"]["h"].get<int>(), 600) << r.dump();
    }
}

TEST_F(WindowTest, InjectedScriptsRunInOrderBeforeThePageAndOnlyInTheTopFrame) {
  start_client();
  auto early = wait_report("early");
  ASSERT_FALSE(early.is_null());
  EXPECT_EQ(early["shell"], "object");
  // Exact list and order of the keys the early report saw on the injected object. Adding, removing
  // or reordering an entry there breaks this expectation.
  std::vector<std::string> keys = early["keys"];
  EXPECT_EQ(keys,
            (std::vector<std::string>{"invoke", "event", "window", "webview", "app", "path", "image", "menu", "tray",
                                      "Channel", "Resource", "globalShortcut", "notification", "shell", "updater"}));
  auto frame = wait_report("frame");
  ASSERT_FALSE(frame.is_null());
  // The frame report comes from a subframe, where the object must be absent because the scripts
  // are injected only into the top frame.
  EXPECT_EQ(frame["shell"], "undefined");
}

}  // namespace
}  // namespace e2e
