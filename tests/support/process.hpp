// Child processes for tests: started with arguments and environment, output captured to files,
// waited for with a timeout, and killed by pid when the test ends, pass or fail.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  // Starts `argv` with the current environment plus `env` (a value of nullopt unsets).
  Process(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {});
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
  std::string dir_;
};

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

std::string read_file(const std::string& path);

}  // namespace testsupport
