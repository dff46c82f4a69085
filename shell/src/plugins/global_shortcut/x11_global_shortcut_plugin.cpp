// The global-shortcut plugin: it puts the handle into the managed-state store, through which the
// application registers its shortcuts, and answers the page's own registrations, which it reports
// back as "global-shortcut://event" with {shortcut, state: "Pressed" | "Released"}.
#include <vector>

#include "plugins/global_shortcut/x11_global_shortcut.hpp"
#include "shell/global_shortcut.hpp"

namespace shell::global_shortcut {
namespace {

using Json = nlohmann::json;

// Event name for the page: each press or release of a shortcut the page registered is emitted
// under it, with the shortcut spelled as the page sent it.
constexpr const char* kPageEvent = "global-shortcut://event";

// Accepts one string or a non-empty array of strings; "Ctrl+K" becomes ["Ctrl+K"], while [] or
// ["Ctrl+K", 3] is refused before anything is parsed.
Result<std::vector<std::string>> shortcut_list(const Invocation& call) {
  auto value = call.arg_value("shortcuts");
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> list;
  if ((*value)->is_string()) {
    list.push_back((*value)->get<std::string>());
    return list;
  }
  if (!(*value)->is_array() || (*value)->empty()) return call.bad_argument("shortcuts", "expected a list of shortcuts");
  for (const auto& item : **value) {
    if (!item.is_string()) return call.bad_argument("shortcuts", "every shortcut is a string");
    list.push_back(item.get<std::string>());
  }
  return list;
}

// What the page may be told about a call refused here: the caller's to mend, whatever the cause.
std::unexpected<Error> refused(std::string text) { return fail(std::move(text), ErrorKind::bad_argument); }

// Finds the GlobalShortcut that initialize placed in managed state; when it is absent the page
// gets a bad_argument error rather than the lookup's own.
Result<std::shared_ptr<GlobalShortcut>> shortcuts_of(const Invocation& call) {
  auto app = call.app();
  if (!app) return std::unexpected(app.error());
  auto shortcuts = app->try_state<GlobalShortcut>();
  if (!shortcuts) return refused("global shortcuts are not available");
  return shortcuts;
}

// Puts the page's text in quotes ahead of the parser's message, so the page sees which entry of a
// list was rejected.
Result<Shortcut> parsed(const std::string& text) {
  auto shortcut = Shortcut::parse(text);
  if (!shortcut) return refused("invalid shortcut \"" + text + "\": " + shortcut.error().text());
  return shortcut;
}

// Every entry is parsed before any is registered, so one malformed string registers nothing.
Result<Json> register_shortcuts(const Invocation& call) {
  auto shortcuts = shortcuts_of(call);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  auto list = shortcut_list(call);
  if (!list) return std::unexpected(list.error());
  std::vector<Shortcut> wanted;
  for (const auto& text : *list) {
    auto shortcut = parsed(text);
    if (!shortcut) return std::unexpected(shortcut.error());
    wanted.push_back(*shortcut);
  }
  // All or nothing: a combination that cannot be had undoes the ones this call took.
  GlobalShortcut& held = **shortcuts;
  // Each handler captures the text at the same index, so events report the page's own spelling
  // rather than the parsed form.
  for (size_t i = 0; i < wanted.size(); ++i) {
    auto registered = held.on_shortcut(wanted[i], [text = (*list)[i]](const AppHandle& owner, const Shortcut&,
                                                                      const ShortcutEvent& event) {
      Json payload = {{"shortcut", text}, {"state", event.state == ShortcutState::pressed ? "Pressed" : "Released"}};
      (void)owner.emit(kPageEvent, payload);
    });
    if (!registered) {
      // Only the indices before i were taken by this call; with three shortcuts where the third
      // fails, the first two are released, and failures while releasing are ignored.
      for (size_t j = 0; j < i; ++j) (void)held.unregister(wanted[j]);
      return refused("cannot register \"" + (*list)[i] + "\": " + registered.error().text());
    }
  }
  // Success answers the page with JSON null.
  return nullptr;
}

Result<Json> unregister_shortcuts(const Invocation& call) {
  auto shortcuts = shortcuts_of(call);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  auto list = shortcut_list(call);
  if (!list) return std::unexpected(list.error());
  // Parsing and unregistering alternate here, so a bad third entry leaves the first two already
  // unregistered.
  for (const auto& text : *list) {
    auto shortcut = parsed(text);
    if (!shortcut) return std::unexpected(shortcut.error());
    if (auto done = (*shortcuts)->unregister(*shortcut); !done)
      return refused("cannot unregister \"" + text + "\": " + done.error().text());
  }
  return nullptr;
}

// Takes a single "shortcut" string, not a list, and answers with a boolean.
Result<Json> is_registered(const Invocation& call) {
  auto shortcuts = shortcuts_of(call);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  auto text = call.arg_string("shortcut");
  if (!text) return std::unexpected(text.error());
  auto shortcut = parsed(*text);
  if (!shortcut) return std::unexpected(shortcut.error());
  return (*shortcuts)->is_registered(*shortcut);
}

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }

  // The settings are unused; the x11 handle is built from this app, so its handlers emit through
  // it.
  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json& settings) override {
    (void)settings;
    app.manage<GlobalShortcut>(detail::make_x11_global_shortcut(app));
    return {};
  }

  const CommandTable& commands() const override {
    // A function-local static: every instance shares one table, which is safe because the handlers
    // are free functions that capture nothing.
    static const CommandTable kTable = {
        {"register", answer_with(register_shortcuts)},
        {"unregister", answer_with(unregister_shortcuts)},
        {"is_registered", answer_with(is_registered)},
    };
    return kTable;
  }
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace shell::global_shortcut
