// The one way code on any thread hands work to the main loop, where GTK, WebKit and the bus
// connections live, and the one exception policy of the shell's C callbacks.
//
// "The main thread" is the process's first thread: the one that runs the GTK loop. A task handed
// over from another thread never runs on that thread, even while no loop is running (before the
// loop starts, or in a test that iterates the context by hand): it waits for the next iteration.
#pragma once

#include <glib.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace shell::detail {

// Reports a callback that threw, on stderr, and returns: nothing may unwind into GLib's C frames,
// and one failed callback must not end a client that lives in the tray all day. Any thread.
void report_callback_failure(const char* where, const char* what) noexcept;

// Runs `body` and reports, instead of propagating, whatever it throws. Every trampoline that
// runs our code from a C callback goes through it.
template <class F>
void run_guarded(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    report_callback_failure(where, e.what());
  } catch (...) {
    report_callback_failure(where, "an unknown exception");
  }
}

using MainLoopTask = std::move_only_function<void()>;

// Whether the caller is on the main thread. Any thread.
bool on_main_thread() noexcept;

// Runs `task` on the main thread under the default main context: at once when called there (and
// no other thread holds the context), otherwise queued for the main loop. A task that never runs
// is still destroyed, with everything it captured. A task that throws is reported. Any thread.
void invoke_on_main_loop(MainLoopTask task, int priority = G_PRIORITY_DEFAULT) noexcept;

// Queues `task` for a later iteration of the default main context, even from the main thread:
// for work that must not run inside the caller (a popup after the command that asked for it has
// been answered, start-up work once the loop runs, a last reference dropped outside the signal
// emission that holds it). Same destruction and exception policy as invoke_on_main_loop. Any
// thread.
void post_to_main_loop(MainLoopTask task, int priority = G_PRIORITY_DEFAULT) noexcept;

// Destroys `object` on the main thread: for objects holding GTK or WebKit references whose last
// owner may be another thread. At once when called on the main thread. Any thread.
template <class T, class D>
void delete_on_main_loop(std::unique_ptr<T, D> object) noexcept {
  if (!object) return;
  invoke_on_main_loop([owned = std::move(object)]() mutable { owned.reset(); });
}

}  // namespace shell::detail
