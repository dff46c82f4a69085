// The client's handlers against the shell's own application and window records: what the end of
// the window "main", a page load and the mute shortcut set off in the head-tracking and
// application-audio modules and in the event queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app_audio/app_audio.hpp"
#include "bridge/bridge.hpp"
#include "head_tracking/head_tracking.hpp"
#include "lib/handlers.hpp"

namespace {

using tolvin_lib::app_audio::GENERATION;
using tolvin_lib::head_tracking::EMITTER;

// Only the label is set; every other field of the window record keeps its default.
std::shared_ptr<shell::detail::WindowState> window_labelled(const std::string& label) {
  auto state = std::make_shared<shell::detail::WindowState>();
  state->label = label;
  return state;
}

// Stands in for a running head-tracking session: an installed emitter that, when a stop drops it,
// notes which application-audio generation was current at that moment.
struct Session {
  // Shared so that the witness, which holds its own copy, can write the result even when the
  // emitter is dropped after this Session is gone.
  std::shared_ptr<std::optional<std::size_t>> generation_at_stop = std::make_shared<std::optional<std::size_t>>();

  void start() {
    struct Witness {
      std::shared_ptr<std::optional<std::size_t>> seen;
      // Runs when the last copy of the emitter is destroyed, i.e. when a stop resets
      // EMITTER.emitter or a later start replaces it.
      ~Witness() { *seen = GENERATION.load(); }
    };
    // Copies of the emitter share this one witness, so the generation is recorded once, when the
    // last copy goes.
    auto witness = std::make_shared<Witness>(Witness{generation_at_stop});
    std::lock_guard guard(EMITTER.lock);
    EMITTER.emitter = [witness](tolvin_lib::head_tracking::HeadPose) {};
  }
  static bool running() {
    std::lock_guard guard(EMITTER.lock);
    return EMITTER.emitter.has_value();
  }
};

// The order is read from the witness. With before = 5, stopping head tracking first records 5, and
// stopping application audio then makes GENERATION 6. The reverse order would record 6.
TEST(WindowEvents, DestroyingMainStopsHeadTrackingThenApplicationAudio) {
  Session session;
  session.start();
  std::size_t before = GENERATION.load();

  shell::WindowEvent destroyed{shell::WindowEvent::Kind::destroyed};
  tolvin_lib::handle_window_event(shell::Window(window_labelled("main")), destroyed);

  EXPECT_FALSE(Session::running()) << "head tracking still runs";
  EXPECT_EQ(GENERATION.load(), before + 1) << "application audio was not stopped once";
  ASSERT_TRUE(session.generation_at_stop->has_value());
  EXPECT_EQ(**session.generation_at_stop, before) << "application audio stopped before head tracking";
}

TEST(WindowEvents, OtherWindowsAndOtherEventsStopNothing) {
  struct Case {
    const char* label;
    shell::WindowEvent::Kind kind;
  };
  using Kind = shell::WindowEvent::Kind;
  // Labels are compared exactly: "Main" and "main " do not count as "main". Only a destroyed event
  // for "main" stops anything.
  for (auto [label, kind] : {Case{"other", Kind::destroyed}, Case{"Main", Kind::destroyed},
                             Case{"main ", Kind::destroyed}, Case{"main", Kind::focused}, Case{"main", Kind::unfocused},
                             Case{"main", Kind::resized}, Case{"main", Kind::moved}}) {
    SCOPED_TRACE(std::string(label) + " event " + std::to_string(static_cast<int>(kind)));
    Session session;
    session.start();
    std::size_t before = GENERATION.load();
    shell::WindowEvent event{kind};
    tolvin_lib::handle_window_event(shell::Window(window_labelled(label)), event);
    EXPECT_TRUE(Session::running());
    EXPECT_EQ(GENERATION.load(), before);
    // None of these events may keep the window from closing.
    EXPECT_FALSE(event.close_prevented());
  }
  // The last case leaves its emitter installed; resetting it keeps later tests from starting with
  // a running session.
  std::lock_guard guard(EMITTER.lock);
  EMITTER.emitter.reset();
}

// Every started load bumps the generation by one whatever its URL, the empty one included; a
// finished load changes nothing.
TEST(PageLoads, StartingALoadStopsApplicationAudioAndFinishingDoesNot) {
  auto window = shell::Window(window_labelled("other"));
  std::size_t before = GENERATION.load();
  tolvin_lib::handle_page_load(window, {shell::PageLoadEvent::started, "https://chat.tolvin.example/"});
  EXPECT_EQ(GENERATION.load(), before + 1);
  tolvin_lib::handle_page_load(window, {shell::PageLoadEvent::finished, "https://chat.tolvin.example/"});
  EXPECT_EQ(GENERATION.load(), before + 1);
  tolvin_lib::handle_page_load(window, {shell::PageLoadEvent::started, ""});
  EXPECT_EQ(GENERATION.load(), before + 2);
}

// The shortcut only queues its event when a live window labelled "main" exists. The event is named
// "tolvin:toggle-mute" and has the payload "null".
TEST(MuteShortcut, EmitsOnlyWhileTheWindowMainExists) {
  auto key = shell::global_shortcut::Shortcut::parse("CommandOrControl+Shift+M");
  ASSERT_TRUE(key);
  struct Case {
    const char* window;  // the window the application has, if any
    bool alive;
    bool emitted;
  };
  for (auto [window, alive, emitted] : {Case{nullptr, false, false}, Case{"other", true, false},
                                        Case{"main", false, false}, Case{"main", true, true}}) {
    SCOPED_TRACE(std::string(window ? window : "no window") + (alive ? "" : " (destroyed)"));
    auto app = std::make_shared<shell::detail::AppState>();
    // Nothing drains the queue here: the test reads what was queued.
    app->bridge->events_flush_scheduled = true;
    if (window) {
      auto state = window_labelled(window);
      state->alive = alive;
      app->windows.emplace(window, state);
    }
    shell::AppHandle handle(app);
    // The same handle is passed in both positions, with the key in the pressed state.
    tolvin_lib::handle_toggle_mute_shortcut(handle, handle, *key, {shell::global_shortcut::ShortcutState::pressed});
    std::vector<std::pair<std::string, std::string>> queued = app->bridge->pending_events;
    if (emitted) EXPECT_EQ(queued, (std::vector<std::pair<std::string, std::string>>{{"tolvin:toggle-mute", "null"}}));
    else EXPECT_TRUE(queued.empty()) << queued.size() << " events queued, the first " << queued[0].first;
  }
}

}  // namespace
