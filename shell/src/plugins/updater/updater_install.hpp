#pragma once

#include <span>
#include <string>

#include "plugins/updater/updater_settings.hpp"

namespace shell::updater {

// Checks the package against the manifest's signature (base64 of a .minisig file) with the
// configured key only.
Result<void> verify_package(const Settings& settings, std::span<const uint8_t> package,
                            const std::string& signature_base64);

// Replaces the installed tree of settings.executable_path with the package's tree. The package is
// unpacked beside the tree first; the trees are then swapped by rename, so any failure leaves the
// old tree exactly as it was. The caller has verified the package. Any thread.
Result<void> install_package(const Settings& settings, std::span<const uint8_t> package);

}  // namespace shell::updater
