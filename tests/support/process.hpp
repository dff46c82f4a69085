// Child processes for tests: started with arguments and environment, output captured to files,
// waited for with a timeout, and killed by pid when the test ends, pass or fail.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"  // the folder that holds the output

namespace testsupport {

// Environment changes for a child: a value of nullopt unsets the variable.
using Environment = std::map<std::string, std::optional<std::string>>;

class Process {
 public:
  // Starts `argv` with the current environment changed by `env`.
  Process(std::vector<std::string> argv, Environment env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the exit; the wait status, or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void kill();
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  TempDir dir_{"testproc"};
};

// What a program run to its end left behind.
struct Outcome {
  bool ended = false;  // false: still running at the deadline, and killed then
  int status = -1;     // its exit status; -1 unless it exited by itself
  std::string out;
  std::string err;
};

// Runs `argv` as Process does and waits for its end, killing it once `timeout` has passed. Whether
// it ended is the caller's to check.
Outcome run_to_end(std::vector<std::string> argv, Environment env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a shell command line to its end; its standard output.
std::string run(const std::string& command);

// The first visible X window of the process `pid` as xdotool finds it (a decimal id), or empty
// while it has none.
std::string window_of(pid_t pid);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    struct timespec ts {
      0, 20'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return condition();
}

}  // namespace testsupport
