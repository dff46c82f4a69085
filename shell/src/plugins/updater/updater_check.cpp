// Settings, the manifest check and the package download of the updater plugin.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "plugins/updater/updater_install.hpp"
#include "plugins/updater/updater_settings.hpp"
#include "shell/url.hpp"

namespace shell::updater {
namespace {

// Returns the parsed URL's string form rather than the input text. `what` names the setting in
// every error message.
Result<std::string> https_url(const std::string& text, const std::string& what) {
  auto url = Url::parse(text);
  if (!url) return fail(what + " \"" + text + "\" is not a valid URL: " + url.error().text());
  if (url->scheme() != "https") return fail(what + " \"" + text + "\" is not an https URL");
  return url->str();
}

// An optional text field of the manifest: absent and null are both "none".
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  // Looks the key up in a plain json object, unlike the ordered_json that the settings use.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(std::string("the update manifest's \"") + key + "\" is not a string");
  return std::optional<std::string>(found->get<std::string>());
}

// A positive whole number no larger than `most`, or the default when the key is absent.
Result<long> bound_setting(const nlohmann::ordered_json& json, const char* key, long fallback, long most) {
  // An absent key returns `fallback` unchecked. A present one must be an integer from 1 to `most`,
  // so 0, 1.5 and "30" are all refused for "downloadSpeedWindow".
  auto found = json.find(key);
  if (found == json.end()) return fallback;
  if (!found->is_number_integer() || found->get<int64_t>() < 1 || found->get<int64_t>() > most)
    return fail(std::string("the updater's \"") + key + "\" must be a whole number from 1 to " + std::to_string(most));
  return static_cast<long>(found->get<int64_t>());
}

// An Updater or Update whose settings pointer is empty fails here instead of being dereferenced by
// check, download or install.
Result<const Settings*> settings_of(const std::shared_ptr<const Settings>& settings) {
  if (!settings) return fail("the updater has no settings");
  return settings.get();
}

}  // namespace

// The checks run in order and stop at the first failure: object shape, endpoint, public key,
// package size, CA file, download bounds; the fixed fetch limits are set last.
Result<Settings> parse_settings(const nlohmann::ordered_json& json, const Version& current,
                                std::string executable_path) {
  if (!json.is_object()) return fail("the updater's settings are missing or not an object");
  Settings settings;
  settings.current_version = current;
  settings.executable_path = std::move(executable_path);

  auto endpoints = json.find("endpoints");
  // Only the first endpoint is read, and it must be a string; any later entries are ignored.
  if (endpoints == json.end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
    return fail("the updater's settings need \"endpoints\", a list holding the manifest URL");
  auto endpoint = https_url((*endpoints)[0].get<std::string>(), "the updater's endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  settings.endpoint = std::move(*endpoint);

  auto pubkey = json.find("pubkey");
  if (pubkey == json.end() || !pubkey->is_string())
    return fail("the updater's settings need \"pubkey\", base64 of a minisign public-key file");
  // The setting is base64 of a whole key file, which public_key_from_base64 decodes before the key
  // line itself is decoded.
  auto key = minisign::public_key_from_base64(pubkey->get<std::string>());
  if (!key) return fail("the updater's public key is unusable: " + key.error().text());
  settings.public_key = *key;

  if (auto limit = json.find("maxPackageSize"); limit != json.end()) {
    // Negative numbers and non-integers fail is_number_unsigned, and zero is refused separately.
    if (!limit->is_number_unsigned() || limit->get<uint64_t>() == 0)
      return fail("the updater's \"maxPackageSize\" must be a positive whole number of bytes");
    settings.max_package_size = limit->get<uint64_t>();
  }
  if (auto ca = json.find("testCaFile"); ca != json.end()) {
    if (!ca->is_string()) return fail("the updater's \"testCaFile\" must be a path");
    // Empty: not set (a test configuration that leaves it to its environment).
    if (!ca->get<std::string>().empty())
      settings.manifest_fetch.ca_file = settings.package_fetch.ca_file = ca->get<std::string>();
  }

  // The speed cap is 1L << 30 = 1073741824 bytes per second; both time bounds are capped at one
  // day.
  auto min_speed = bound_setting(json, "downloadMinSpeed", kDefaultDownloadMinSpeed, 1L << 30);
  if (!min_speed) return std::unexpected(min_speed.error());
  auto window = bound_setting(json, "downloadSpeedWindow", kDefaultDownloadSpeedWindowS, 86400);
  if (!window) return std::unexpected(window.error());
  auto grace = bound_setting(json, "downloadGrace", kDefaultDownloadGraceS, 86400);
  if (!grace) return std::unexpected(grace.error());
  settings.package_fetch.low_speed_bytes = *min_speed;
  settings.package_fetch.low_speed_time_s = *window;
  // The same minimum speed drives both the stall window and the average checked after the grace
  // period.
  settings.package_fetch.minimum_average = curl::Options::MinimumAverage{*min_speed, *grace};

  settings.manifest_fetch.total_timeout_s = 120;
  // 1 << 20 allows a manifest of 1048576 bytes, within 120 seconds overall.
  settings.manifest_fetch.max_size = 1 << 20;
  settings.package_fetch.max_size = settings.max_package_size;
  // A package is a compressed tree: allow generous expansion, but not a decompression bomb.
  settings.unpack.max_total_size = std::min(settings.max_package_size, UINT64_MAX / 8) * 8;
  return settings;
}

Updater updater_from(Settings settings) {
  Updater updater;
  // Held as a shared pointer to const, so the Updates that check() returns share the same
  // immutable settings.
  updater.settings = std::make_shared<const Settings>(std::move(settings));
  return updater;
}

Result<Updater> make_updater(const nlohmann::ordered_json& json, const Version& current, std::string executable_path) {
  auto settings = parse_settings(json, current, std::move(executable_path));
  if (!settings) return std::unexpected(settings.error());
  return updater_from(std::move(*settings));
}

Result<std::optional<Update>> Updater::check() const {
  auto s = settings_of(settings);
  if (!s) return std::unexpected(s.error());
  const Settings& config = **s;

  auto body = curl::get(config.endpoint, config.manifest_fetch);
  if (!body) return std::unexpected(body.error());

  // With exceptions off, invalid JSON yields a discarded value instead of throwing, and that case
  // is caught on the next line.
  auto manifest = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
  if (manifest.is_discarded()) return fail("the update manifest at " + config.endpoint + " is not valid JSON");
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");

  auto version_field = manifest.find("version");
  if (version_field == manifest.end() || !version_field->is_string())
    return fail("the update manifest has no \"version\" text");
  std::string version_text = version_field->get<std::string>();
  auto version = Version::parse(version_text);
  if (!version)
    return fail("the update manifest's version \"" + version_text +
                "\" is not a semantic version: " + version.error().text());
  // A version equal to or older than the running one means no update rather than an error, so
  // notes and platforms are never inspected in that case.
  if (*version <= config.current_version) return std::optional<Update>();

  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no \"platforms\" object");
  // kPlatformKey is fixed at compile time from the target architecture.
  auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end() || !entry->is_object())
    return fail("the update manifest has no package for " + std::string(kPlatformKey));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return fail("the update manifest's package for " + std::string(kPlatformKey) +
                " needs \"url\" and \"signature\" texts");
  // The package URL must also be https, just like the endpoint.
  auto download_url = https_url(url->get<std::string>(), "the package URL");
  if (!download_url) return std::unexpected(download_url.error());

  Update update;
  // The version is kept as the manifest's own text, while the current version is printed by
  // Version::str().
  update.version = std::move(version_text);
  update.current_version = config.current_version.str();
  update.notes = std::move(*notes);
  update.pub_date = std::move(*pub_date);
  update.download_url = std::move(*download_url);
  update.signature = signature->get<std::string>();
  // Sharing the settings pointer makes download and install use the key and limits of this check.
  update.settings = settings;
  return std::optional<Update>(std::move(update));
}

Result<std::vector<uint8_t>> Update::download(std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk,
                                              std::function<void()> on_finish) const {
  auto s = settings_of(settings);
  if (!s) return std::unexpected(s.error());
  const Settings& config = **s;

  // on_chunk receives each chunk's size and the total, when one is known, as the body arrives.
  auto package = curl::get(download_url, config.package_fetch, on_chunk);
  if (!package) return std::unexpected(package.error());
  // on_finish runs once the fetch succeeds and before verification, so it fires even for a package
  // whose signature then fails.
  if (on_finish) on_finish();

  auto verified = verify_package(config, *package, signature);
  if (!verified) return std::unexpected(verified.error());
  // The bytes are returned only after the signature has verified.
  return std::move(*package);
}

Result<void> Update::install(std::span<const uint8_t> package) const {
  auto s = settings_of(settings);
  if (!s) return std::unexpected(s.error());
  // The package is verified again here, because the span passed in need not come from download(),
  // and install_package relies on its caller having verified it.
  auto verified = verify_package(**s, package, signature);
  if (!verified) return verified;
  return install_package(**s, package);
}

}  // namespace shell::updater
