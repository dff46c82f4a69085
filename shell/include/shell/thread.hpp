// Threads with a chosen stack size, and the async runtime's task pool.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell/error.hpp"

namespace shell {

// Starts a detached thread. The error carries the system's description. Any thread.
Result<void> spawn_detached(std::size_t stack_size, std::function<void()> body);

// Starts a thread, waits for it, and answers whether it ran to the end (false: it ended early,
// for instance through a fatal report on the context thread). The start error carries the
// system's description. Any thread.
Result<bool> run_on_thread(std::size_t stack_size, const std::string& name, std::function<void()> body);

namespace async {
// Runs `task` on the async runtime's pool. A task that throws is reported on standard error and
// the pool goes on with the next one. Any thread.
void spawn(std::function<void()> task);
// Runs a routine to completion on the calling thread (a plain thread, never the main thread).
template <class F>
auto block_on(F&& routine) {
  return std::forward<F>(routine)();
}
}  // namespace async

}  // namespace shell
