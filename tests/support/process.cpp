/*
 * Spawns a child with posix_spawn in a process group of its own. Its stdin comes from /dev/null,
 * and its stdout and stderr go to files in a per-process temporary folder. wait polls waitpid and
 * caches the status. kill and the destructor signal the whole group, then reap the child through
 * wait. run_to_end wraps one Process from start to end. run and window_of go through popen and a
 * shell instead.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

Process::Process(std::vector<std::string> argv, Environment env) {
  std::map<std::string, std::string> merged;
  // The inherited environment goes into a map keyed by name. Entries without '=' are skipped.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // A value replaces or adds a variable, and nullopt removes it. For example, {"DISPLAY", nullopt}
  // gives the child no DISPLAY. The map keeps the names sorted, so envp comes out in name order.
  for (auto& [k, v] : env) {
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // These char* arrays point into env_strings and the by-value argv. Both stay alive until
  // posix_spawn has returned.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 0 reads /dev/null, so a child that reads standard input sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = dir_.path() / "stdout", err = dir_.path() / "stderr";
  // O_TRUNC empties the files, so stdout_text and stderr_text hold only this child's output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that kill() also reaches what it started (web processes).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what the kill(-pid_, …) calls address.
  posix_spawnattr_setpgroup(&attr, 0);
  // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be a path to the
  // program.
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports failure through its return value rather than errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() { kill(); }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A reaped pid cannot be waited for again, so the first status found is cached and returned from
  // then on.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    // WNOHANG makes this a poll, repeated every 10 ms until the deadline. A zero timeout checks
    // exactly once.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      // Whatever it left behind in its group goes too.
      ::kill(-pid_, SIGKILL);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A child that has ended is reaped by this check, and its status is cached.
bool Process::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void Process::kill() {
  // Returns early when nothing was started or the child is already reaped. After a successful wait
  // this makes the destructor do nothing.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // wait reaps the child and records its status. If the child is still there after 10 s, status_
  // stays empty.
  wait(std::chrono::seconds(10));
}

std::string Process::stdout_text() const { return read_file(dir_.path() / "stdout"); }
std::string Process::stderr_text() const { return read_file(dir_.path() / "stderr"); }

Outcome run_to_end(std::vector<std::string> argv, Environment env, std::chrono::milliseconds timeout) {
  Process child(std::move(argv), std::move(env));
  auto status = child.wait(timeout);
  Outcome outcome;
  outcome.ended = status.has_value();
  // status stays -1 unless the child exited by itself. A timeout or a death by signal both leave
  // -1.
  if (status && WIFEXITED(*status)) outcome.status = WEXITSTATUS(*status);
  // The output is read while `child` is still in scope. On a timeout, the destructor kills the
  // group only after these reads.
  outcome.out = child.stdout_text();
  outcome.err = child.stderr_text();
  return outcome;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // pclose waits for the shell to finish, and its exit status is discarded.
  pclose(pipe);
  return out;
}

std::string window_of(pid_t pid) {
  // head -n1 keeps only the first of several matching windows. Discarding stderr means a failed
  // search comes back as empty output.
  std::string id = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -n1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace testsupport
