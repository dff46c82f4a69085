#include "base/main_loop.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace shell::detail {
namespace {

// A task on its way to the main thread. GLib's context lock is a futex, which the thread sanitizer
// does not see; the flag's release and acquire show it the hand-over.
struct QueuedTask {
  MainLoopTask body;
  std::atomic<bool> handed_over{false};
};

QueuedTask* received(gpointer data) noexcept {
  auto* queued = static_cast<QueuedTask*>(data);
  (void)queued->handed_over.load(std::memory_order_acquire);
  return queued;
}

gboolean run_main_loop_task(gpointer data) noexcept {
  run_guarded("main-loop task", received(data)->body);
  return G_SOURCE_REMOVE;
}

// Also called for a task that never ran: its captures go with it.
void free_main_loop_task(gpointer data) noexcept { delete received(data); }

}  // namespace

void report_callback_failure(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "%s failed: %s\n", where, what);
}

// Linux numbers a process's first thread with the process id.
bool on_main_thread() noexcept { return gettid() == getpid(); }

void invoke_on_main_loop(MainLoopTask task, int priority) noexcept {
  // Unlike g_main_context_invoke, a worker never runs the task itself when no loop holds the
  // context: it would touch GTK off the main thread.
  GMainContext* context = g_main_context_default();
  if (on_main_thread() && g_main_context_acquire(context)) {
    run_guarded("main-loop task", task);
    g_main_context_release(context);
    return;
  }
  post_to_main_loop(std::move(task), priority);
}

void post_to_main_loop(MainLoopTask task, int priority) noexcept {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  auto* queued = new QueuedTask{std::move(task)};
  queued->handed_over.store(true, std::memory_order_release);
  g_source_set_callback(source, run_main_loop_task, queued, free_main_loop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace shell::detail
