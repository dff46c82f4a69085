// The real client under an address-space limit: wherever memory runs out while it assembles its
// context, it ends with the one-line report and an abort, never a crash of another kind. Without a
// display, a client that got through the context stops at the next step with its "error while
// running" report, so each run is short.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/sanitizers.hpp"

namespace {

using namespace std::chrono_literals;

enum class Outcome {
  before_main,     // the loader or a library's constructor gave out: nothing of the client ran
  thread_refused,  // "unable to create thread with 8MiB stack: ..." and status 101
  memory_report,   // "memory allocation of N bytes failed" and SIGABRT
  started,         // past the context: the shell's failure to open a display, status 101
  other,
};

const char* name(Outcome o) {
  switch (o) {
    case Outcome::before_main: return "before main";
    case Outcome::thread_refused: return "thread refused";
    case Outcome::memory_report: return "memory report";
    case Outcome::started: return "started";
    case Outcome::other: return "other";
  }
  return "?";
}

struct Attempt {
  Outcome outcome = Outcome::other;
  std::string what;  // status and standard error, for messages
};

Attempt run_with_limit(size_t kib) {
  testsupport::Process client(
      {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024), "--core=0", "--", CLIENT},
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"TOLVIN_URL", std::nullopt}});
  auto status = client.wait(120s);
  Attempt run;
  std::string err = client.stderr_text();
  if (!status) {
    run.what = "did not end";
    return run;
  }
  run.what = (WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                   : "status " + std::to_string(WEXITSTATUS(*status))) +
             ", stderr: " + err;
  static const std::regex report("memory allocation of [0-9]+ bytes failed\n");
  if (WIFSIGNALED(*status)) {
    if (WTERMSIG(*status) == SIGABRT && std::regex_match(err, report)) run.outcome = Outcome::memory_report;
    // A library constructor that cannot reserve its heap stops the process with a trap.
    else if (WTERMSIG(*status) == SIGILL && err.empty()) run.outcome = Outcome::before_main;
    return run;
  }
  int code = WEXITSTATUS(*status);
  if (code == 127 && err.find("error while loading shared libraries") != std::string::npos)
    run.outcome = Outcome::before_main;
  else if (code == 101 && err.starts_with("unable to create thread with 8MiB stack: "))
    run.outcome = Outcome::thread_refused;
  else if (code == 101 &&
           err.ends_with("error while running tolvin desktop: failed to initialise GTK: cannot open display\n"))
    run.outcome = Outcome::started;
  return run;
}

TEST(MemoryLimit, RunningOutWhileTheContextIsBuiltEndsWithTheReportAndAnAbort) {
#if defined(TESTSUPPORT_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here leaves";
#endif
  // The smallest limit that lets the client through, searched from one that stops it before main
  // to one that leaves plenty; the outcomes below that limit come in the order of start-up.
  size_t low = 64 * 1024, high = 4 * 1024 * 1024;
  Attempt plenty = run_with_limit(high);
  ASSERT_EQ(plenty.outcome, Outcome::started) << plenty.what;
  while (high - low > 256) {
    size_t mid = low + (high - low) / 2;
    Attempt run = run_with_limit(mid);
    ASSERT_NE(run.outcome, Outcome::other) << "at " << mid << " KiB: " << run.what;
    (run.outcome == Outcome::started ? high : low) = mid;
  }

  // Every limit in the stretch where the context is built, and somewhat below and above it. Which
  // allocation fails at a given limit varies from run to run (address-space layout), so the
  // stretch is swept densely rather than at a few chosen points: most densely its top, where the
  // URLs and patterns are parsed. Three clients run at a time.
  std::vector<size_t> limits;
  for (size_t kib = high - 12 * 1024; kib < high - 5 * 1024; kib += 512) limits.push_back(kib);
  for (size_t kib = high - 5 * 1024; kib <= high + 512; kib += 64) limits.push_back(kib);
  std::vector<Attempt> runs(limits.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      for (size_t at; (at = next++) < limits.size();) runs[at] = run_with_limit(limits[at]);
    });
  for (auto& worker : workers) worker.join();

  std::map<Outcome, int> seen;
  for (size_t i = 0; i < limits.size(); ++i) {
    const Attempt& run = runs[i];
    ++seen[run.outcome];
    EXPECT_TRUE(run.outcome == Outcome::memory_report || run.outcome == Outcome::started ||
                run.outcome == Outcome::thread_refused)
        << "at " << limits[i] << " KiB (" << name(run.outcome) << "): " << run.what;
  }
  std::string summary;
  for (auto& [outcome, count] : seen) summary += std::string(name(outcome)) + ": " + std::to_string(count) + "; ";
  // The sweep has to have crossed the stretch where memory runs out inside the client.
  EXPECT_GE(seen[Outcome::memory_report], 10) << summary;
  EXPECT_GE(seen[Outcome::started], 1) << summary;
}

}  // namespace
