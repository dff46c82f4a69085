#include "base/main_loop.hpp"

#include <cstdio>

namespace shell::detail {
namespace {

gboolean run_task(gpointer data) noexcept {
  run_guarded("main-loop task", *static_cast<MainLoopTask*>(data));
  return G_SOURCE_REMOVE;
}

// Also called for a task that never ran: its captures go with it.
void free_task(gpointer data) noexcept { delete static_cast<MainLoopTask*>(data); }

}  // namespace

void report_callback_failure(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "%s failed: %s\n", where, what);
}

void invoke_on_main_loop(MainLoopTask task, int priority) noexcept {
  g_main_context_invoke_full(nullptr, priority, run_task, new MainLoopTask(std::move(task)), free_task);
}

void post_to_main_loop(MainLoopTask task, int priority) noexcept {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, run_task, new MainLoopTask(std::move(task)), free_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace shell::detail
