#include "app_audio/app_audio.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "shell/error.hpp"
#include "shell/thread.hpp"

namespace tolvin_lib::app_audio {

CurrentCapture CURRENT;
std::atomic<std::size_t> GENERATION{0};

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  // Errors of close are not actionable here: the descriptor is gone either way on Linux.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int kPolls = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// The stack size a thread gets when nobody chooses one (glibc derives it from RLIMIT_STACK).
std::size_t default_stack_size() noexcept {
  std::size_t size = 8u << 20;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Whether the child has exited, without blocking. A failed poll counts as "not yet".
bool try_wait(Child& child) noexcept {
  if (child.exit_status) return true;
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
    child.exit_status = status;
    return true;
  }
  return false;
}

void kill_and_wait(Child& child) noexcept {
  if (child.exit_status) return;  // already reaped: its pid may belong to someone else by now
  ::kill(child.pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == child.pid) child.exit_status = status;
}

}  // namespace

void reap_capture_process(Child& child) {
  bool exited = false;
  for (int poll = 0; poll < kPolls && !exited; ++poll) {
    exited = try_wait(child);
    if (!exited) std::this_thread::sleep_for(kPollInterval);
  }
  if (!exited) kill_and_wait(child);
  child.stdin_fd.reset();
  child.stdout_fd.reset();
  child.stderr_fd.reset();
}

void stop() {
  GENERATION.fetch_add(1, std::memory_order_seq_cst);
  std::optional<Capture> capture;
  {
    std::lock_guard guard(CURRENT.lock);
    capture = std::exchange(CURRENT.capture, std::nullopt);
  }
  if (!capture) return;
  capture->owned_fd.reset();
  // A shared_ptr, because the thread's body must be copyable while the child's streams are not.
  auto child = std::make_shared<Child>(std::move(capture->child));
  auto spawned = shell::spawn_detached(default_stack_size(), [child] { reap_capture_process(*child); });
  if (!spawned) shell::fatal("failed to spawn thread: " + spawned.error().text());
}

bool app_audio_start(shell::AppHandle app, std::optional<std::string> window_id) {
  stop();
  // No capture can run here: both are released unused on return.
  (void)app;
  (void)window_id;
  return false;
}

}  // namespace tolvin_lib::app_audio
