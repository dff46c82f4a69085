// Application audio's stop side with real child processes.
//
// A closed descriptor is observed from the far end of its pipe, which the test keeps: a read end
// sees end-of-file once every write end is closed, and a write end gets EPIPE once every read end
// is. Descriptor numbers are reused too quickly to be checked directly.
#include "app_audio/app_audio.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/sanitizers.hpp"

extern char** environ;

namespace aa = tolvin_lib::app_audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  return {fds[0], fds[1]};
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The test's ends: `read` watches a descriptor that writes, `write` one that reads.
struct Peer {
  enum Kind { reads, writes };
  Peer(Kind kind, int fd) : kind(kind), fd(fd) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  Kind kind;
  int fd;

  // Whether the watched descriptor has been closed everywhere.
  bool closed() const {
    char byte = 0;
    if (kind == reads) return ::read(fd, &byte, 1) == 0;
    return ::write(fd, &byte, 1) < 0 && errno == EPIPE;
  }
  ~Peer() { ::close(fd); }
};

struct Spawned {
  aa::Child child;
  std::unique_ptr<Peer> in, out, err;  // peers of the child's stdin, stdout and stderr
};

// Starts `argv` with its three standard streams on pipes; our ends go into the Child.
Spawned spawn(std::vector<const char*> argv, bool streams = true) {
  static const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  EXPECT_TRUE(sigpipe_ignored);
  Spawned s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe in{}, out{}, err{};
  if (streams) {
    in = make_pipe();
    out = make_pipe();
    err = make_pipe();
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "posix_spawn " << argv[0];
  s.child.pid = pid;
  if (streams) {
    s.child.stdin_fd.emplace(in.write);
    s.child.stdout_fd.emplace(out.read);
    s.child.stderr_fd.emplace(err.read);
    set_nonblocking(in.read);
    set_nonblocking(out.write);
    set_nonblocking(err.write);
    s.in = std::make_unique<Peer>(Peer::reads, in.read);
    s.out = std::make_unique<Peer>(Peer::writes, out.write);
    s.err = std::make_unique<Peer>(Peer::writes, err.write);
  }
  return s;
}

bool streams_closed(const Spawned& s) { return s.in->closed() && s.out->closed() && s.err->closed(); }
bool streams_open(const Spawned& s) { return !s.in->closed() && !s.out->closed() && !s.err->closed(); }

// Whether someone has waited for `pid` already. Call it only once nobody else can still be
// waiting for it, or it would reap the child itself.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

void record(aa::Capture capture) {
  std::lock_guard guard(aa::CURRENT.lock);
  ASSERT_FALSE(aa::CURRENT.capture.has_value());
  aa::CURRENT.capture = std::move(capture);
}

bool current_empty() {
  std::lock_guard guard(aa::CURRENT.lock);
  return !aa::CURRENT.capture.has_value();
}

TEST(ReapCaptureProcess, ChildThatExitsWithinThePollsIsNeverKilled) {
  struct Case {
    const char* name;
    std::vector<const char*> argv;
    int exit_code;
    std::chrono::milliseconds earliest;
  };
  const Case cases[] = {
      {"exits at once", {"/bin/true"}, 0, 0ms},
      {"exits with a status", {"/bin/sh", "-c", "exit 3"}, 3, 0ms},
      {"exits before the last poll", {"/bin/sleep", "0.3"}, 0, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = spawn(c.argv);
    auto started = Clock::now();
    aa::reap_capture_process(s.child);
    auto took = Clock::now() - started;
    ASSERT_TRUE(s.child.exit_status.has_value());
    EXPECT_TRUE(WIFEXITED(*s.child.exit_status));
    EXPECT_EQ(WEXITSTATUS(*s.child.exit_status), c.exit_code);
    EXPECT_GE(took, c.earliest);
    // The exit was seen by a poll, not after the tenth one (a second); a loaded machine that starts
    // the child late still has most of that second.
    EXPECT_LT(took, 990ms);
    EXPECT_TRUE(streams_closed(s));
    EXPECT_TRUE(reaped(s.child.pid));
  }
}

TEST(ReapCaptureProcess, ChildThatKeepsRunningIsKilledAfterTenPollsAndWaitedFor) {
  auto s = spawn({"/bin/sleep", "30"});
  auto started = Clock::now();
  aa::reap_capture_process(s.child);
  auto took = Clock::now() - started;
  ASSERT_TRUE(s.child.exit_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*s.child.exit_status));
  EXPECT_EQ(WTERMSIG(*s.child.exit_status), SIGKILL);
  EXPECT_GE(took, 1000ms);  // ten polls, each followed by 100 ms of sleep
  EXPECT_LT(took, 3000ms);
  EXPECT_TRUE(streams_closed(s));
  EXPECT_TRUE(reaped(s.child.pid));
}

TEST(ReapCaptureProcess, ChildWithoutStreams) {
  auto s = spawn({"/bin/sh", "-c", "exit 7"}, false);
  aa::reap_capture_process(s.child);
  ASSERT_TRUE(s.child.exit_status.has_value());
  EXPECT_EQ(WEXITSTATUS(*s.child.exit_status), 7);
}

TEST(Stop, WithNothingRecordedOnlyAdvancesTheGeneration) {
  auto before = aa::GENERATION.load();
  aa::stop();
  aa::stop();
  aa::stop();
  EXPECT_EQ(aa::GENERATION.load() - before, 3u);
  EXPECT_TRUE(current_empty());
}

TEST(Stop, ClosesOwnedFdAtOnceAndReapsARunningChildOnAThreadOfItsOwn) {
  auto s = spawn({"/bin/sleep", "30"});
  Pipe owned = make_pipe();
  set_nonblocking(owned.read);
  Peer owned_peer{Peer::reads, owned.read};
  aa::Capture capture{std::move(s.child), aa::OwnedFd(owned.write)};
  pid_t pid = capture.child.pid;
  record(std::move(capture));

  auto before = aa::GENERATION.load();
  auto stopped = Clock::now();
  aa::stop();
  auto returned = Clock::now();
  // The stop does not wait for the child: the reaper's ten polls alone would take a second (and
  // the child runs for 30 s). The bound leaves room for a loaded machine, not for those polls.
  EXPECT_LT(returned - stopped, 900ms);
  EXPECT_EQ(aa::GENERATION.load() - before, 1u);
  EXPECT_TRUE(current_empty());
  EXPECT_TRUE(owned_peer.closed());
  EXPECT_TRUE(streams_open(s));  // the child still runs; its streams close only once it is gone

  ASSERT_TRUE(testsupport::wait_until([&] { return streams_closed(s); }, 5000ms));
  EXPECT_GE(Clock::now() - stopped, 900ms);
  EXPECT_TRUE(reaped(pid));
}

TEST(Stop, ReapsAChildThatExitsByItselfWithoutWaitingForAllPolls) {
  auto s = spawn({"/bin/true"});
  pid_t pid = s.child.pid;
  record(aa::Capture{std::move(s.child), std::nullopt});
  auto stopped = Clock::now();
  aa::stop();
  ASSERT_TRUE(testsupport::wait_until([&] { return streams_closed(s); }, 5000ms));
  EXPECT_LT(Clock::now() - stopped, 900ms);
  EXPECT_TRUE(reaped(pid));
}

TEST(AppAudioStart, AnswersFalseAndStopsWhateverIsRecorded) {
  const std::optional<std::string> window_ids[] = {std::nullopt, std::string(""), std::string("window-42")};
  for (const auto& window_id : window_ids) {
    SCOPED_TRACE(window_id.value_or("(none)"));
    auto s = spawn({"/bin/true"});
    pid_t pid = s.child.pid;
    record(aa::Capture{std::move(s.child), std::nullopt});
    auto before = aa::GENERATION.load();
    EXPECT_FALSE(aa::app_audio_start(shell::AppHandle{}, window_id));
    EXPECT_EQ(aa::GENERATION.load() - before, 1u);
    EXPECT_TRUE(current_empty());
    ASSERT_TRUE(testsupport::wait_until([&] { return streams_closed(s); }, 5000ms));
    EXPECT_TRUE(reaped(pid));
  }
}

TEST(Stop, ConcurrentStopsCountEveryStopAndReapEachCaptureOnce) {
  constexpr int kStoppers = 6;
  constexpr int kStopsEach = 300;
  constexpr int kCaptures = 24;
  std::vector<Spawned> children;
  std::vector<std::unique_ptr<Peer>> owned_peers;
  for (int i = 0; i < kCaptures; ++i) children.push_back(spawn({"/bin/true"}));

  auto before = aa::GENERATION.load();
  std::atomic<bool> go{false};
  std::atomic<bool> all_recorded{false};
  std::atomic<std::size_t> stops{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kStoppers; ++t)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kStopsEach || !all_recorded; ++i) {
        aa::stop();
        ++stops;
      }
    });
  // Records the captures one after another while the stops run, as a capture start would.
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (auto& s : children) {
      Pipe owned = make_pipe();
      set_nonblocking(owned.read);
      owned_peers.push_back(std::make_unique<Peer>(Peer::reads, owned.read));
      aa::Capture capture{std::move(s.child), aa::OwnedFd(owned.write)};
      for (;;) {
        {
          std::lock_guard guard(aa::CURRENT.lock);
          if (!aa::CURRENT.capture) {
            aa::CURRENT.capture = std::move(capture);
            break;
          }
        }
        std::this_thread::yield();
      }
    }
    all_recorded = true;
  });
  go = true;
  for (auto& t : threads) t.join();
  aa::stop();  // takes the last capture if no other stop came after it
  ++stops;

  EXPECT_EQ(aa::GENERATION.load() - before, stops.load());
  EXPECT_TRUE(current_empty());
  for (auto& peer : owned_peers) EXPECT_TRUE(peer->closed());
  for (auto& s : children) {
    ASSERT_TRUE(testsupport::wait_until([&] { return streams_closed(s); }, 5000ms));
    EXPECT_TRUE(reaped(s.child.pid));  // the pid stays behind when the rest of the child moves
  }
}

[[noreturn]] void stop_without_room_for_a_thread() {
  auto s = spawn({"/bin/true"});
  record(aa::Capture{std::move(s.child), std::nullopt});
  // Leave room for the heap but none for a new thread's stack.
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (2u << 20);
  rlimit lim{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  aa::stop();
  std::_Exit(0);
}

#if defined(TESTSUPPORT_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Stop, ThreadThatCannotStartIsFatal) {
  if (kSanitized) GTEST_SKIP() << "limits the address space, which a sanitizer's shadow memory cannot live with";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_without_room_for_a_thread(), ::testing::ExitedWithCode(101), "^failed to spawn thread: .+");
}

}  // namespace
