/*
 * Keeps the default GLib main context dispatching while a test waits. pump_until checks a
 * condition between non-blocking iterations of the global default context. settle adds X server
 * syncs so that late events are handled. wait_pumping and run_pumping wait on a GSubprocess
 * through that same loop. The code under test and the loop therefore go on working during the
 * wait.
 */
#include "support/glib_loop.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/gobj.hpp"

namespace testsupport {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // When nothing was ready, the iteration returns FALSE at once without blocking. The 2 ms sleep
    // keeps this from spinning the CPU, while `done` is still checked about every 2 ms.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void settle(std::chrono::milliseconds time) {
  // Syncing again every few iterations lets in the events that handling the earlier ones caused.
  constexpr auto kStep = std::chrono::milliseconds(20);
  auto end = std::chrono::steady_clock::now() + time;
  do {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    // Each pass pumps for at most 20 ms, or for `time` if that is shorter. With the default of 150
    // ms that makes about seven or eight sync-and-pump passes. A zero `time` still gives one pass,
    // because the body runs before the deadline is checked.
    pump_until([] { return false; }, std::min<std::chrono::milliseconds>(kStep, time));
  } while (std::chrono::steady_clock::now() < end);
}

bool wait_pumping(GSubprocess* child, std::chrono::milliseconds timeout) {
  // Shared with the wait's callback, which may come after a timeout has ended this call.
  auto finished = std::make_shared<bool>(false);
  g_subprocess_wait_async(
      child, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        // The callback owns the heap-allocated shared_ptr and deletes it once the flag is set.
        // This keeps the bool alive until the callback runs, even when this call returned long
        // before.
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        **flag = true;
      },
      new std::shared_ptr<bool>(finished));
  if (pump_until([&] { return *finished; }, timeout)) return true;
  // After a timeout the wait callback is still pending. It fires on a later iteration, once the
  // killed child has been reaped.
  g_subprocess_force_exit(child);
  return false;
}

int run_pumping(std::vector<const char*> argv) {
  // g_subprocess_newv needs a null-terminated argv. Taking the vector by value lets the terminator
  // be added without touching the caller's vector.
  argv.push_back(nullptr);
  shell::gerror_ptr error;
  shell::gobj_ptr<GSubprocess> child(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, error.out()));
  if (!child) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    return -1;
  }
  bool ended = wait_pumping(child.get());
  EXPECT_TRUE(ended) << argv[0] << " did not end";
  settle();
  // A program that exits with 2 yields 2. One ended by a signal yields -1, because
  // g_subprocess_get_if_exited is false for it.
  return ended && g_subprocess_get_if_exited(child.get()) ? g_subprocess_get_exit_status(child.get()) : -1;
}

}  // namespace testsupport
