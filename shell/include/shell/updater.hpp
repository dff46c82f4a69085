// The updater plugin: manifest check over HTTPS, download into memory, minisign verification,
// installation in place of the running application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/version.hpp"

namespace shell::updater {

struct Settings;

// The whole package is held in memory; a bigger one is refused (setting "maxPackageSize").
inline constexpr uint64_t kDefaultMaxPackageSize = uint64_t(512) << 20;

// A newer release found by a check.
class Update {
 public:
  std::string version;          // the release's version, as the manifest gives it
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file

  // Any thread but the main thread (it blocks on the network). The package comes back only
  // once its signature verifies with the configured key.
  Result<std::vector<uint8_t>> download(std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk,
                                        std::function<void()> on_finish) const;
  // Verifies the package again and installs it in place of the running application.
  Result<void> install(std::span<const uint8_t> package) const;

  std::shared_ptr<const Settings> settings;
};

class Updater {
 public:
  // Any thread but the main thread. No update: std::nullopt.
  Result<std::optional<Update>> check() const;
  std::shared_ptr<const Settings> settings;
};

// A new updater object from the plugin's settings. Any thread.
Result<Updater> updater(const AppHandle& app);

// The same from explicit values: the plugin's settings object, the running version and the path
// of the running executable, whose installed tree (the parent of its "bin" directory) an
// installation replaces. updater(app) passes the application's own. Any thread.
Result<Updater> make_updater(const nlohmann::ordered_json& settings, const Version& current,
                             std::string executable_path);

std::unique_ptr<Plugin> plugin();

}  // namespace shell::updater
