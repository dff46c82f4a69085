#pragma once

namespace shell::detail {
// Whether the calling thread is the one run_on_thread started (the context thread).
bool on_context_thread() noexcept;
// Ends the calling context thread without a result; its joiner reports the failure.
// Not noexcept, for the same reason as thread_trampoline: pthread_exit unwinds through it.
[[noreturn]] void end_context_thread();
}  // namespace shell::detail
