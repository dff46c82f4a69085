#pragma once

namespace shell::detail {
// Whether the calling thread is the one run_on_thread started (the context thread).
bool on_context_thread() noexcept;
// Ends the calling context thread without a result; its joiner reports the failure.
[[noreturn]] void end_context_thread() noexcept;
}  // namespace shell::detail
