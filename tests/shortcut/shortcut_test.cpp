// Global shortcuts: accelerator parsing, and the X11 grabs driven by real key events (xdotool)
// on a private X server.
// gtest first: X11's headers define macros (None, Bool) that collide with its names.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/gobj.hpp"
#include "plugins/global_shortcut/x11_global_shortcut.hpp"
#include "shell/global_shortcut.hpp"
#include "support/glib_loop.hpp"

namespace gs = shell::global_shortcut;

namespace {

// ---- parsing ----

struct ParseCase {
  const char* text;
  // The X11 modifier mask expected, built from ControlMask, ShiftMask, Mod1Mask and Mod4Mask.
  uint32_t modifiers;
  uint32_t keysym;
};

class ParseAccelerator : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccelerator, Accepts) {
  const auto& c = GetParam();
  auto parsed = gs::Shortcut::parse(c.text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->modifiers, c.modifiers);
  EXPECT_EQ(parsed->keysym, c.keysym);
  EXPECT_EQ(parsed->text, c.text);
}

// The table pins the mapping: "Command" and "CommandOrControl" both give ControlMask, "Alt" and
// "Option" give Mod1Mask, "Super" and "Meta" give Mod4Mask. Letters give the lowercase keysym
// (XK_m, not XK_M) whatever case is written, and "KeyA" and "Digit5" are code-style names for the
// same keys. Spaces around "+" are allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAccelerator,
    testing::Values(ParseCase{"CommandOrControl+Shift+M", ControlMask | ShiftMask, XK_m},
                    ParseCase{"cmdorctrl+SHIFT+m", ControlMask | ShiftMask, XK_m},
                    ParseCase{"Command+Space", ControlMask, XK_space},
                    ParseCase{"Ctrl+Alt+Delete", ControlMask | Mod1Mask, XK_Delete},
                    ParseCase{"Control+Option+Z", ControlMask | Mod1Mask, XK_z}, ParseCase{"Super+1", Mod4Mask, XK_1},
                    ParseCase{"Meta+Shift+0", Mod4Mask | ShiftMask, XK_0}, ParseCase{"Alt+F4", Mod1Mask, XK_F4},
                    ParseCase{"F24", 0, XK_F24}, ParseCase{"Shift+KeyA", ShiftMask, XK_a},
                    ParseCase{"Ctrl+Digit5", ControlMask, XK_5}, ParseCase{"Ctrl+Numpad7", ControlMask, XK_KP_7},
                    ParseCase{"Alt+PageDown", Mod1Mask, XK_Page_Down}, ParseCase{"Ctrl+Plus", ControlMask, XK_plus},
                    ParseCase{"Ctrl+-", ControlMask, XK_minus}, ParseCase{"Ctrl+Escape", ControlMask, XK_Escape},
                    ParseCase{"VolumeMute", 0, XF86XK_AudioMute},
                    ParseCase{"Ctrl + Shift + M", ControlMask | ShiftMask, XK_m}));

class RejectAccelerator : public testing::TestWithParam<const char*> {};

TEST_P(RejectAccelerator, AnswersError) {
  auto parsed = gs::Shortcut::parse(GetParam());
  // The message is evaluated only when the assertion fails, that is when parse did return a value,
  // so parsed->keysym is read only when it exists.
  ASSERT_FALSE(parsed) << "parsed to keysym " << parsed->keysym;
  EXPECT_FALSE(parsed.error().message.empty());
  EXPECT_EQ(parsed.error().kind, shell::ErrorKind::bad_argument) << parsed.error().message;
}

// Rejected: blank text, modifiers with no key, two keys, an unknown modifier, an empty part around
// "+", function keys outside F1 to F24, keys given as non-ASCII or invalid bytes, and "KeyAB" or
// "Digit" without a single letter or digit.
INSTANTIATE_TEST_SUITE_P(Table, RejectAccelerator,
                         testing::Values("", "   ", "Ctrl+Shift", "Ctrl+M+N", "Ctrl+Hyper+M", "Ctrl++M", "Ctrl+M+",
                                         "+M", "F25", "F0", "F100", "Ctrl+\xc3\x84", "M\xff", "Ctrl+KeyAB",
                                         "Shift+Digit"));

// Equality compares what the keys are, not how they were spelled: a and b differ in text and
// modifier order but are equal, while c lacks Shift.
TEST(ParseAccelerator, EqualityIgnoresSpellingAndModifierOrder) {
  auto a = gs::Shortcut::parse("CommandOrControl+Shift+M");
  auto b = gs::Shortcut::parse("shift+ctrl+m");
  auto c = gs::Shortcut::parse("Ctrl+M");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *c);
}

// ---- grabs on a real X server ----

void xdotool_key(const char* keys) {
  // Tests read seen_ straight after this returns, so each keystroke must already have reached the
  // handlers. --clearmodifiers stops modifiers already held down from joining the combination.
  EXPECT_EQ(testsupport::run_pumping({"xdotool", "key", "--clearmodifiers", keys}), 0) << keys;
}

// The helper X client of x_grab_helper.cpp, driven line by line.
class OtherClient {
 public:
  // A failed spawn records a test failure rather than throwing, and leaves child_ null, so send
  // answers "no helper" and the destructor does nothing.
  OtherClient() {
    const char* argv[] = {X_GRAB_HELPER, nullptr};
    shell::gerror_ptr error;
    child_ = shell::gobj_ptr<GSubprocess>(g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), error.out()));
    if (!child_) ADD_FAILURE() << error->message;
    else out_ = shell::gobj_ptr<GDataInputStream>(g_data_input_stream_new(g_subprocess_get_stdout_pipe(child_.get())));
  }
  // Closing the helper's stdin ends its read loop, so it closes its display and exits. Waiting
  // here means its grabs are gone before the next test runs.
  ~OtherClient() {
    if (!child_) return;
    g_output_stream_close(g_subprocess_get_stdin_pipe(child_.get()), nullptr, nullptr);
    g_subprocess_wait(child_.get(), nullptr, nullptr);
  }
  // Answers "ok" or "refused".
  std::string send(const std::string& command) {
    if (!child_) return "no helper";
    std::string line = command + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(child_.get()), line.data(), line.size(), nullptr, nullptr,
                              nullptr);
    gsize length = 0;
    // Blocks until the helper answers one line; a null result means its output closed, reported as
    // "no answer".
    shell::gchar_ptr answer(g_data_input_stream_read_line(out_.get(), &length, nullptr, nullptr));
    return answer ? answer.get() : "no answer";
  }

 private:
  shell::gobj_ptr<GSubprocess> child_;
  shell::gobj_ptr<GDataInputStream> out_;
};

// Finds which of the eight modifier bits the NumLock key is mapped to, and answers 0 when NumLock
// has no keycode or is not mapped. If its keycode sits in row 4 (Mod2), the mask is 1u << 4 =
// Mod2Mask.
unsigned numlock_mask() {
  Display* display = gdk_x11_get_default_xdisplay();
  KeyCode code = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // modifiermap holds 8 rows of max_keypermod keycodes, row m starting at m * max_keypermod.
  // Testing code first keeps a zero keycode from matching the zero entries that fill unused slots.
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (code && map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

// One delivered event: the registered shortcut's text and its state. The defaulted == lets a whole
// vector be compared with EXPECT_EQ.
struct Seen {
  std::string text;
  gs::ShortcutState state;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print Seen values in failure messages.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.text << (s.state == gs::ShortcutState::pressed ? " pressed" : " released");
}

// Reports carry the text given at registration, so tests that type "ctrl+shift+m" still expect
// this spelling.
const Seen pressed_m{"CommandOrControl+Shift+M", gs::ShortcutState::pressed};
const Seen released_m{"CommandOrControl+Shift+M", gs::ShortcutState::released};

class Grabs : public testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so tests without an X display fail with this
  // message instead of crashing. Each test gets a new grabber with no shortcuts, built on an empty
  // AppHandle.
  void SetUp() override {
    ASSERT_TRUE(gdk_display_get_default()) << "needs an X display";
    shortcuts_ = gs::detail::make_x11_global_shortcut(shell::AppHandle{});
  }
  // Releasing the grabber before seen_ goes matters, because recorder() handlers capture this;
  // settling lets the release finish before the next test grabs.
  void TearDown() override {
    shortcuts_.reset();
    testsupport::settle();
  }

  // The handler appends to seen_ through this, so it must not be called after the fixture is gone;
  // TearDown resets shortcuts_ first.
  gs::Handler recorder() {
    return [this](const shell::AppHandle&, const gs::Shortcut& s, const gs::ShortcutEvent& e) {
      seen_.push_back({s.text, e.state});
    };
  }

  // Dereferences without a check, so it is used only with texts the parse table accepts.
  static gs::Shortcut shortcut(const char* text) { return *gs::Shortcut::parse(text); }

  std::shared_ptr<gs::GlobalShortcut> shortcuts_;
  std::vector<Seen> seen_;
};

// Two keystrokes must give exactly four reports, alternating press and release, with nothing
// merged or doubled.
TEST_F(Grabs, KeystrokeReportsPressThenReleaseOnceEach) {
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));
  EXPECT_TRUE(shortcuts_->is_registered(shortcut("ctrl+shift+m")));

  xdotool_key("ctrl+shift+m");
  EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m}));

  seen_.clear();
  xdotool_key("ctrl+shift+m");
  xdotool_key("ctrl+shift+m");
  EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m, pressed_m, released_m}));
}

// X sets a modifier bit for an active lock (LockMask for Caps Lock, NumLock's own bit), so a grab
// on the bare modifiers alone would miss keystrokes while a lock is on. Each lock is toggled back
// off so later steps start from no locks.
TEST_F(Grabs, LockKeysDoNotHideTheShortcut) {
  ASSERT_NE(numlock_mask(), 0u) << "the test server should map NumLock";
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));

  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    seen_.clear();
    xdotool_key(lock);  // on
    xdotool_key("ctrl+shift+m");
    xdotool_key(lock);  // off again
    EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m}));
  }
  // Both at once.
  seen_.clear();
  xdotool_key("Num_Lock");
  xdotool_key("Caps_Lock");
  xdotool_key("ctrl+shift+m");
  xdotool_key("Caps_Lock");
  xdotool_key("Num_Lock");
  EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m}));
}

// A grab matches its modifiers exactly: a missing Shift or Control, an extra Alt, or another key
// must report nothing. front() is printed only on failure, when seen_ is not empty.
TEST_F(Grabs, OtherCombinationsOfTheKeyAreNotReported) {
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));
  for (const char* keys : {"m", "ctrl+m", "shift+m", "ctrl+shift+alt+m", "ctrl+shift+n"}) xdotool_key(keys);
  EXPECT_TRUE(seen_.empty()) << seen_.size() << " reports, first: " << seen_.front();
}

// Holding the keys for 1.2 seconds would let the server's auto-repeat send extra press/release
// pairs; exactly one of each is expected.
TEST_F(Grabs, HeldKeyIsOnePressAndOneRelease) {
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));
  // Longer than the server's auto-repeat delay, so that repeats would come if nothing held them back.
  EXPECT_EQ(testsupport::run_pumping(
                {"xdotool", "keydown", "ctrl+shift+m", "sleep", "1.2", "keyup", "m", "keyup", "shift+ctrl"}),
            0);
  EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m}));
}

// "Ctrl+Shift+m" equals the registered shortcut, so the second registration is refused. A second
// unregister answers false because nothing is left to remove, and no keystroke is reported while
// unregistered.
TEST_F(Grabs, RegistrationBookkeeping) {
  auto m = shortcut("CommandOrControl+Shift+M");
  ASSERT_TRUE(shortcuts_->on_shortcut(m, recorder()));
  auto again = shortcuts_->on_shortcut(shortcut("Ctrl+Shift+m"), recorder());
  EXPECT_FALSE(again);
  ASSERT_TRUE(shortcuts_->unregister(m));
  EXPECT_FALSE(shortcuts_->is_registered(m));
  EXPECT_FALSE(shortcuts_->unregister(m));

  xdotool_key("ctrl+shift+m");
  EXPECT_TRUE(seen_.empty());

  // Registering it again after an unregister works like the first time.
  ASSERT_TRUE(shortcuts_->on_shortcut(m, recorder()));
  xdotool_key("ctrl+shift+m");
  EXPECT_EQ(seen_, (std::vector<Seen>{pressed_m, released_m}));
}

// The handler unregisters its own shortcut during the press, which must not break delivery. calls
// stays at 1, so the release that follows is not reported once the shortcut is gone.
TEST_F(Grabs, HandlerMayUnregisterItsOwnShortcut) {
  auto m = shortcut("CommandOrControl+Shift+M");
  int calls = 0;
  ASSERT_TRUE(shortcuts_->on_shortcut(m, [&](const shell::AppHandle&, const gs::Shortcut& s, const gs::ShortcutEvent&) {
    ++calls;
    EXPECT_TRUE(shortcuts_->unregister(s));
  }));
  xdotool_key("ctrl+shift+m");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(shortcuts_->is_registered(m));
}

// The helper grabs Ctrl+Shift+M first, so the server refuses our grab. The refusal must name
// another application, leave nothing registered, and keep other combinations working.
TEST_F(Grabs, CombinationHeldByAnotherClientIsRefusedAndNothingElseBreaks) {
  OtherClient other;
  ASSERT_EQ(other.send("grab m " + std::to_string(ControlMask | ShiftMask)), "ok");

  auto m = shortcut("CommandOrControl+Shift+M");
  auto result = shortcuts_->on_shortcut(m, recorder());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("another application"), std::string::npos) << result.error().message;
  EXPECT_FALSE(shortcuts_->is_registered(m));

  // Another combination still registers and works.
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+K"), recorder()));
  xdotool_key("ctrl+shift+k");
  EXPECT_EQ(seen_, (std::vector<Seen>{{"CommandOrControl+Shift+K", gs::ShortcutState::pressed},
                                      {"CommandOrControl+Shift+K", gs::ShortcutState::released}}));

  // Once the other client lets go, the combination can be had.
  ASSERT_EQ(other.send("ungrab m " + std::to_string(ControlMask | ShiftMask)), "ok");
  // Once the helper has let go, the same shortcut registers normally.
  EXPECT_TRUE(shortcuts_->on_shortcut(m, recorder()));
}

// After the refusal, the helper must be able to grab the plain and Caps Lock variants; if our
// layer had kept a partial grab, those grabs would be refused.
TEST_F(Grabs, RefusedRegistrationLeavesNoPartialGrab) {
  // The other client holds only the NumLock variant: the plain variant is grabbed first and has to
  // be given back when the NumLock one is refused.
  OtherClient other;
  unsigned mods = ControlMask | ShiftMask;
  ASSERT_EQ(other.send("grab m " + std::to_string(mods | numlock_mask())), "ok");
  ASSERT_FALSE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));
  EXPECT_EQ(other.send("grab m " + std::to_string(mods)), "ok");
  EXPECT_EQ(other.send("grab m " + std::to_string(mods | LockMask)), "ok");
}

// While we hold the shortcut the helper is refused. After the handle is destroyed, both the plain
// variant and the variant with every lock must be free.
TEST_F(Grabs, DestroyingTheHandleReleasesTheGrabs) {
  ASSERT_TRUE(shortcuts_->on_shortcut(shortcut("CommandOrControl+Shift+M"), recorder()));
  OtherClient other;
  unsigned mods = ControlMask | ShiftMask;
  EXPECT_EQ(other.send("grab m " + std::to_string(mods)), "refused");
  shortcuts_.reset();
  testsupport::settle();
  EXPECT_EQ(other.send("grab m " + std::to_string(mods)), "ok");
  EXPECT_EQ(other.send("grab m " + std::to_string(mods | numlock_mask() | LockMask)), "ok");
}

// Checks that initialising the plugin stores a GlobalShortcut in the application's state, and that
// handlers receive an AppHandle sharing that state.
TEST(GlobalShortcutPlugin, PutsItsHandleInTheStoreAndDeliversWithTheApplication) {
  auto state = std::make_shared<shell::detail::AppState>();
  shell::AppHandle app(state);
  auto plugin = gs::plugin();
  EXPECT_EQ(plugin->name(), "global-shortcut");
  ASSERT_TRUE(plugin->initialize(app, nullptr));
  auto handle = app.try_state<gs::GlobalShortcut>();
  ASSERT_TRUE(handle);

  auto m = *gs::Shortcut::parse("CommandOrControl+Shift+M");
  EXPECT_FALSE(handle->is_registered(m));  // built with no shortcuts
  std::vector<gs::ShortcutState> states;
  ASSERT_TRUE(handle->on_shortcut(
      m, [&, app](const shell::AppHandle& given, const gs::Shortcut& s, const gs::ShortcutEvent& e) {
        EXPECT_EQ(given.state(), app.state());
        EXPECT_EQ(s, m);
        states.push_back(e.state);
      }));
  xdotool_key("ctrl+shift+m");
  EXPECT_EQ(states, (std::vector<gs::ShortcutState>{gs::ShortcutState::pressed, gs::ShortcutState::released}));

  // The handle does not keep the application alive.
  std::weak_ptr<shell::detail::AppState> weak = state;
  // Unregistering first drops the handler, and with it the copy of app it captured; only then can
  // the expired check show that the handle itself keeps no owning reference to the state.
  ASSERT_TRUE(handle->unregister(m));
  handle.reset();
  state.reset();
  app = shell::AppHandle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace

// gtk_init_check, unlike gtk_init, returns instead of exiting when there is no display, so the
// parsing tests still run. InitGoogleTest runs first and removes gtest's own flags from argv.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
