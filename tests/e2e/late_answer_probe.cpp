// A shell application for the late-answer tests: the test context plus one command of its own,
// probe_late, whose answer comes after the calling page's window and web view are gone.
//
// probe_late takes the call off the main thread to the async pool, then has the window taken down
// (PROBE_CASE picks how, and how the answer comes):
//
//   pool-resolve     destroy(); the pool resolves the call
//   main-resolve     destroy(); the pool hands the call back to the main loop, which resolves it
//   pool-reject      close() as the close button would; the pool rejects the call
//   pool-drop        close(); the pool drops the call without an answer
//
// The pool waits until the window's destroyed event has run and the web view object is finalized
// (or, if the shell kept it alive, until the wait gives up and says so), then answers. After the
// answer it lets the main loop run what the answer queued, and exits with status 0 through the
// shell. Every step is a line on standard output; the test reads them, and the sanitizers'
// reports on standard error.
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>

#include "app/app.hpp"
#include "lib/lib.hpp"
#include "probe_client.hpp"
#include "shell/thread.hpp"

namespace {

using namespace std::chrono_literals;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// What the main thread learns about the window, for the pool thread that waits to answer.
struct Gone {
  std::mutex mutex;
  std::condition_variable changed;
  bool destroyed = false;
  bool finalized = false;

  void mark(bool Gone::*what) {
    std::lock_guard lock(mutex);
    this->*what = true;
    changed.notify_all();
  }
};

std::string g_case;
Gone g_gone;
shell::AppHandle g_app;

void on_view_finalized(gpointer, GObject*) noexcept {
  say("view finalized");
  g_gone.mark(&Gone::finalized);
}

// Two turns of the main loop after the answer: whatever the answer queued there (the reply's
// delivery, its deletion) has run before the process ends.
void exit_after_the_answer() {
  g_app.run_on_main_thread([] {
    g_app.run_on_main_thread([] {
      say("exiting");
      g_app.exit(0);
    });
  });
}

void answer_late(std::shared_ptr<shell::Invocation> call) {
  {
    std::unique_lock lock(g_gone.mutex);
    // Generous: a busy machine may take long to take a web view down.
    bool gone = g_gone.changed.wait_for(lock, 60s, [] { return g_gone.destroyed && g_gone.finalized; });
    say(gone ? "gone before the answer" : "still there when the wait gave up");
  }
  if (g_case == "pool-resolve") {
    call->resolve("late");
  } else if (g_case == "pool-reject") {
    call->reject(shell::Error("late", shell::ErrorKind::internal));
  } else if (g_case == "main-resolve") {
    g_app.run_on_main_thread([call] {
      call->resolve("late");
      say("answered");
    });
    call.reset();
    exit_after_the_answer();
    return;
  }
  // pool-drop: the last reference to the call goes here, on the pool thread.
  call.reset();
  say("answered");
  exit_after_the_answer();
}

void probe_late(shell::Invocation call) {
  auto window = call.window();
  auto app = call.app();
  auto state = app ? shell::detail::find_window(*app->state(), call.webview_label()) : nullptr;
  if (!window || !state || !state->webview) {
    call.reject(shell::Error("no window", shell::ErrorKind::not_found));
    return;
  }
  g_object_weak_ref(G_OBJECT(state->webview), on_view_finalized, nullptr);
  say("called");

  auto pending = std::make_shared<shell::Invocation>(std::move(call));
  shell::async::spawn([pending]() mutable { answer_late(std::move(pending)); });
  // Outside the bridge's own stack: the window goes on the next turn of the main loop.
  g_app.run_on_main_thread([window = *window] {
    auto down = g_case == "pool-resolve" || g_case == "main-resolve" ? window.destroy() : window.close();
    if (!down) say("the window could not be taken down");
  });
}

}  // namespace

int main() {
  const char* which = std::getenv("PROBE_CASE");
  g_case = which ? which : "";
  shell::Builder builder;
  builder.invoke_handler({{"probe_late", probe_late}});
  builder.on_window_event([](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::destroyed) return;
    say("window destroyed");
    g_gone.mark(&Gone::destroyed);
  });
  builder.setup([](const shell::AppHandle& app) -> shell::Result<void> {
    g_app = app;
    return probe::open_probe_page(app);
  });
  return probe::run_probe(std::move(builder));
}
