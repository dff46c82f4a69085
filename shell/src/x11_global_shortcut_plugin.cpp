// The global-shortcut plugin: it owns nothing but the handle that it puts into the managed-state
// store, through which the application registers its shortcuts.
#include "shell/global_shortcut.hpp"
#include "x11_global_shortcut.hpp"

namespace shell::global_shortcut {
namespace {

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }

  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json& settings) override {
    (void)settings;
    app.manage<GlobalShortcut>(detail::make_x11_global_shortcut(app));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace shell::global_shortcut
