// Handing work to the main loop: which thread runs a task, when, and what happens to one that
// throws. The test's own thread is the process's main thread; workers are plain std::threads and
// the async pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/gobj.hpp"
#include "base/main_loop.hpp"
#include "shell/app.hpp"
#include "shell/thread.hpp"
#include "support/glib_loop.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"
#include "support/stderr_capture.hpp"

#if defined(TESTSUPPORT_THREAD_SANITIZER)
// GLib is not built for the thread sanitizer: its locks are futexes the sanitizer does not see, so
// a source GLib allocates on a worker and frees on the main thread looks like a race. GLib's own
// allocations are left out; our tasks and everything they capture are still checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libglib-2.0.so\n"; }
#endif

namespace {

using namespace std::chrono_literals;
using shell::detail::on_main_thread;

// Generous: the machine running the tests may be busy with several builds.
constexpr auto kDeadline = 30s;

// Runs a GMainLoop on this thread until `done` holds (checked every millisecond) or the deadline
// passes; `start` runs inside the loop, so the loop owns the context while it works.
bool run_loop_until(const std::function<void()>& start, const std::function<bool()>& done) {
  shell::c_ptr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  struct Watch {
    GMainLoop* loop;
    const std::function<bool()>* done;
    std::chrono::steady_clock::time_point until;
    bool met = false;
  } watch{loop.get(), &done, std::chrono::steady_clock::now() + kDeadline};
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<const std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      const_cast<std::function<void()>*>(&start));
  g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        w->met = (*w->done)();
        if (w->met || std::chrono::steady_clock::now() > w->until) {
          g_main_loop_quit(w->loop);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &watch);
  g_main_loop_run(loop.get());
  return watch.met;
}

using testsupport::StderrCapture;

// Waits until the report `needle` has been written on any thread.
bool shows(const StderrCapture& err, const std::string& needle) {
  return testsupport::wait_until([&] { return err.text().find(needle) != std::string::npos; }, kDeadline);
}

// The two ways a worker hands a task over: the shell's helper and the public handle.
struct Handoff {
  const char* name;
  std::function<void(std::function<void()>)> post;
};
const Handoff kHandoffs[] = {
    {"invoke_on_main_loop", [](std::function<void()> task) { shell::detail::invoke_on_main_loop(std::move(task)); }},
    {"AppHandle::run_on_main_thread", [](std::function<void()> task) { shell::AppHandle().run_on_main_thread(task); }},
};

TEST(MainLoop, ATaskFromAWorkerRunsOnTheMainThreadWhileTheLoopRuns) {
  for (const auto& handoff : kHandoffs) {
    SCOPED_TRACE(handoff.name);
    std::atomic<int> ran{0};
    std::atomic<bool> on_main{false};
    std::thread worker;
    bool met = run_loop_until(
        [&] {
          worker = std::thread([&] {
            handoff.post([&] {
              on_main = on_main_thread();
              ++ran;
            });
          });
        },
        [&] { return ran.load() > 0; });
    worker.join();
    ASSERT_TRUE(met) << "the task never ran";
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(on_main);
  }
}

// g_main_context_invoke would let a worker take the free context and run the task itself, off
// the main thread, before the loop starts.
TEST(MainLoop, ATaskFromAWorkerBeforeTheLoopRunsWaitsForTheMainThread) {
  for (const auto& handoff : kHandoffs) {
    SCOPED_TRACE(handoff.name);
    std::atomic<int> ran{0};
    std::atomic<bool> on_main{false};
    std::thread([&] {
      handoff.post([&] {
        on_main = on_main_thread();
        ++ran;
      });
    }).join();
    EXPECT_EQ(ran.load(), 0) << "the worker ran the task itself";
    ASSERT_TRUE(testsupport::pump_until([&] { return ran.load() > 0; }, kDeadline));
    EXPECT_TRUE(on_main);
  }
}

TEST(MainLoop, OnTheMainThreadInvokeRunsAtOnceAndPostWaitsForTheLoop) {
  // Outside any loop, and inside one (where the loop owns the context).
  for (bool inside_loop : {false, true}) {
    SCOPED_TRACE(inside_loop ? "inside the loop" : "outside the loop");
    bool invoked = false, posted = false;
    bool invoked_in_caller = false, posted_in_caller = true;
    auto check = [&] {
      shell::detail::invoke_on_main_loop([&] { invoked = true; });
      invoked_in_caller = invoked;
      shell::detail::post_to_main_loop([&] { posted = true; });
      posted_in_caller = posted;
    };
    if (inside_loop) {
      ASSERT_TRUE(run_loop_until(check, [&] { return posted; }));
    } else {
      check();
      ASSERT_TRUE(testsupport::pump_until([&] { return posted; }, kDeadline));
    }
    EXPECT_TRUE(invoked_in_caller);
    EXPECT_FALSE(posted_in_caller);
  }
}

TEST(MainLoop, ATaskThatThrowsIsReportedAndTheNextTaskStillRuns) {
  struct Throw {
    const char* name;
    std::function<void()> task;
    const char* report;
  };
  const Throw throws[] = {
      {"a standard exception", [] { throw std::runtime_error("the task broke"); }, "the task broke"},
      {"anything else", [] { throw 42; }, "an unknown exception"},
  };
  for (const auto& t : throws) {
    SCOPED_TRACE(t.name);
    StderrCapture err;
    // From a worker, queued: the throw happens inside the loop's dispatch.
    bool next_ran = false;
    std::thread worker;
    bool met = run_loop_until(
        [&] {
          worker = std::thread([&] {
            shell::detail::invoke_on_main_loop(t.task);
            shell::detail::invoke_on_main_loop([&] { next_ran = true; });
          });
        },
        [&] { return next_ran; });
    worker.join();
    EXPECT_TRUE(met) << "the task after the one that threw never ran";
    // On the main thread, run inside the caller: the caller does not see the exception.
    EXPECT_NO_THROW(shell::detail::invoke_on_main_loop(t.task));
    EXPECT_TRUE(shows(err, std::string("main-loop task failed: ") + t.report));
    auto text = err.text();
    size_t first = text.find(t.report);
    EXPECT_NE(text.find(t.report, first + 1), std::string::npos) << "only one of the two throws was reported: " << text;
  }
}

struct Tracked {
  std::atomic<int>* destroyed;
  std::atomic<bool>* on_main;
  ~Tracked() {
    *on_main = on_main_thread();
    ++*destroyed;
  }
};

TEST(MainLoop, AnObjectDeletedFromAWorkerIsDestroyedOnTheMainThread) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> on_main{false};
  std::thread worker;
  bool met = run_loop_until(
      [&] {
        worker = std::thread([&] {
          std::unique_ptr<Tracked> object(new Tracked{&destroyed, &on_main});
          shell::detail::delete_on_main_loop(std::move(object));
        });
      },
      [&] { return destroyed.load() > 0; });
  worker.join();
  ASSERT_TRUE(met) << "the object was never destroyed";
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(on_main);
}

TEST(MainLoop, AnObjectDeletedOnTheMainThreadGoesAtOnce) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> on_main{false};
  shell::detail::delete_on_main_loop(std::unique_ptr<Tracked>(new Tracked{&destroyed, &on_main}));
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(on_main);
}

TEST(AsyncPool, ATaskThatThrowsIsReportedAndThePoolGoesOn) {
  StderrCapture err;
  // More throwing tasks than the pool has threads: each thread must survive its throw.
  for (int i = 0; i < 12; ++i) shell::async::spawn([] { throw std::runtime_error("the pool task broke"); });
  std::atomic<bool> later_ran{false};
  shell::async::spawn([&] { later_ran = true; });
  EXPECT_TRUE(testsupport::wait_until([&] { return later_ran.load(); }, kDeadline));
  EXPECT_TRUE(shows(err, "async task failed: the pool task broke"));
}

}  // namespace
