// Global shortcuts as passive grabs (XGrabKey) on the root window, read back through a GDK filter
// on that window. A grab matches its modifiers exactly, so every combination is grabbed once per
// variant of the lock modifiers (CapsLock, NumLock, ScrollLock) that may be on when the user types.
#include "plugins/global_shortcut/x11_global_shortcut.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/gobj.hpp"
#include "base/main_loop.hpp"

namespace shell::global_shortcut {
namespace {

// Lower-cases each byte through std::tolower, so the name tables below, all keyed in lower case,
// match whatever case the page wrote: "KeyM" becomes "keym".
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips spaces only, at both ends: " Ctrl " becomes "Ctrl". An all-space part becomes empty,
// which parse rejects.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Several spellings share one mask: "command", "cmd" and "cmdorctrl" all give ControlMask, so
// "Cmd+S" and "Ctrl+S" parse to the same modifiers. parse ORs masks in, so naming a modifier twice
// changes nothing.
const std::unordered_map<std::string, uint32_t>& modifier_names() {
  static const std::unordered_map<std::string, uint32_t> kNames{
      {"commandorcontrol", ControlMask},
      {"cmdorctrl", ControlMask},
      {"command", ControlMask},
      {"cmd", ControlMask},
      {"control", ControlMask},
      {"ctrl", ControlMask},
      {"shift", ShiftMask},
      {"alt", Mod1Mask},
      {"option", Mod1Mask},
      {"super", Mod4Mask},
      {"meta", Mod4Mask},
  };
  return kNames;
}

// The last lookup in key_from_token, after its rules for letters, digits, numpad digits and
// function keys. Several spellings share one keysym, e.g. "-" and "minus" both give XK_minus.
const std::unordered_map<std::string, uint32_t>& key_names() {
  static const std::unordered_map<std::string, uint32_t> kNames{
      {"space", XK_space},
      {"tab", XK_Tab},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"del", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"plus", XK_plus},
      {"minus", XK_minus},
      {"-", XK_minus},
      {"equal", XK_equal},
      {"=", XK_equal},
      {"comma", XK_comma},
      {",", XK_comma},
      {"period", XK_period},
      {".", XK_period},
      {"slash", XK_slash},
      {"/", XK_slash},
      {"backslash", XK_backslash},
      {"\\", XK_backslash},
      {"semicolon", XK_semicolon},
      {";", XK_semicolon},
      {"quote", XK_apostrophe},
      {"'", XK_apostrophe},
      {"backquote", XK_grave},
      {"`", XK_grave},
      {"bracketleft", XK_bracketleft},
      {"[", XK_bracketleft},
      {"bracketright", XK_bracketright},
      {"]", XK_bracketright},
      {"printscreen", XK_Print},
      {"pause", XK_Pause},
      {"capslock", XK_Caps_Lock},
      {"numlock", XK_Num_Lock},
      {"scrolllock", XK_Scroll_Lock},
      {"numadd", XK_KP_Add},
      {"numsub", XK_KP_Subtract},
      {"nummult", XK_KP_Multiply},
      {"numdiv", XK_KP_Divide},
      {"numdec", XK_KP_Decimal},
      {"numenter", XK_KP_Enter},
      {"volumeup", XF86XK_AudioRaiseVolume},
      {"volumedown", XF86XK_AudioLowerVolume},
      {"volumemute", XF86XK_AudioMute},
      {"audiovolumeup", XF86XK_AudioRaiseVolume},
      {"audiovolumedown", XF86XK_AudioLowerVolume},
      {"audiovolumemute", XF86XK_AudioMute},
      {"mediaplaypause", XF86XK_AudioPlay},
      {"mediastop", XF86XK_AudioStop},
      {"medianexttrack", XF86XK_AudioNext},
      {"mediaprevioustrack", XF86XK_AudioPrev},
      {"mediatracknext", XF86XK_AudioNext},
      {"mediatrackprevious", XF86XK_AudioPrev},
  };
  return kNames;
}

// False on empty text, so a bare "f" is not taken as a function key.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The keysym of a key token (already lower-cased), or 0.
uint32_t key_from_token(std::string_view token) {
  // Key codes as a web page names them ("KeyM", "Digit1", "Numpad1").
  if (token.size() == 4 && token.starts_with("key") && std::isalpha((unsigned char)token[3])) token.remove_prefix(3);
  // "digit1" is cut to "1", which the single-character rule right below then maps.
  if (token.size() == 6 && token.starts_with("digit") && std::isdigit((unsigned char)token[5])) token.remove_prefix(5);
  // Letters and digits map by offset from XK_a and XK_0: "keym" becomes "m", which gives XK_a +
  // 12.
  if (token.size() == 1) {
    unsigned char c = token[0];
    if (c >= 'a' && c <= 'z') return XK_a + (c - 'a');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
  }
  // "numpad7" gives XK_KP_0 + 7.
  if (token.size() == 7 && token.starts_with("numpad") && std::isdigit((unsigned char)token[6]))
    return XK_KP_0 + (token[6] - '0');
  // An "f" followed by one or two digits; "f12" gives XK_F1 + 11. At most two digits, so stoi
  // cannot overflow. "f0" or "f25" falls through to the table, finds nothing and yields 0.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f' && all_digits(token.substr(1))) {
    int n = std::stoi(std::string(token.substr(1)));
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  // 0 means no key; parse treats it as an unknown name.
  auto found = key_names().find(std::string(token));
  return found == key_names().end() ? 0 : found->second;
}

}  // namespace

// Splits on '+' and trims and lower-cases each part. Any number of modifiers is allowed, but
// exactly one key. A plus key must be written "Plus", since "Ctrl++" yields an empty part.
Result<Shortcut> Shortcut::parse(std::string_view accelerator) {
  Shortcut shortcut;
  // The text as given, untrimmed, is what every error message quotes.
  shortcut.text = std::string(accelerator);
  auto quoted = [&] { return "\"" + shortcut.text + "\""; };
  // Checked first, so blank input gets its own message rather than "empty part".
  if (trim(accelerator).empty()) return fail("empty accelerator", ErrorKind::bad_argument);
  size_t pos = 0;
  while (true) {
    size_t plus = accelerator.find('+', pos);
    // With no '+' left, npos as the count takes the rest of the text.
    std::string_view raw = accelerator.substr(pos, plus == std::string_view::npos ? plus : plus - pos);
    std::string token = lower(trim(raw));
    // Catches "Ctrl+" and "Ctrl++S".
    if (token.empty()) return fail("empty part in accelerator " + quoted(), ErrorKind::bad_argument);
    if (auto m = modifier_names().find(token); m != modifier_names().end()) {
      shortcut.modifiers |= m->second;
    } else if (uint32_t key = key_from_token(token)) {
      // "A+B" is refused rather than letting the later key win.
      if (shortcut.keysym) return fail("accelerator " + quoted() + " names more than one key", ErrorKind::bad_argument);
      shortcut.keysym = key;
    } else {
      return fail("unknown key or modifier \"" + std::string(trim(raw)) + "\" in accelerator " + quoted(),
                  ErrorKind::bad_argument);
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  // "Ctrl+Shift" alone names no key.
  if (!shortcut.keysym) return fail("accelerator " + quoted() + " names no key", ErrorKind::bad_argument);
  return shortcut;
}

namespace detail {
namespace {

// The eight core modifier bits. on_xevent masks the event state with these so pointer-button bits
// never spoil the comparison.
constexpr unsigned kAllModifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The modifier bit that a lock key (NumLock, ScrollLock) sets on this server, or 0.
unsigned modifier_of(Display* display, KeySym keysym) {
  // A keysym with no keycode on this keyboard cannot be bound to a modifier.
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  // Row i of the modifier map belongs to bit 1 << i (Shift first, Mod5 last). The scan stops at
  // the first row that holds the key.
  for (int modifier = 0; modifier < 8 && !mask; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) {
        mask = 1u << modifier;
        break;
      }
  // Freed on every path once the map was obtained.
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the bits in `ignored`, the empty one first.
std::vector<unsigned> lock_variants(unsigned ignored) {
  // With ignored = LockMask | Mod2Mask the result is 0, Lock, Mod2, Lock|Mod2, i.e. 2^n masks.
  // ignored holds at most three lock bits, so at most eight grabs.
  std::vector<unsigned> bits;
  for (unsigned bit = 1; bit <= Mod5Mask; bit <<= 1)
    if (ignored & bit) bits.push_back(bit);
  std::vector<unsigned> variants;
  for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
    unsigned mask = 0;
    for (size_t i = 0; i < bits.size(); ++i)
      if (subset & (1u << i)) mask |= bits[i];
    variants.push_back(mask);
  }
  return variants;
}

// One per registered shortcut. The keycode and lock bits are fixed at grab time, so ungrab
// releases exactly the masks that were grabbed.
struct Registration {
  Shortcut shortcut;
  Handler handler;
  KeyCode keycode = 0;
  unsigned ignored = 0;  // lock modifiers grabbed in every variant
  bool pressed = false;  // between a reported press and its release
};

// Nothing touches X until the first registration attaches to the display. After that, every
// grabbed key reaches filter on the root window.
class X11GlobalShortcut final : public GlobalShortcut {
 public:
  explicit X11GlobalShortcut(const AppHandle& app) : app_(app.state()) {}

  // Never attached means nothing was grabbed and no filter was installed. The filter is removed so
  // the root window never calls back into a destroyed object.
  ~X11GlobalShortcut() override {
    if (!display_) return;
    for (const auto& r : registrations_) ungrab(*r);
    gdk_window_remove_filter(root_, &X11GlobalShortcut::filter, this);
  }

  Result<void> on_shortcut(const Shortcut& shortcut, Handler handler) override {
    if (!shortcut.keysym) return fail("shortcut has no key");
    if (is_registered(shortcut)) return fail("shortcut " + shortcut.text + " is already registered");
    // Must come before the keycode lookup, which needs the X display.
    if (auto ready = attach(); !ready) return ready;
    Display* xdisplay = x_display();
    KeyCode keycode = XKeysymToKeycode(xdisplay, shortcut.keysym);
    if (!keycode) return fail("the key of shortcut " + shortcut.text + " is not on this keyboard");
    // Two names for one physical key ("Plus" and "Equal" on some layouts) are one grab.
    for (const auto& r : registrations_)
      if (r->keycode == keycode && r->shortcut.modifiers == shortcut.modifiers)
        return fail("shortcut " + shortcut.text + " is already registered as " + r->shortcut.text);

    auto registration = std::make_unique<Registration>();
    registration->shortcut = shortcut;
    registration->handler = std::move(handler);
    registration->keycode = keycode;
    // Modifiers the shortcut names itself stay required. With NumLock on Mod2, a shortcut without
    // Mod2 ignores Lock|Mod2, plus ScrollLock's bit if it has one.
    registration->ignored =
        (LockMask | modifier_of(xdisplay, XK_Num_Lock) | modifier_of(xdisplay, XK_Scroll_Lock)) & ~shortcut.modifiers;

    // X reports grab errors asynchronously. XSync below makes them arrive before the trap is
    // popped, so the code seen is this grab's.
    gdk_x11_display_error_trap_push(display_.get());
    for (unsigned variant : lock_variants(registration->ignored))
      XGrabKey(xdisplay, keycode, shortcut.modifiers | variant, root_xid(), False, GrabModeAsync, GrabModeAsync);
    XSync(xdisplay, False);
    if (int code = gdk_x11_display_error_trap_pop(display_.get()); code != 0) {
      // Some variants may have been grabbed before another client's grab refused the rest.
      ungrab(*registration);
      if (code == BadAccess) return fail("shortcut " + shortcut.text + " is held by another application");
      return fail("shortcut " + shortcut.text + " could not be grabbed (X error " + std::to_string(code) + ")");
    }
    // Stored only after every variant was grabbed, so unregister and the destructor ungrab only
    // registrations that fully succeeded.
    registrations_.push_back(std::move(registration));
    return {};
  }

  // Matches by Shortcut equality, not by keycode.
  Result<void> unregister(const Shortcut& shortcut) override {
    auto found = std::find_if(registrations_.begin(), registrations_.end(),
                              [&](const auto& r) { return r->shortcut == shortcut; });
    if (found == registrations_.end()) return fail("shortcut " + shortcut.text + " is not registered");
    ungrab(**found);
    registrations_.erase(found);
    return {};
  }

  bool is_registered(const Shortcut& shortcut) const override {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const auto& r) { return r->shortcut == shortcut; });
  }

 private:
  // Idempotent: the first successful call takes a reference on the default display and installs
  // the filter. A display that is not X11 fails every registration.
  Result<void> attach() {
    if (display_) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("global shortcuts need an X11 display");
    display_ = gobj_ptr<GdkDisplay>::ref(display);
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    Display* xdisplay = x_display();
    // A held key then repeats as presses alone, without a release between them; GDK asks for the
    // same, this makes it independent of that.
    Bool supported = False;
    // The result is not checked. is_repeat_release handles servers that do not honour the request.
    XkbSetDetectableAutoRepeat(xdisplay, True, &supported);
    gdk_window_add_filter(root_, &X11GlobalShortcut::filter, this);
    return {};
  }

  ::Window root_xid() const { return GDK_WINDOW_XID(root_); }
  Display* x_display() const { return gdk_x11_display_get_xdisplay(display_.get()); }

  // Errors are swallowed, so this also clears up a partly grabbed registration after a failed
  // grab.
  void ungrab(const Registration& r) {
    Display* xdisplay = x_display();
    gdk_x11_display_error_trap_push(display_.get());
    for (unsigned variant : lock_variants(r.ignored))
      XUngrabKey(xdisplay, r.keycode, r.shortcut.modifiers | variant, root_xid());
    XSync(xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(display_.get());
  }

  // A handler that throws is reported; GDK then handles the key event as if we had not seen it.
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self) noexcept {
    // Stays CONTINUE if the handler throws, so GDK processes the event normally.
    GdkFilterReturn verdict = GDK_FILTER_CONTINUE;
    shell::detail::run_guarded("global shortcut handler", [&] {
      verdict = static_cast<X11GlobalShortcut*>(self)->on_xevent(static_cast<XEvent*>(raw));
    });
    return verdict;
  }

  // Without detectable auto-repeat, a held key sends release/press pairs with the same time stamp.
  static bool is_repeat_release(const XKeyEvent& release) {
    // XPeekEvent blocks on an empty queue. Checking only events already read keeps the filter from
    // waiting on the server.
    if (XEventsQueued(release.display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(release.display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
  }

  // Returns REMOVE for every press or release of a registered shortcut, repeats included; all
  // other events go on to GDK.
  GdkFilterReturn on_xevent(XEvent* event) {
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    Registration* match = nullptr;
    for (const auto& r : registrations_) {
      if (r->keycode != key.keycode) continue;
      // A release is the end of a press we reported, whatever modifiers are still held by then.
      bool same =
          event->type == KeyRelease ? r->pressed : (key.state & kAllModifiers & ~r->ignored) == r->shortcut.modifiers;
      if (same) {
        match = r.get();
        break;
      }
    }
    if (!match) return GDK_FILTER_CONTINUE;

    ShortcutState state;
    if (event->type == KeyPress) {
      // With detectable auto-repeat, a held key sends further presses while pressed is still true;
      // each one is dropped.
      if (match->pressed) return GDK_FILTER_REMOVE;  // auto-repeat
      match->pressed = true;
      state = ShortcutState::pressed;
    } else {
      // The release half of a repeat pair; pressed stays set and nothing is reported.
      if (is_repeat_release(key)) return GDK_FILTER_REMOVE;
      match->pressed = false;
      state = ShortcutState::released;
    }
    // Copies: the handler may unregister this very shortcut.
    Handler handler = match->handler;
    Shortcut shortcut = match->shortcut;
    // A weak reference that has expired hands the handler an AppHandle built from a null state.
    if (handler) handler(AppHandle(app_.lock()), shortcut, ShortcutEvent{state});
    return GDK_FILTER_REMOVE;
  }

  std::weak_ptr<shell::detail::AppState> app_;
  gobj_ptr<GdkDisplay> display_;  // taken at the first registration
  GdkWindow* root_ = nullptr;     // borrowed: the display's screen owns it
  std::vector<std::unique_ptr<Registration>> registrations_;
};

}  // namespace

// The constructor does not touch X, so creating this succeeds on any display. A non-X11 display is
// reported at the first on_shortcut.
std::shared_ptr<GlobalShortcut> make_x11_global_shortcut(const AppHandle& app) {
  return std::make_shared<X11GlobalShortcut>(app);
}

}  // namespace detail
}  // namespace shell::global_shortcut
