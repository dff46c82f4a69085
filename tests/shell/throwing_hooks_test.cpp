// Hooks that throw, in a shell application under the desktop: each throw is reported on standard
// error, the application runs on, its other hooks still see the event, and the page's calls are
// still answered. One failed callback must not end a client that lives in the tray all day.
#include <string>

#include "client_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class ThrowingHooksTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return SHELL_PAGES_DIR; }
  // Gives up early once the application has ended.
  bool wait_line(const std::string& line) {
    testsupport::wait_until(
        [&] { return client->stdout_text().find(line + "\n") != std::string::npos || !client->running(); }, 60s);
    return client->stdout_text().find(line + "\n") != std::string::npos;
  }
  // The answered pings so far.
  size_t pongs() {
    size_t n = 0;
    for (auto& r : server->reports())
      if (r.value("name", "") == "ping" && r["value"]["answer"]["value"] == "pong") ++n;
    return n;
  }
  bool more_pongs_than(size_t before) {
    testsupport::wait_until([&] { return pongs() > before || !client->running(); }, 60s);
    return pongs() > before;
  }
};

TEST_F(ThrowingHooksTest, TheApplicationRunsOnAndAnswersAfterEachHookThrows) {
  client = std::make_unique<testsupport::Process>(
      std::vector<std::string>{THROWING_HOOKS_PROBE},
      std::map<std::string, std::optional<std::string>>{{"TOLVIN_TEST_FRONTEND_URL", local("/")},
                                                        {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
                                                        {"PROBE_PAGE", local("/hooks.html")}});
  for (const char* line : {"page load hook throws: started", "page load hook throws: finished", "command throws"})
    ASSERT_TRUE(wait_line(line)) << line;
  ASSERT_TRUE(more_pongs_than(0)) << "the page's calls were not answered after the hooks threw";

  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  size_t before = pongs();
  e2e::request_close(id);
  EXPECT_TRUE(wait_line("window event hook throws: close requested"));
  EXPECT_TRUE(wait_line("second window event hook: close requested"))
      << "a hook that throws kept the next from its event";
  EXPECT_TRUE(more_pongs_than(before)) << "the calls were not answered after the window-event hook threw";
  EXPECT_TRUE(client->running());

  std::string err = client->stderr_text();
  for (const char* report :
       {"page load hook failed: a page-load hook that throws",
        "window event hook failed: a window-event hook that throws", "a page's command failed: a command that throws"})
    EXPECT_NE(err.find(report), std::string::npos) << report << " not in:\n" << err;
  // A command that throws leaves its call unanswered.
  EXPECT_TRUE(wait_report("thrown", 1s).is_null());
}

}  // namespace
