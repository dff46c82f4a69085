// The client driven from this folder's pages, with the X tools that tell what the desktop sees.
#pragma once

#include <string>

#include "client_fixture.hpp"

namespace commands {

// Serves a private copy of pages/, so that a test can pace a page: the page waits (steps.js)
// until the test has let it go on to a step.
class CommandsTest : public e2e::ClientTest {
 protected:
  CommandsTest();
  std::string pages_dir() const override { return served_; }

  // The private folder the pages are served from (a test may put files of its own there).
  const std::string& served_dir() const { return served_; }
  // Lets the page go on to step `n`.
  void go(int n);

 private:
  testsupport::TempDir pages_{"commands-pages"};
  std::string served_ = pages_.path();
};

struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;       // the X window, invisible frame margins included
  int left = 0, right = 0, top = 0, bottom = 0;  // _GTK_FRAME_EXTENTS
};

// What xwininfo and xprop report for the window `id`.
XGeometry x_geometry(const std::string& id);
// The atoms of _NET_WM_STATE, as xprop prints them.
std::string wm_state(const std::string& id);

}  // namespace commands
