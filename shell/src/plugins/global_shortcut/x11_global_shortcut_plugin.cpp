// The global-shortcut plugin: it puts the handle into the managed-state store, through which the
// application registers its shortcuts, and answers the page's own registrations, which it reports
// back as "global-shortcut://event" with {shortcut, state: "Pressed" | "Released"}.
#include <vector>

#include "shell/global_shortcut.hpp"
#include "plugins/global_shortcut/x11_global_shortcut.hpp"

namespace shell::global_shortcut {
namespace {

constexpr const char* kPageEvent = "global-shortcut://event";

Result<std::vector<std::string>> shortcut_list(const Invocation& call) {
  auto value = call.arg_value("shortcuts");
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> list;
  if ((*value)->is_string()) {
    list.push_back((*value)->get<std::string>());
    return list;
  }
  if (!(*value)->is_array() || (*value)->empty())
    return fail("invalid argument `shortcuts` for command `" + call.command() + "`: expected a list of shortcuts");
  for (const auto& item : **value) {
    if (!item.is_string())
      return fail("invalid argument `shortcuts` for command `" + call.command() + "`: every shortcut is a string");
    list.push_back(item.get<std::string>());
  }
  return list;
}

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }

  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json& settings) override {
    (void)settings;
    app.manage<GlobalShortcut>(detail::make_x11_global_shortcut(app));
    return {};
  }

  bool handle(std::string_view command, Invocation& call) override {
    auto app = call.app();
    if (!app) return call.reject(app.error().text()), true;
    auto shortcuts = app->try_state<GlobalShortcut>();
    if (!shortcuts) return call.reject("global shortcuts are not available"), true;

    if (command == "register") {
      auto list = shortcut_list(call);
      if (!list) return call.reject(list.error().text()), true;
      std::vector<Shortcut> parsed;
      for (const auto& text : *list) {
        auto shortcut = Shortcut::parse(text);
        if (!shortcut) return call.reject("invalid shortcut \"" + text + "\": " + shortcut.error().text()), true;
        parsed.push_back(*shortcut);
      }
      // All or nothing: a combination that cannot be had undoes the ones this call took.
      for (size_t i = 0; i < parsed.size(); ++i) {
        auto registered = shortcuts->on_shortcut(
            parsed[i], [text = (*list)[i]](const AppHandle& owner, const Shortcut&, const ShortcutEvent& event) {
              nlohmann::json payload = {{"shortcut", text},
                                        {"state", event.state == ShortcutState::pressed ? "Pressed" : "Released"}};
              (void)owner.emit(kPageEvent, payload);
            });
        if (!registered) {
          for (size_t j = 0; j < i; ++j) (void)shortcuts->unregister(parsed[j]);
          call.reject("cannot register \"" + (*list)[i] + "\": " + registered.error().text());
          return true;
        }
      }
      call.resolve(nullptr);
      return true;
    }
    if (command == "unregister") {
      auto list = shortcut_list(call);
      if (!list) return call.reject(list.error().text()), true;
      for (const auto& text : *list) {
        auto shortcut = Shortcut::parse(text);
        if (!shortcut) return call.reject("invalid shortcut \"" + text + "\": " + shortcut.error().text()), true;
        if (auto done = shortcuts->unregister(*shortcut); !done)
          return call.reject("cannot unregister \"" + text + "\": " + done.error().text()), true;
      }
      call.resolve(nullptr);
      return true;
    }
    if (command == "is_registered") {
      auto text = call.arg_string("shortcut");
      if (!text) return call.reject(text.error().text()), true;
      auto shortcut = Shortcut::parse(*text);
      if (!shortcut) return call.reject("invalid shortcut \"" + *text + "\": " + shortcut.error().text()), true;
      call.resolve(shortcuts->is_registered(*shortcut));
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace shell::global_shortcut
