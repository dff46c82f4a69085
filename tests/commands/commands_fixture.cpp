/*
 * Fills in CommandsTest's construction and pacing, and reads what the X server reports about a
 * window. The constructor copies the page folder into the private served folder, and go(n) drops a
 * marker file there that the page waits for. x_geometry runs xwininfo and xprop and picks numbers
 * out of their printed text with regexes.
 */
#include "commands_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

namespace commands {

namespace fs = std::filesystem;

namespace {
// Converts the first capture group of the first match; a report without the line gives -1 instead
// of throwing, so a missing field shows up as a wrong number.
int match_int(const std::string& text, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stoi(m[1]);
}
}  // namespace

CommandsTest::CommandsTest() {
  fs::copy(COMMANDS_PAGES_DIR, served_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void CommandsTest::go(int n) { std::ofstream(fs::path(served_) / ("go-" + std::to_string(n))) << "go\n"; }

XGeometry x_geometry(const std::string& id) {
  XGeometry g;
  std::string info = e2e::run("xwininfo -id " + id);
  g.x = match_int(info, R"(Absolute upper-left X:\s+(-?\d+))");
  g.y = match_int(info, R"(Absolute upper-left Y:\s+(-?\d+))");
  g.width = match_int(info, R"(Width: (\d+))");
  g.height = match_int(info, R"(Height: (\d+))");
  std::string extents = e2e::run("xprop -id " + id + " _GTK_FRAME_EXTENTS");
  std::smatch m;
  // The four numbers come in the order left, right, top, bottom; when no "= " line appears, the
  // four margins keep their default of 0.
  if (std::regex_search(extents, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) {
    g.left = std::stoi(m[1]);
    g.right = std::stoi(m[2]);
    g.top = std::stoi(m[3]);
    g.bottom = std::stoi(m[4]);
  }
  return g;
}

std::string wm_state(const std::string& id) { return e2e::run("xprop -id " + id + " _NET_WM_STATE"); }

}  // namespace commands
