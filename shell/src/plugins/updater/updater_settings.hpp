// What an updater object carries: the plugin's settings read once, the running version and the
// executable whose installed tree an installation replaces. Immutable once made, shared between
// the updater and the updates it finds; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/updater/archive_extract.hpp"
#include "plugins/updater/curl_https.hpp"
#include "plugins/updater/minisign.hpp"
#include "shell/updater.hpp"
#include "shell/version.hpp"

namespace shell::updater {

// The manifest's key for the packages of this machine.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kPlatformKey = "linux-i686";
#elif defined(__arm__)
inline constexpr std::string_view kPlatformKey = "linux-armv7";
#else
#error "unknown platform: add its manifest key"
#endif

// Bounds of a package download, each a setting of its own ("downloadMinSpeed" in bytes per
// second, "downloadSpeedWindow" and "downloadGrace" in seconds): it is abandoned when it stays
// below the minimum speed for a whole window, or when, after the grace period, it has averaged
// less than the minimum speed over the whole package. At the defaults a server that drips ends
// within 30 s, and no download of a 10 MiB package outlasts 120 s + 10240 s (under 3 hours, well
// inside the four hours between checks).
inline constexpr long kDefaultDownloadMinSpeed = 1024;
inline constexpr long kDefaultDownloadSpeedWindowS = 30;
inline constexpr long kDefaultDownloadGraceS = 120;

struct Settings {
  std::string endpoint;  // the manifest's https URL
  minisign::PublicKey public_key;
  Version current_version;
  std::string executable_path;
  uint64_t max_package_size = kDefaultMaxPackageSize;
  curl::Options manifest_fetch;  // bounded in total: a manifest is small
  curl::Options package_fetch;   // bounded in speed and in average speed: a package may be big
  archive::Limits unpack;
  // Swap the trees in one atomic rename; false takes the two-rename path that filesystems without
  // RENAME_EXCHANGE need (tests exercise it on filesystems that have it).
  bool exchange_trees = true;
};

// Reads the plugin's settings object: "endpoints" (the first is used; https only), "pubkey"
// (base64 of a minisign public-key file), optionally "maxPackageSize" (bytes), the download bounds
// above and, for tests only, "testCaFile" (a PEM CA that TLS trusts instead of the system store).
Result<Settings> parse_settings(const nlohmann::ordered_json& settings, const Version& current,
                                std::string executable_path);

// Wraps finished settings (tests adjust fields such as the time limits first).
Updater updater_from(Settings settings);

}  // namespace shell::updater
