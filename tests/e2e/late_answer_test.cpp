// An asynchronous command answered after its page is gone: a real page calls the probe's command,
// the window and its web view are taken down while the call waits on the async pool, and the
// answer (or its absence) arrives only then. The shell must drop it without touching the freed
// view or request; the sanitizer builds run this to see any such touch, and the probe must live
// on to exit on its own.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The parameter is the probe's PROBE_CASE: how the window goes and how the answer comes.
class LateAnswerTest : public ClientTest, public testing::WithParamInterface<std::string> {
 protected:
  void start_probe() {
    client = std::make_unique<testsupport::Process>(
        std::vector<std::string>{LATE_ANSWER_PROBE},
        std::map<std::string, std::optional<std::string>>{{"TOLVIN_TEST_FRONTEND_URL", local("/")},
                                                          {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
                                                          {"PROBE_PAGE", local("/late.html")},
                                                          {"PROBE_CASE", GetParam()}});
  }
  // Waits for `line` on the probe's standard output, after the lines already seen.
  bool wait_line(const std::string& line, std::chrono::milliseconds timeout = 90s) {
    return testsupport::wait_until(
        [&] {
          size_t at = client->stdout_text().find(line + "\n", seen_);
          if (at == std::string::npos) return false;
          seen_ = at + line.size() + 1;
          return true;
        },
        timeout);
  }

 private:
  size_t seen_ = 0;
};

TEST_P(LateAnswerTest, AnswerAfterTheViewIsGoneIsDroppedAndTheClientLivesOn) {
  start_probe();
  ASSERT_TRUE(wait_line("called")) << "the page never called";
  // The order the probe keeps: the window's destroyed event, then the view's finalization (in
  // either order), and only then the answer.
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        std::string out = client->stdout_text();
        return out.find("window destroyed\n") != std::string::npos && out.find("view finalized\n") != std::string::npos;
      },
      90s))
      << "the window or its view was never taken down";
  ASSERT_TRUE(wait_line("gone before the answer")) << "the answer did not wait for the view to go";
  ASSERT_TRUE(wait_line("answered"));
  ASSERT_TRUE(wait_line("exiting")) << "the main loop did not run on after the answer";

  auto status = client->wait(60s);
  ASSERT_TRUE(status.has_value()) << "the probe did not exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  std::string err = client->stderr_text();
  for (const char* report : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "CRITICAL", "assertion"})
    EXPECT_EQ(err.find(report), std::string::npos) << report << " in:\n" << err;
  // The page was gone: its promise settled nowhere.
  EXPECT_TRUE(wait_report("settled", 1s).is_null());
}

INSTANTIATE_TEST_SUITE_P(Cases, LateAnswerTest,
                         testing::Values("pool-resolve", "main-resolve", "pool-reject", "pool-drop"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace e2e
