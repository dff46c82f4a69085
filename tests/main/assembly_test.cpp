// The client's real assembly, through the product's own executable: what it reports when the
// context thread cannot start and when the shell cannot build the application.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/process.hpp"
#include "support/sanitizers.hpp"

namespace {

using namespace std::chrono_literals;

using testsupport::Outcome;

// Runs the client without a display, so that a start that gets past the context ends at once,
// with its address space capped at `limit` bytes when one is given. One that does not end counts
// as one that said nothing.
Outcome run_client(std::uint64_t limit = 0) {
  std::vector<std::string> argv;
  if (limit) argv = {"/usr/bin/prlimit", "--as=" + std::to_string(limit), "--"};
  argv.push_back(TOLVIN_EXE);
  auto outcome = testsupport::run_to_end(argv, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, 120s);
  return outcome.ended ? outcome : Outcome{};
}

constexpr const char* kShellFailure =
    "error while running tolvin desktop: failed to initialise GTK: cannot open display\n";
constexpr const char* kThreadFailure = "unable to create thread with 8MiB stack: ";

TEST(Assembly, AShellThatCannotBuildTheApplicationIsAFatalReport) {
  Outcome o = run_client();
  EXPECT_EQ(o.status, 101) << o.err;
  EXPECT_EQ(o.err, kShellFailure);
}

// Under an address-space cap the client starts only from some cap up. Just below it the context
// is built out of memory; lower still, the cap leaves too little for the context thread's 8 MiB
// stack, which is the report under test. The lowest cap that starts is found by bisection, then
// lower caps are tried in steps of half the stack until the thread is refused.
TEST(Assembly, AContextThreadThatCannotStartIsAFatalReport) {
#if defined(TESTSUPPORT_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any cap would leave";
#endif
  constexpr std::uint64_t kMiB = 1 << 20;
  std::uint64_t fails = 16 * kMiB, starts = 8192 * kMiB;
  ASSERT_EQ(run_client(starts).err, kShellFailure) << "the client does not start with " << starts / kMiB << " MiB";
  while (starts - fails > kMiB) {
    std::uint64_t middle = fails + (starts - fails) / 2;
    (run_client(middle).err == kShellFailure ? starts : fails) = middle;
  }
  std::optional<Outcome> refused;
  for (std::uint64_t cap = starts - 4 * kMiB; !refused && cap > starts - 256 * kMiB; cap -= 4 * kMiB)
    if (Outcome o = run_client(cap); o.err.starts_with(kThreadFailure)) refused = o;
  ASSERT_TRUE(refused) << "no cap below " << starts / kMiB << " MiB refused the context thread";
  EXPECT_EQ(refused->status, 101);
  EXPECT_EQ(refused->err, std::string(kThreadFailure) + "Resource temporarily unavailable (os error 11)\n");
}

}  // namespace
