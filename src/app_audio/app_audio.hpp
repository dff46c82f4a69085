// Application audio: the capture of the application's sound, run as a child process. No capture
// can run on this platform, so nothing ever records one here; the stop side is complete, so that
// whatever is recorded in CURRENT is ended and reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace tolvin_lib::app_audio {

// A file descriptor that closes itself. Move-only; an object moved from holds nothing.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// A child process and our ends of its standard streams.
struct Child {
  pid_t pid = -1;
  std::optional<int> exit_status;  // the wait status, once the child has been waited for
  std::optional<OwnedFd> stdin_fd;
  std::optional<OwnedFd> stdout_fd;
  std::optional<OwnedFd> stderr_fd;
};

// One running capture, owned by whoever holds it.
struct Capture {
  Child child;
  std::optional<OwnedFd> owned_fd;
};

// The current capture. The lock guards nothing but taking the capture in and out.
struct CurrentCapture {
  std::mutex lock;
  std::optional<Capture> capture;
};
extern CurrentCapture CURRENT;

// Grows by one on every stop (sequentially consistent increments), so that a capture start can
// tell whether a stop came after it.
extern std::atomic<std::size_t> GENERATION;

// Advances GENERATION, takes the recorded capture (if any) out of CURRENT, closes its owned_fd and
// hands its child to a new detached reaping thread. Failing to start that thread is fatal. Main
// thread and the async runtime, possibly at the same time.
void stop();

// The body of a reaping thread: polls `child` for its exit ten times, 100 ms apart; if it is still
// running after that, kills it with SIGKILL and waits for it. Then closes its standard input,
// output and error, in that order. Leaves the exit status in `child`. Touches no shared state.
void reap_capture_process(Child& child);

// On this platform: stops application audio and answers false; `app` and `window_id` are released
// unused. Runs on the async runtime.
bool app_audio_start(shell::AppHandle app, std::optional<std::string> window_id);

}  // namespace tolvin_lib::app_audio
