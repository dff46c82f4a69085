// The updater plugin as the application sees it: settings from the built-in context, the current
// version from the package information, the install target from the running executable.
#include "app/app.hpp"
#include "plugins/updater/updater_install.hpp"
#include "shell/thread.hpp"
#include "shell/updater.hpp"

namespace shell::updater {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> initialize(const AppHandle&, const nlohmann::ordered_json& settings) override {
    // Deeper checks wait for updater(): a bad key must cost the update check, not the start-up.
    if (!settings.is_null() && !settings.is_object()) return fail("the updater plugin's settings must be an object");
    // An installation killed half-way leaves folders beside the installed tree. They go at every
    // start, on the async pool: removing a tree must not hold up the window.
    if (auto prefix = installed_prefix(detail::executable_path()))
      async::spawn([prefix = std::move(*prefix)] { remove_stale_staging(prefix); });
    return {};
  }

  // Updates are driven by the application's own code; the permission tables grant the page none
  // of these, so a call that reaches here anyway is refused.
  const CommandTable& commands() const override {
    static const CommandTable kTable = [] {
      CommandTable table;
      for (std::string name : {"check", "download", "download_and_install", "install"})
        table.emplace(name, answer_with([name](const Invocation&) -> Result<nlohmann::json> {
                        return fail("the updater's command \"" + name + "\" is not available to pages",
                                    ErrorKind::bad_argument);
                      }));
      return table;
    }();
    return kTable;
  }
};

}  // namespace

Result<Updater> updater(const AppHandle& app) {
  auto context = app.context();
  if (!context) return std::unexpected(context.error());
  const AppContext& known = *context;
  auto settings = known.config.plugins.find("updater");
  if (settings == known.config.plugins.end()) return fail("the updater plugin has no settings");
  return make_updater(settings->second, known.package_info.version, detail::executable_path());
}

std::unique_ptr<Plugin> plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace shell::updater
