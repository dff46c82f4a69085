#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "plugins/updater/updater_settings.hpp"

namespace shell::updater {

// Checks the package against the manifest's signature (base64 of a .minisig file) with the
// configured key only.
Result<void> verify_package(const Settings& settings, std::span<const uint8_t> package,
                            const std::string& signature_base64);

// The installed tree that an installation replaces: the parent of the "bin" directory holding the
// running executable. An error when the executable is not in such a tree.
Result<std::filesystem::path> installed_prefix(const std::string& executable_path);

// Removes the staging folders and old trees that interrupted installations left beside `prefix`
// (".<name>.update-XXXXXX" and the same with ".old"), except those a live installer holds.
// Nothing of any other name, and no link, is touched. Answers how many it removed. Any thread.
size_t remove_stale_staging(const std::filesystem::path& prefix) noexcept;

// Replaces the installed tree of settings.executable_path with the package's tree. The package is
// unpacked beside the tree first; the trees are then swapped by rename, so any failure leaves the
// old tree exactly as it was (stale folders of earlier, interrupted installations go first). Where
// the filesystem has no atomic exchange, the prefix is missing for the moment between two renames.
// The caller has verified the package. Any thread.
Result<void> install_package(const Settings& settings, std::span<const uint8_t> package);

}  // namespace shell::updater
