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

#include "shell/app.hpp"
#include "shell/version.hpp"

namespace shell::updater {

struct Settings;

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

// A new updater object from the plugin's settings.
Result<Updater> updater(const AppHandle& app);

std::unique_ptr<Plugin> plugin();

}  // namespace shell::updater
