// The window, web-view and application queries from a real page, checked against what the X
// server and the window manager report for the same window.
#include <filesystem>
#include <fstream>
#include <regex>

#include "commands_fixture.hpp"
#include "shell/version.hpp"

namespace commands {
namespace {

// Adds nothing to CommandsTest; it only groups the tests that read the page's "queries" report.
class WindowQueriesTest : public CommandsTest {};

// Looks up one command's answer in the page's report: a missing key throws from at(), while a
// refused answer (ok false or absent) fails the test but still returns. The value defaults to JSON
// null when the answer carries none, so later comparisons report the mismatch instead of throwing.
nlohmann::json value_of(const nlohmann::json& results, const std::string& key) {
  const auto& r = results.at(key);
  EXPECT_TRUE(r.value("ok", false)) << key << ": " << r.dump();
  return r.value("value", nlohmann::json());
}

// Build the objects the answers are compared with; nlohmann::json compares objects by keys and
// values, so key order plays no part.
nlohmann::json size(int width, int height) { return {{"width", width}, {"height", height}}; }
nlohmann::json point(int x, int y) { return {{"x", x}, {"y", y}}; }

// The pointer is placed before the client starts, so cursor_position has a known spot to match;
// every other check compares the page's answer with the X geometry of the same window.
TEST_F(WindowQueriesTest, GeometryMatchesTheXWindow) {
  e2e::run("xdotool mousemove 321 234");
  start_client({"--server=" + local("/queries.html")});
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  XGeometry g = x_geometry(id);

  // The content area is the configured size, and what the page itself measures.
  auto inner = value_of(r, "inner_size");
  EXPECT_EQ(inner, size(1280, 820));
  // With a scale of 1 the page's own CSS measure and the content size in device pixels must agree.
  EXPECT_EQ(inner, size(r["page"]["w"], r["page"]["h"]));
  EXPECT_EQ(value_of(r, "scale_factor"), 1.0);

  // The window as seen: the X window without GTK's invisible margins (none without a compositor,
  // but they would be subtracted).
  auto outer = value_of(r, "outer_size");
  auto outer_at = value_of(r, "outer_position");
  // The margins are subtracted from the X window: a 1300x860 window at 10,20 without margins is
  // 1300x860 at 10,20, and with 5 pixels on every side it would be 1290x850 at 15,25.
  EXPECT_EQ(outer, size(g.width - g.left - g.right, g.height - g.top - g.bottom));
  EXPECT_EQ(outer_at, point(g.x + g.left, g.y + g.top));

  // The content sits inside the frame, with the same frame border on opposite sides (an
  // origin taken from the wrong widget shows up as a lopsided border).
  auto inner_at = value_of(r, "inner_position");
  // The four border widths come from the two rectangles: for an outer 1300x880 at 10,20 and an
  // inner 1280x820 at 20,50, left is 10, top 30, right 1300-1280-10 = 10 and bottom 880-820-30 =
  // 30.
  int left = inner_at["x"].get<int>() - outer_at["x"].get<int>();
  int top = inner_at["y"].get<int>() - outer_at["y"].get<int>();
  int right = outer["width"].get<int>() - inner["width"].get<int>() - left;
  int bottom = outer["height"].get<int>() - inner["height"].get<int>() - top;
  EXPECT_GE(left, 0);
  EXPECT_GE(top, 0);
  EXPECT_EQ(left, right);
  EXPECT_EQ(top, bottom);

  // This is the spot the pointer was moved to before the client started.
  EXPECT_EQ(value_of(r, "cursor_position"), point(321, 234));

  // One web view filling the window's client area.
  EXPECT_EQ(value_of(r, "get_all_webviews"), nlohmann::json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  // The web view's position is relative to the window's client area, so a single view that fills
  // it sits at 0,0 with the inner size.
  EXPECT_EQ(value_of(r, "webview_position"), point(0, 0));
  EXPECT_EQ(value_of(r, "webview_size"), inner);
}

// Same comparisons as the geometry test, but the client alone runs with GDK_SCALE=2, so each
// answer must be converted to device pixels.
TEST_F(WindowQueriesTest, ScaledDisplayAnswersInDevicePixels) {
  // Twice as many device pixels as logical ones: the X server and the page's devicePixelRatio see
  // device pixels, GTK lays out in logical ones.
  e2e::run("xdotool mousemove 321 235");
  start_client({"--server=" + local("/queries.html")}, {{"GDK_SCALE", "2"}});
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  XGeometry g = x_geometry(id);

  EXPECT_EQ(value_of(r, "scale_factor"), 2.0);
  // An ASSERT is used because every device-pixel check below depends on the page seeing a ratio of
  // 2.
  ASSERT_EQ(r["page"]["dpr"], 2);
  auto inner = value_of(r, "inner_size");
  // The page measures in CSS pixels, so a 640x410 page must give an inner size of 1280x820.
  EXPECT_EQ(inner, size(r["page"]["w"].get<int>() * 2, r["page"]["h"].get<int>() * 2));
  EXPECT_EQ(value_of(r, "webview_size"), inner);
  EXPECT_EQ(value_of(r, "outer_size"), size(g.width - g.left - g.right, g.height - g.top - g.bottom));
  EXPECT_EQ(value_of(r, "outer_position"), point(g.x + g.left, g.y + g.top));
  // 235 is odd, so halving to logical pixels and doubling back would give 234; the answer must
  // keep the exact device pixel.
  EXPECT_EQ(value_of(r, "cursor_position"), point(321, 235)) << "an odd device pixel is not rounded away";
  auto screen = value_of(r, "current_monitor");
  // The Xvfb screen keeps its 1920x1080 device size, while its scaleFactor now reports 2.
  EXPECT_EQ(screen["size"], size(1920, 1080));
  EXPECT_EQ(screen["scaleFactor"], 2.0);
  EXPECT_EQ(value_of(r, "monitor_inside"), screen) << "points are in device pixels too";
}

TEST_F(WindowQueriesTest, StateTitleThemeAndMonitors) {
  start_client({"--server=" + local("/queries.html")});
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  std::string id = window_id();
  ASSERT_FALSE(id.empty());

  // Each pair is an answer key and the boolean that a freshly started, focused window must give;
  // the loop tags each failure with its key.
  const std::vector<std::pair<std::string, bool>> flags = {
      {"is_always_on_top", false}, {"is_closable", true},    {"is_decorated", true},   {"is_enabled", true},
      {"is_focused", true},        {"is_fullscreen", false}, {"is_maximizable", true}, {"is_maximized", false},
      {"is_minimizable", true},    {"is_minimized", false},  {"is_resizable", true},   {"is_visible", true},
  };
  for (const auto& [key, want] : flags) EXPECT_EQ(value_of(r, key), want) << key;

  EXPECT_EQ(value_of(r, "title"), "Pellox");
  // The title is also read from the X server's _NET_WM_NAME, which xprop prints in quotes, so the
  // window manager must see the same name.
  EXPECT_NE(e2e::run("xprop -id " + id + " _NET_WM_NAME").find("\"Pellox\""), std::string::npos);
  EXPECT_EQ(value_of(r, "title_by_label"), "Pellox") << "the caller's own label names the caller";
  EXPECT_EQ(value_of(r, "title_null_label"), "Pellox") << "a null label means the caller";
  EXPECT_EQ(value_of(r, "theme"), "light");
  // These answers must be ok with a null value, because value_of also fails the test on a refusal.
  EXPECT_EQ(value_of(r, "activity_name"), nullptr);
  EXPECT_EQ(value_of(r, "scene_identifier"), nullptr);
  EXPECT_EQ(value_of(r, "get_all_windows"), nlohmann::json::array({"main"}));

  // Xvfb's one screen; the window manager announces its work area.
  auto monitors = value_of(r, "available_monitors");
  // An ASSERT, because monitors[0] is indexed next.
  ASSERT_EQ(monitors.size(), 1u) << monitors.dump();
  auto screen = monitors[0];
  EXPECT_TRUE(screen["name"].is_string()) << screen.dump();
  EXPECT_EQ(screen["size"], size(1920, 1080));
  EXPECT_EQ(screen["position"], point(0, 0));
  EXPECT_EQ(screen["scaleFactor"], 1.0);
  std::smatch m;
  std::string area = e2e::run("xprop -root _NET_WORKAREA");
  // xprop prints the work area as numbers after "="; only the first four are read, as x, y, width
  // and height, so "= 0, 0, 1920, 1080" gives position 0,0 and size 1920x1080.
  ASSERT_TRUE(std::regex_search(area, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) << area;
  EXPECT_EQ(screen["workArea"], nlohmann::json({{"position", point(std::stoi(m[1]), std::stoi(m[2]))},
                                                {"size", size(std::stoi(m[3]), std::stoi(m[4]))}}));
  EXPECT_EQ(value_of(r, "current_monitor"), screen);
  EXPECT_EQ(value_of(r, "primary_monitor"), screen);
  // monitor_inside, current_monitor and primary_monitor must all return the same object as the
  // single entry of available_monitors.
  EXPECT_EQ(value_of(r, "monitor_inside"), screen) << "the last pixel of the screen";
  // A point one past the right edge, such as x 1920 on a screen 1920 wide, lies on no monitor, so
  // the answer is null.
  EXPECT_EQ(value_of(r, "monitor_outside"), nullptr) << "one past the right edge";
  EXPECT_EQ(value_of(r, "monitor_negative"), nullptr);
}

// One theme setup: lines for settings.ini, an optional GTK_THEME and the theme the page must then
// report.
struct ThemeCase {
  // Also used as the suffix of the test name and as the case's printed form.
  std::string name;
  std::string settings;   // lines of gtk-3.0/settings.ini
  std::string gtk_theme;  // GTK_THEME, empty: unset
  // The theme answer the page must give, "light" or "dark".
  std::string want;
};

// gtest prints a failing parameter through this overload, so a failure shows the case name and not
// a byte dump of the struct.
void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }

class ThemeTest : public CommandsTest, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(ThemeTest, ThemeFollowsWhatGtkApplies) {
  const ThemeCase& c = GetParam();
  // XDG_CONFIG_HOME is pointed at this directory below, so GTK reads the settings.ini written
  // here.
  std::string config = served_dir() + "/xdg-config";
  std::filesystem::create_directories(config + "/gtk-3.0");
  // The temporary ofstream is flushed and closed at the end of this statement, before the client
  // starts.
  std::ofstream(config + "/gtk-3.0/settings.ini") << "[Settings]\n" << c.settings << "\n";
  std::map<std::string, std::optional<std::string>> env{{"XDG_CONFIG_HOME", config}};
  // An empty gtk_theme becomes nullopt, which leaves the variable unset for the client instead of
  // setting it to empty text.
  env["GTK_THEME"] = c.gtk_theme.empty() ? std::nullopt : std::optional<std::string>(c.gtk_theme);
  start_client({"--server=" + local("/queries.html")}, env);
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(value_of(r, "theme"), c.want);
}

// Each case takes a different route to a dark theme; the lambda turns the case name into the test
// name.
INSTANTIATE_TEST_SUITE_P(Settings, ThemeTest,
                         ::testing::Values(ThemeCase{"PreferDark", "gtk-application-prefer-dark-theme=1", "", "dark"},
                                           ThemeCase{"DarkThemeName", "gtk-theme-name=Adwaita-dark", "", "dark"},
                                           ThemeCase{"GtkThemeVariant", "", "Adwaita:dark", "dark"},
                                           // GTK_THEME replaces the settings' theme, dark preference included.
                                           ThemeCase{"GtkThemeOverridesSettings", "gtk-application-prefer-dark-theme=1",
                                                     "Adwaita", "light"}),
                         [](const auto& info) { return info.param.name; });

// The answers must match values fixed by the test configuration and by the shell's version header.
TEST_F(WindowQueriesTest, ApplicationAnswers) {
  start_client({"--server=" + local("/queries.html")});
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(value_of(r, "app_name"), "Pellox Zarn");
  EXPECT_EQ(value_of(r, "app_version"), "2.3.2");
  EXPECT_EQ(value_of(r, "app_identifier"), "example.tolvin.test");
  // The expected value is the shell's compiled constant, so this check stays right when that
  // version changes.
  EXPECT_EQ(value_of(r, "app_toolkit_version"), std::string(shell::kShellVersion));
  EXPECT_EQ(value_of(r, "app_multiple_windows"), true);
  EXPECT_EQ(value_of(r, "app_bundle_type"), nullptr) << "a build tree is no unpacked release";
  // Registering or removing a listener answers ok with a null value.
  EXPECT_EQ(value_of(r, "app_register_listener"), nullptr);
  EXPECT_EQ(value_of(r, "app_remove_listener"), nullptr);
}

// The client run from a copy laid out as the release archive unpacks: <prefix>/bin/<program>,
// with the desktop entry under <prefix>/share/applications when `entry` names one.
class BundleTest : public CommandsTest {
 protected:
  // Builds prefix/bin and prefix/share/applications and writes a desktop entry only when `entry`
  // is not empty. It then starts the client directly instead of through start_client, so the
  // program runs from the bin folder of that tree.
  void start_installed(const std::string& entry) {
    namespace fs = std::filesystem;
    fs::path prefix = fs::path(served_dir()) / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "applications");
    if (!entry.empty()) std::ofstream(prefix / "share" / "applications" / entry) << "[Desktop Entry]\n";
    fs::path program = prefix / "bin" / "tolvin-desktop";
    std::error_code linked;
    // The error_code overload reports a failed link without throwing, for example across file
    // systems; the file is then copied, and copy_file throws if that fails too.
    fs::create_hard_link(CLIENT_EXE, program, linked);
    if (linked) fs::copy_file(CLIENT_EXE, program);
    // The client gets its own environment: the test frontend, the server's first origin as the
    // remote origin, and TOLVIN_URL removed.
    client = std::make_unique<testsupport::Process>(
        std::vector<std::string>{program.string(), "--server=" + local("/queries.html")},
        std::map<std::string, std::optional<std::string>>{{"TOLVIN_TEST_FRONTEND_URL", local("/")},
                                                          {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
                                                          {"TOLVIN_URL", std::nullopt}});
  }
};

// The desktop entry is named after the application identifier, example.tolvin.test.
TEST_F(BundleTest, UnpackedReleaseTreeIsATgzBundle) {
  start_installed("example.tolvin.test.desktop");
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(value_of(r, "app_bundle_type"), "tgz");
}

// The same tree with a desktop entry under another name must not count as a bundle.
TEST_F(BundleTest, ABinFolderWithoutTheApplicationsEntryIsNoBundle) {
  start_installed("another.app.desktop");
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(value_of(r, "app_bundle_type"), nullptr);
}

// Each refused call maps to words its error must contain, typically the argument in backticks, the
// command and what was wrong with it.
TEST_F(WindowQueriesTest, BadCallsAreRefusedWithTheReason) {
  start_client({"--server=" + local("/queries.html")});
  auto r = wait_report("queries");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  const std::vector<std::pair<std::string, std::vector<std::string>>> refusals = {
      {"other_label", {"no window", "\"settings\""}},
      {"numeric_label", {"`label`", "is_visible"}},
      {"webview_other_label", {"no window", "\"nowhere\""}},
      {"fullscreen_no_value", {"`value`", "set_fullscreen", "missing"}},
      {"fullscreen_string", {"`value`", "set_fullscreen", "boolean", "string"}},
      {"monitor_no_y", {"`y`", "monitor_from_point", "missing"}},
      {"monitor_string_x", {"`x`", "monitor_from_point", "number"}},
      {"register_no_event", {"`event`", "register_listener", "missing"}},
      {"drag_without_press", {"no mouse button"}},
      {"image_new", {"0x0", "out of bounds"}},
      {"resources_close", {"rid 1", "no resource"}},
      {"menu_new", {"`kind`", "plugin:menu|new", "missing"}},
      {"tray_new", {"`icon`", "plugin:tray|new", "image rid"}},
      // Never granted.
      {"window_set_title", {"plugin:window|set_title", "not allowed"}},
      {"app_exit", {"plugin:app|exit", "not allowed"}},
  };
  for (const auto& [key, words] : refusals) {
    const auto& got = r.at(key);
    // An ASSERT, so the first call that was answered stops the test before its missing error is
    // searched.
    ASSERT_FALSE(got.value("ok", true)) << key << " was answered: " << got.dump();
    // A missing error text becomes empty, so every expected word then fails to match and is
    // reported.
    std::string error = got.value("error", "");
    for (const auto& word : words) EXPECT_NE(error.find(word), std::string::npos) << key << ": " << error;
  }
  // The client is still there and still answers.
  EXPECT_TRUE(client->running());
}

}  // namespace
}  // namespace commands
