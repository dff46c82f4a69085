// Global shortcuts: keyboard combinations grabbed on the X11 root window, reported on the main
// thread with their state (pressed or released).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell::global_shortcut {

enum class ShortcutState { pressed, released };

struct Shortcut {
  uint32_t modifiers = 0;  // X11 modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
  uint32_t keysym = 0;     // X11 keysym of the key
  std::string text;        // the accelerator as given

  // "CommandOrControl+Shift+M", "Alt+F4", "Super+1": modifiers, then one key (letter, digit,
  // function key, or a named key). CommandOrControl and Command mean Control here. Tokens are
  // case-insensitive. Anything else fails (bad_argument). Any thread.
  static Result<Shortcut> parse(std::string_view accelerator);
  bool operator==(const Shortcut& other) const noexcept {
    return modifiers == other.modifiers && keysym == other.keysym;
  }
};

struct ShortcutEvent {
  ShortcutState state;
};

using Handler = std::function<void(const AppHandle&, const Shortcut&, const ShortcutEvent&)>;

// The plugin's handle, kept in the managed-state store. Main thread.
class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Grabs the combination. Fails when it is already registered here or held by another client.
  virtual Result<void> on_shortcut(const Shortcut& shortcut, Handler handler) = 0;
  virtual Result<void> unregister(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

// The plugin, built with no shortcuts and no plugin-wide handler.
std::unique_ptr<Plugin> plugin();

}  // namespace shell::global_shortcut
