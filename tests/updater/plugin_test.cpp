// The updater plugin against a real loopback HTTPS server: manifest checks, downloads with their
// signature check and size limit, and installation into a fake installed tree.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "fixture.hpp"
#include "plugins/updater/updater_install.hpp"
#include "plugins/updater/updater_settings.hpp"
#include "shell/updater.hpp"

namespace {

using namespace updater_test;
using shell::updater::Update;
using shell::updater::Updater;

const shell::Version current = shell::Version::parse("2.3.2").value();

// Fixture shared by every test in this file: the key pairs, the signed package and its signature
// are built once per suite, because making keys and archives is slow and every test needs the same
// ones.
class PluginTest : public ::testing::Test {
 protected:
  // Runs once before the first test, and the order matters: the archive of app_tree("new") must
  // exist in the server's root before it is signed. The base64 signature is what well-formed
  // manifests carry.
  static void SetUpTestSuite() {
    dir = new TempDir;
    signer = new Keys(make_keys(dir->path(), "signer"));
    stranger = new Keys(make_keys(dir->path(), "stranger"));
    package_file = server().root() / "tolvin-desktop-2.4.0.tar.gz";
    make_archive(package_file, app_tree("new"));
    package_signature = base64(sign(*signer, package_file));
  }
  // Frees what SetUpTestSuite allocated, in reverse order.
  static void TearDownTestSuite() {
    delete signer;
    delete stranger;
    delete dir;
  }

  // Writes `content` under the server's root, where the tests then reach it as server().url(name).
  static void publish(const std::string& name, std::string_view content) {
    write_file(server().root() / name, content);
  }

  // An updater whose settings point at the manifest `manifest` and trust the signer's key. The
  // default executable path need not exist, because checks and downloads do not touch the
  // installed tree. A failure is recorded without stopping the test, and a default Updater is
  // returned so the caller fails later on its own checks.
  static Updater updater_for(const std::string& manifest, const fs::path& executable = "/nowhere/bin/tolvin-desktop") {
    auto made = shell::updater::make_updater(settings_for(manifest, *signer), current, executable.string());
    EXPECT_TRUE(made) << made.error().text();
    return made.value_or(Updater{});
  }

  // The update a check of a manifest naming `package` with `signature` finds.
  static Update found(const std::string& manifest_name, const std::string& package_url, const std::string& signature,
                      const fs::path& executable = "/nowhere/bin/tolvin-desktop") {
    // Version 2.4.0 is above `current` (2.3.2), so a working check must report an update.
    publish(manifest_name, manifest_json("2.4.0", package_url, signature));
    auto checked = updater_for(manifest_name, executable).check();
    EXPECT_TRUE(checked) << checked.error().text();
    // `checked` is a result holding an optional: `!checked` is a failed check, and `!*checked` is
    // a check that found nothing newer. ADD_FAILURE is used because ASSERT cannot appear in a
    // function that returns a value.
    if (!checked || !*checked) {
      ADD_FAILURE() << "no update found";
      return Update{};
    }
    return **checked;
  }

  // Suite-wide state, set in SetUpTestSuite and read by every test. The raw pointers live until
  // TearDownTestSuite.
  static inline TempDir* dir;
  static inline Keys* signer;
  static inline Keys* stranger;
  static inline fs::path package_file;
  static inline std::string package_signature;
};

// ASSERT_FALSE returns only from this helper, so the caller carries on after a missing error. The
// error text must contain `words` as a plain substring, so cases name a telling fragment rather
// than the whole message.
void expect_error(const auto& result, std::string_view words) {
  ASSERT_FALSE(result) << "expected an error with \"" << words << "\"";
  EXPECT_NE(result.error().text().find(words), std::string::npos) << result.error().text();
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(PluginTest, SettingsAreCheckedWhenAnUpdaterIsMade) {
  // A valid baseline. Each case changes exactly one thing in a copy, so the error can be traced to
  // that change.
  auto good = settings_for("latest.json", *signer);
  struct Case {
    const char* what;
    std::function<void(nlohmann::ordered_json&)> change;
    const char* words;
  };
  // Each entry holds a label for the trace, the change to the settings and a fragment the
  // resulting error must contain. "no settings" replaces the whole object with null.
  std::vector<Case> cases = {
      {"no settings", [](auto& s) { s = nullptr; }, "not an object"},
      {"no endpoints", [](auto& s) { s.erase("endpoints"); }, "\"endpoints\""},
      {"empty endpoints", [](auto& s) { s["endpoints"] = nlohmann::ordered_json::array(); }, "\"endpoints\""},
      {"http endpoint", [](auto& s) { s["endpoints"] = {"http://127.0.0.1:1/latest.json"}; }, "not an https URL"},
      {"endpoint not a URL", [](auto& s) { s["endpoints"] = {"releases"}; }, "not a valid URL"},
      {"no pubkey", [](auto& s) { s.erase("pubkey"); }, "\"pubkey\""},
      {"pubkey not base64 of a key file", [](auto& s) { s["pubkey"] = base64("just text"); }, "public key"},
      {"zero size limit", [](auto& s) { s["maxPackageSize"] = 0; }, "maxPackageSize"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, so changes never pile up from one case to the next.
    auto settings = good;
    c.change(settings);
    expect_error(shell::updater::make_updater(settings, current, "/x/bin/tolvin-desktop"), c.words);
  }
  // The unchanged settings are accepted, so each failure above comes from its own change alone.
  EXPECT_TRUE(shell::updater::make_updater(good, current, "/x/bin/tolvin-desktop"));
}

// A broken key costs the update checks (updater() fails), never the application's start-up.
TEST_F(PluginTest, PluginStartsWhateverTheUpdaterSettingsHold) {
  // The plugin is reached through its factory and must report the name "updater".
  auto plugin = shell::updater::plugin();
  EXPECT_EQ(plugin->name(), "updater");
  auto broken = settings_for("latest.json", *signer);
  broken["pubkey"] = "not a key";
  shell::AppHandle app;
  // Null settings and settings with an unusable key both let initialize succeed. Only settings
  // that are not an object, such as the array below, make it fail.
  EXPECT_TRUE(plugin->initialize(app, nullptr));
  EXPECT_TRUE(plugin->initialize(app, broken));
  EXPECT_FALSE(plugin->initialize(app, nlohmann::ordered_json::array()));
}

// ---------------------------------------------------------------------------------------------
// Manifest checks

TEST_F(PluginTest, CheckFindsOnlyNewerReleasesBySemverPrecedence) {
  struct Case {
    const char* version;
    bool newer;
  };
  // Ordered by semver precedence against 2.3.2. A pre-release of a later version (2.3.3-rc.1) is
  // newer, while a pre-release of the same version (2.3.2-beta) is older. Build metadata
  // (+build.7) does not count, so that version equals the current one. Numeric comparison makes
  // 2.3.10 newer even though "10" sorts before "2" as text.
  std::vector<Case> cases = {
      {"2.4.0", true},          {"2.3.3", true},  {"3.0.0", true},       {"2.3.3-rc.1", true}, {"2.3.2", false},
      {"2.3.2+build.7", false}, {"2.3.1", false}, {"2.3.2-beta", false}, {"1.99.99", false},   {"2.3.10", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The same manifest name is republished for every case, so each check must read the body just
    // written.
    publish("versions.json", manifest_json(c.version, server().url("tolvin-desktop-2.4.0.tar.gz"), package_signature));
    auto checked = updater_for("versions.json").check();
    ASSERT_TRUE(checked) << checked.error().text();
    // The optional inside the result says whether an update was found, and that must match the
    // case.
    ASSERT_EQ(checked->has_value(), c.newer);
    if (c.newer) {
      const Update& update = **checked;
      EXPECT_EQ(update.version, c.version);
      // The current version is reported as text, exactly as `current` was parsed.
      EXPECT_EQ(update.current_version, "2.3.2");
      EXPECT_EQ(update.notes, "Fixes");
      EXPECT_EQ(update.pub_date, "2026-01-02T03:04:05Z");
      EXPECT_EQ(update.download_url, server().url("tolvin-desktop-2.4.0.tar.gz"));
      EXPECT_EQ(update.signature, package_signature);
    }
  }
}

// A manifest URL that serves the real package, so the only defect in a case is the one it
// introduces.
TEST_F(PluginTest, BrokenManifestsAreCheckErrorsWithTheirReason) {
  std::string url = server().url("tolvin-desktop-2.4.0.tar.gz");
  // Parses a valid manifest, applies one change and serialises it again, so the body stays valid
  // JSON apart from that change.
  auto with = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
    auto manifest = nlohmann::ordered_json::parse(manifest_json("2.4.0", url, package_signature));
    change(manifest);
    return manifest.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    const char* words;
  };
  // The two nested cases send hundreds of thousands of brackets. A balanced array must come back
  // as an ordinary "not a JSON object" error and an unterminated object as "not valid JSON".
  // "other platform only" builds a manifest whose only package is for darwin-aarch64, while the
  // check looks for linux-x86_64.
  std::vector<Case> cases = {
      {"not JSON", "{\"version\": \"2.4.0\", ", "not valid JSON"},
      {"HTML", "<html>oops</html>", "not valid JSON"},
      {"a list", "[]", "not a JSON object"},
      {"no version", with([](auto& m) { m.erase("version"); }), "no \"version\""},
      {"version a number", with([](auto& m) { m["version"] = 3; }), "no \"version\""},
      {"version not semver", with([](auto& m) { m["version"] = "2.4"; }), "not a semantic version"},
      {"no platforms", with([](auto& m) { m.erase("platforms"); }), "no \"platforms\""},
      {"other platform only", manifest_json("2.4.0", url, package_signature, "darwin-aarch64"),
       "no package for linux-x86_64"},
      {"no signature", with([](auto& m) { m["platforms"]["linux-x86_64"].erase("signature"); }), "\"signature\""},
      {"http package URL", manifest_json("2.4.0", "http://127.0.0.1/p.tar.gz", package_signature), "not an https URL"},
      {"file package URL", manifest_json("2.4.0", "file:///etc/passwd", package_signature), "not an https URL"},
      {"notes a number", with([](auto& m) { m["notes"] = 7; }), "\"notes\""},
      {"deeply nested", std::string(200000, '[') + std::string(200000, ']'), "not a JSON object"},
      {"nested without end", std::string(500000, '{'), "not valid JSON"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Same name each time, overwritten per case.
    publish("broken.json", c.body);
    // Each case's manifest is rejected during the check itself, before any download.
    expect_error(updater_for("broken.json").check(), c.words);
  }
}

TEST_F(PluginTest, ServerAndTransportFailuresAreCheckErrors) {
  // Published so that the https redirect at the end has something real to land on.
  publish("good.json", manifest_json("2.4.0", server().url("tolvin-desktop-2.4.0.tar.gz"), package_signature));
  struct Case {
    const char* what;
    std::string endpoint;
    const char* words;
  };
  // The endpoints are paths the test server answers specially: a forced status code, a missing
  // file, and a redirect to the target given in `to`. A redirect to plain http must fail even
  // though the target is never reached.
  std::vector<Case> cases = {
      {"server error", "status/500", "HTTP 500"},
      {"not found", "missing.json", "HTTP 404"},
      {"redirect to http", "redirect?to=http://127.0.0.1:9/good.json", "https"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error(updater_for(c.endpoint).check(), c.words);
  }

  // A redirect that stays on https is followed.
  auto redirected = updater_for("redirect?to=" + server().url("good.json")).check();
  // The following redirect must still yield a usable check that finds the 2.4.0 update.
  ASSERT_TRUE(redirected) << redirected.error().text();
  EXPECT_TRUE(redirected->has_value());

  // Without the test CA the server's certificate is not trusted: TLS is verified.
  auto settings = settings_for("good.json", *signer);
  // Removing testCaFile leaves only the default trust store, which does not include the test
  // server's certificate authority, so the handshake must fail.
  settings.erase("testCaFile");
  auto untrusting = shell::updater::make_updater(settings, current, "/x/bin/tolvin-desktop");
  ASSERT_TRUE(untrusting);
  expect_error(untrusting->check(), "certificate");
}

// ---------------------------------------------------------------------------------------------
// Downloads

TEST_F(PluginTest, DownloadDeliversTheVerifiedPackageWithProgress) {
  // The same package signed in the legacy form. Both forms must verify against the same public
  // key.
  std::string legacy_signature = base64(sign(*signer, package_file, /*legacy=*/true));
  auto expected = bytes_of(package_file);
  // One pass for each signature form, each with its own manifest and update.
  for (const auto& [what, signature] :
       {std::pair{"prehashed", package_signature}, std::pair{"legacy", legacy_signature}}) {
    SCOPED_TRACE(what);
    Update update = found("download.json", server().url("tolvin-desktop-2.4.0.tar.gz"), signature);
    // Tallies filled by the callbacks: bytes reported, finish calls, and every total announced
    // with a chunk.
    size_t received = 0;
    int finishes = 0;
    std::vector<std::optional<uint64_t>> totals;
    // The first callback gets each chunk's size and the announced total, if any. The second is the
    // end signal, and no chunk may follow it.
    auto bytes = update.download(
        [&](size_t chunk, std::optional<uint64_t> total) {
          EXPECT_EQ(finishes, 0) << "a chunk after the end";
          received += chunk;
          totals.push_back(total);
        },
        [&] { ++finishes; });
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, expected);
    // The chunk sizes add up to exactly the delivered bytes, so no data goes unreported.
    EXPECT_EQ(received, expected.size());
    EXPECT_EQ(finishes, 1);
    ASSERT_FALSE(totals.empty());
    // The server announces a length here, so every progress call must carry the full package size.
    for (auto total : totals) EXPECT_EQ(total, expected.size());
  }
}

TEST_F(PluginTest, PackagesThatDoNotVerifyAreDownloadErrors) {
  auto original = read_file(package_file);
  std::string tampered = original;
  // Flipping bit 0x20 of the middle byte changes the content but not its length, so only the
  // signature check can notice.
  tampered[tampered.size() / 2] ^= 0x20;
  publish("tampered.tar.gz", tampered);

  // A valid signature, but made with a key the settings do not trust.
  std::string stranger_signature = base64(sign(*stranger, package_file));
  std::string comment_changed = sign(*signer, package_file);
  // The signature text before base64 contains a trusted comment. "timestamp:1700000000" is 20
  // characters and is replaced by another 20, so the layout stays intact and only the signed
  // comment differs.
  comment_changed.replace(comment_changed.find("timestamp:1700000000"), 20, "timestamp:1999999999");

  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    const char* words;
  };
  // Every manifest here is valid, so the check succeeds and each failure shows up in download.
  // "signature of nothing" holds only an untrusted comment line with no signature after it.
  std::vector<Case> cases = {
      {"package changed", "tampered.tar.gz", package_signature, "does not verify"},
      {"signed by another key", "tolvin-desktop-2.4.0.tar.gz", stranger_signature, "another key"},
      {"trusted comment changed", "tolvin-desktop-2.4.0.tar.gz", base64(comment_changed), "trusted comment"},
      {"signature not base64", "tolvin-desktop-2.4.0.tar.gz", "***", "signature is unusable"},
      {"signature of nothing", "tolvin-desktop-2.4.0.tar.gz", base64("untrusted comment: x\n"),
       "signature is unusable"},
      {"package missing", "gone.tar.gz", package_signature, "HTTP 404"},
      {"package redirected to http", "redirect?to=http://127.0.0.1:9/p.tar.gz", package_signature, "https"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Republished for each case with that case's URL and signature.
    Update update = found("bad-download.json", server().url(c.package), c.signature);
    // The callbacks do nothing, because only the error matters here.
    expect_error(update.download([](size_t, std::optional<uint64_t>) {}, [] {}), c.words);
  }
}

TEST_F(PluginTest, PackagesBeyondTheSizeLimitAreRefused) {
  const uint64_t size = fs::file_size(package_file);
  // Builds an updater with `limit` as maxPackageSize and a manifest whose package is served from
  // `package_path`. The returned Update carries that limit into its download.
  auto with_limit = [&](uint64_t limit, const std::string& package_path) {
    auto settings = settings_for("limited.json", *signer);
    settings["maxPackageSize"] = limit;
    publish("limited.json", manifest_json("2.4.0", server().url(package_path), package_signature));
    auto updater = shell::updater::make_updater(settings, current, "/x/bin/tolvin-desktop");
    EXPECT_TRUE(updater);
    auto checked = updater->check();
    EXPECT_TRUE(checked && *checked);
    return **checked;
  };

  // Announced length over the limit: refused before any of the body is taken.
  size_t received = 0;
  // The limit is one byte under the package size. The plain path is served with a length, so the
  // refusal must come before any chunk is reported.
  auto announced = with_limit(size - 1, "tolvin-desktop-2.4.0.tar.gz")
                       .download([&](size_t chunk, std::optional<uint64_t>) { received += chunk; }, [] {});
  expect_error(announced, "larger than the limit");
  EXPECT_EQ(received, 0u);

  // No announced length: refused as soon as the limit is passed.
  received = 0;
  auto unannounced = with_limit(size - 1, "nolength/tolvin-desktop-2.4.0.tar.gz")
                         .download(
                             [&](size_t chunk, std::optional<uint64_t> total) {
                               EXPECT_FALSE(total);
                               received += chunk;
                             },
                             [] {});
  expect_error(unannounced, "larger than the limit");
  // Reported bytes never exceed the limit (size - 1), so no chunk past the limit reaches the
  // caller.
  EXPECT_LE(received, size - 1);

  // Exactly the limit is allowed, with or without a length.
  EXPECT_TRUE(with_limit(size, "tolvin-desktop-2.4.0.tar.gz").download({}, {}));
  EXPECT_TRUE(with_limit(size, "nolength/tolvin-desktop-2.4.0.tar.gz").download({}, {}));
}

TEST_F(PluginTest, AStalledServerEndsTheDownload) {
  // The Update is built by hand rather than by a check, so the fetch bounds can be tightened after
  // the settings are parsed: less than 100 bytes a second for 2 s ends the transfer.
  auto settings =
      shell::updater::parse_settings(settings_for("unused.json", *signer), current, "/x/bin/tolvin-desktop");
  ASSERT_TRUE(settings);
  settings->package_fetch.low_speed_bytes = 100;
  settings->package_fetch.low_speed_time_s = 2;
  Update update;
  update.version = "2.4.0";
  update.download_url = server().url("stall");
  update.signature = package_signature;
  // Only the settings of the updater made from the parsed settings are carried by the Update.
  update.settings = shell::updater::updater_from(std::move(*settings)).settings;

  auto began = std::chrono::steady_clock::now();
  auto result = update.download({}, {});
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(result);
  // The 15 s bound leaves ample slack over the 2 s window while still catching a transfer that
  // hangs on the stalled server.
  EXPECT_LT(took, std::chrono::seconds(15)) << result.error().text();
}

// A download from `path` with the settings that `settings_json` gives (on top of the test's own).
shell::Result<std::vector<uint8_t>> timed_download(const nlohmann::ordered_json& settings_json, const std::string& path,
                                                   std::chrono::steady_clock::duration& took) {
  // Cleared first, so a settings error returns with a zero duration rather than a stale one.
  took = {};
  auto settings = shell::updater::parse_settings(settings_json, current, "/x/bin/tolvin-desktop");
  if (!settings) return std::unexpected(settings.error());
  Update update;
  update.version = "2.4.0";
  update.download_url = server().url(path);
  // Never meant to verify. Callers expect either a speed error before verification or a signature
  // error after it.
  update.signature = "unused: the download never completes";
  update.settings = shell::updater::updater_from(std::move(*settings)).settings;
  auto began = std::chrono::steady_clock::now();
  auto result = update.download({}, {});
  took = std::chrono::steady_clock::now() - began;
  return result;
}

// The defaults: downloadMinSpeed feeds both the speed floor and the minimum average, and the
// window and the grace have their own constants.
TEST_F(PluginTest, DownloadBoundsAreSettingsWithDefaults) {
  auto defaults =
      shell::updater::parse_settings(settings_for("unused.json", *signer), current, "/x/bin/tolvin-desktop");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->package_fetch.low_speed_bytes, shell::updater::kDefaultDownloadMinSpeed);
  EXPECT_EQ(defaults->package_fetch.low_speed_time_s, shell::updater::kDefaultDownloadSpeedWindowS);
  ASSERT_TRUE(defaults->package_fetch.minimum_average);
  EXPECT_EQ(defaults->package_fetch.minimum_average->bytes_per_s, shell::updater::kDefaultDownloadMinSpeed);
  EXPECT_EQ(defaults->package_fetch.minimum_average->grace_s, shell::updater::kDefaultDownloadGraceS);

  auto json = settings_for("unused.json", *signer);
  // One setting again drives two fields: 4096 becomes both low_speed_bytes and
  // minimum_average->bytes_per_s.
  json["downloadMinSpeed"] = 4096;
  json["downloadSpeedWindow"] = 10;
  json["downloadGrace"] = 7;
  auto chosen = shell::updater::parse_settings(json, current, "/x/bin/tolvin-desktop");
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(chosen->package_fetch.low_speed_bytes, 4096);
  EXPECT_EQ(chosen->package_fetch.low_speed_time_s, 10);
  EXPECT_EQ(chosen->package_fetch.minimum_average->bytes_per_s, 4096);
  EXPECT_EQ(chosen->package_fetch.minimum_average->grace_s, 7);

  // Each bound must be a positive integer in range. Zero, a negative number, a fraction, a numeric
  // string and 2^40 are all refused, with an error that names the key.
  for (const char* key : {"downloadMinSpeed", "downloadSpeedWindow", "downloadGrace"}) {
    for (const nlohmann::ordered_json& bad :
         {nlohmann::ordered_json(0), nlohmann::ordered_json(-5), nlohmann::ordered_json(2.5),
          nlohmann::ordered_json("60"), nlohmann::ordered_json(uint64_t(1) << 40)}) {
      SCOPED_TRACE(std::string(key) + "=" + bad.dump());
      auto broken = settings_for("unused.json", *signer);
      broken[key] = bad;
      expect_error(shell::updater::make_updater(broken, current, "/x/bin/tolvin-desktop"), key);
    }
  }
}

// 16 bytes a second, with the product's own bounds: the download ends, with an error, once the
// speed window has passed (30 s), not days later.
TEST_F(PluginTest, ASlowDripEndsAtTheDefaultBounds) {
  std::chrono::steady_clock::duration took;
  // "trickle/16/1000000" drips 16 bytes a second, so finishing would take days, and the product's
  // default bounds must end it instead.
  auto result = timed_download(settings_for("unused.json", *signer), "trickle/16/1000000", took);
  expect_error(result, "too slow");
  // Ending a second early still passes, and up to 60 s late is tolerated for a loaded machine.
  EXPECT_GE(took, std::chrono::seconds(shell::updater::kDefaultDownloadSpeedWindowS - 1));
  EXPECT_LT(took, std::chrono::seconds(shell::updater::kDefaultDownloadSpeedWindowS + 60));
}

// Bursts of 5200 bytes every 10 s read as more than the minimum speed (1024 bytes a second) in
// libcurl's recent-speed window each time, so the speed window never ends the transfer; the
// average over the whole package (about 520 bytes a second) is below the minimum, and the
// deadline (grace + 16384 / 1024 s) ends it. The grace is shortened from 120 s to keep the test
// short; the speed floor and window are the product's.
TEST_F(PluginTest, BurstsThatSatisfyTheSpeedWindowStillEndAtTheDeadline) {
  auto json = settings_for("unused.json", *signer);
  // A grace of 4 s and a 16384-byte package give a deadline of 4 + 16384 / 1024 = 20 s after the
  // start.
  json["downloadGrace"] = 4;
  std::chrono::steady_clock::duration took;
  auto result = timed_download(json, "bursts/5200/10/16384", took);
  expect_error(result, "averaged less than 1024 bytes per second");
  EXPECT_GE(took, std::chrono::seconds(4 + 16));
  // The 30 s slack above the 20 s deadline covers scheduling and the server's burst timing.
  EXPECT_LT(took, std::chrono::seconds(4 + 16 + 30));
}

// The deadline grows with the package: 8000 bytes at 4000 a second take 2 s, longer than the
// 1 s grace alone, but inside grace + 8000 / 1024 s.
TEST_F(PluginTest, ADownloadAboveTheMinimumAverageCompletes) {
  auto json = settings_for("unused.json", *signer);
  // A 1 s grace plus 8000 / 1024 s (about 7.8 s) gives a deadline the 2 s transfer stays well
  // inside.
  json["downloadGrace"] = 1;
  std::chrono::steady_clock::duration took;
  auto result = timed_download(json, "trickle/4000/8000", took);
  // Taking at least 1 s shows the transfer ran past the grace alone without being cut off.
  EXPECT_GE(took, std::chrono::seconds(1));
  ASSERT_FALSE(result);
  // The bytes arrived whole; only the signature (a placeholder here) is refused.
  expect_error(result, "signature");
}

// ---------------------------------------------------------------------------------------------
// Installation

class InstallTest : public PluginTest {
 protected:
  // A package built from `entries`, signed by the signer, ready to install over `tree`.
  static std::pair<Update, std::vector<uint8_t>> package(const nlohmann::json& entries, const fs::path& executable) {
    // One file shared by every call, overwritten each time. Only its bytes and signature are kept.
    fs::path file = dir->path() / "install-package.tar.gz";
    make_archive(file, entries);
    Update update;
    update.version = "2.4.0";
    update.signature = base64(sign(*signer, file));
    // Settings that name `executable`, so install can find the tree to replace.
    update.settings = updater_for("unused.json", executable).settings;
    return {update, bytes_of(file)};
  }
};

TEST_F(InstallTest, ReplacesTheInstalledTreeWithThePackage) {
  TempDir place;
  InstalledTree tree(place.path());
  // The fixture lays out an old tree under `place`; the package holds the tree made from
  // app_tree("new").
  auto [update, bytes] = package(app_tree("new"), tree.executable);

  auto installed = update.install(bytes);
  ASSERT_TRUE(installed) << installed.error().text();

  EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
  // The executable must keep its owner execute bit after unpacking.
  EXPECT_TRUE((fs::status(tree.executable).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(read_file(tree.prefix / "share/applications/example.tolvin.app.desktop"), "[Desktop Entry]\nName=new\n");
  // A file only the old tree had must be gone, which shows the tree is replaced rather than
  // merged.
  EXPECT_FALSE(fs::exists(tree.prefix / "share/only-in-old")) << "the old tree is replaced, not merged";
  // Nothing staged or backed up is left beside the tree.
  std::vector<std::string> beside;
  // Only the tree's own folder "app" may remain beside it, with no staging or backup folder.
  for (auto& entry : fs::directory_iterator(place.path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"app"});
}

TEST_F(InstallTest, WithoutAnAtomicExchangeTheTreesAreSwappedByTwoRenames) {
  TempDir place;
  InstalledTree tree(place.path());
  auto [update, bytes] = package(app_tree("new"), tree.executable);
  auto settings = shell::updater::parse_settings(settings_for("unused.json", *signer), current, tree.executable);
  ASSERT_TRUE(settings);
  // Turns off the atomic exchange, so install swaps the trees with two renames. The result must
  // match the exchange path.
  settings->exchange_trees = false;
  update.settings = shell::updater::updater_from(std::move(*settings)).settings;

  auto installed = update.install(bytes);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(fs::exists(tree.prefix / "share/only-in-old"));
  std::vector<std::string> beside;
  for (auto& entry : fs::directory_iterator(place.path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"app"});
}

// A system-wide tree that root updates under a strict umask must stay usable by every user.
TEST_F(InstallTest, FolderModesComeFromThePackageWhateverTheUmask) {
  TempDir place;
  InstalledTree tree(place.path());
  // Folders listed with modes, folders only implied by their files, a read-only folder with
  // content, and a folder listed after the file inside it. The file modes are kept as given.
  auto entries = nlohmann::json::array({
      {{"name", "bin/"}, {"type", "dir"}, {"mode", 0755}},
      {{"name", "bin/tolvin-desktop"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
      {{"name", "share/"}, {"type", "dir"}, {"mode", 0750}},
      {{"name", "share/applications/example.tolvin.app.desktop"}, {"data", "x"}},
      {{"name", "share/doc/"}, {"type", "dir"}, {"mode", 06777}},
      {{"name", "share/doc/readme"}, {"data", "x"}, {"mode", 0644}},
      {{"name", "lib/sealed/"}, {"type", "dir"}, {"mode", 0555}},
      {{"name", "lib/sealed/data"}, {"data", "x"}, {"mode", 0444}},
      {{"name", "late/file"}, {"data", "x"}},
      {{"name", "late/"}, {"type", "dir"}, {"mode", 0711}},
  });
  auto [update, bytes] = package(entries, tree.executable);
  // A 077 umask would strip every group and other bit from new entries. The old mask is saved and
  // restored right after the install, so later tests are unaffected.
  mode_t saved = ::umask(077);
  auto installed = update.install(bytes);
  ::umask(saved);
  ASSERT_TRUE(installed) << installed.error().text();

  struct Case {
    const char* path;
    unsigned mode;
  };
  // 06777 minus the set-id bits and group and other write gives 0755. "lib/sealed" at 0555 still
  // holds its file, so a folder's mode must be applied after it is filled.
  std::vector<Case> cases = {
      {"bin", 0755},                 // listed
      {"share", 0750},               // listed, narrower than usual
      {"share/applications", 0755},  // implied by a file
      {"share/doc", 0755},           // listed as set-id and world-writable: masked
      {"lib", 0755},                 // implied by a folder
      {"lib/sealed", 0555},          // read-only, yet filled
      {"late", 0711},                // listed after its content
      {"bin/tolvin-desktop", 0755},
      {"share/doc/readme", 0644},
      {"lib/sealed/data", 0444},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info;
    // lstat, so a link at the path is checked as itself and never followed.
    ASSERT_EQ(::lstat((tree.prefix / c.path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
  }
}

// What a kill during extraction or right after the swap leaves beside the tree: a partial tree
// (here with a folder the package made read-only) or the old tree.
void plant_staging(const fs::path& folder) {
  // Leaves a partial tree in `folder`. Its "sealed" folder at 0555 has content that cannot be
  // unlinked until its write bit comes back.
  write_file(folder / "bin" / "tolvin-desktop", "#!/bin/sh\necho partial\n", fs::perms(0755));
  write_file(folder / "share" / "sealed" / "data", "x");
  fs::permissions(folder / "share" / "sealed", fs::perms(0555));
}

TEST_F(InstallTest, StaleStagingFoldersOfOurNamingAreRemovedAndNothingElse) {
  TempDir place;
  InstalledTree tree(place.path());
  TempDir elsewhere;
  write_file(elsewhere.path() / "keep", "target of a link");

  // Stale names: the tree's name between "." and ".update-", then six of mkdtemp's letters, with
  // an optional ".old". "000000" and "zzzzzz" count as well.
  std::vector<std::string> stale = {".app.update-Ab3xZ9", ".app.update-000000.old", ".app.update-zzzzzz"};
  std::vector<std::string> foreign = {
      ".app.update-Ab3xZ",         // too short for mkdtemp
      ".app.update-Ab3xZ90",       // too long
      ".app.update-Ab3-Z9",        // not mkdtemp's letters
      ".app.update-Ab3xZ9.older",  // another suffix
      ".app.update-",              // no letters at all
      ".other.update-Ab3xZ9",      // another tree's
      "app.update-Ab3xZ9",         // not hidden
      ".app.updates-Ab3xZ9",
  };
  // Every name gets the same partial tree, so only the name decides whether it is removed.
  for (auto& name : stale) plant_staging(place.path() / name);
  for (auto& name : foreign) plant_staging(place.path() / name);
  // Our naming, but not a folder: a file, and a link to a folder elsewhere.
  write_file(place.path() / ".app.update-File01", "x");
  // Matches the naming but is a link; removal must neither delete it nor follow it into
  // `elsewhere`.
  fs::create_directory_symlink(elsewhere.path(), place.path() / ".app.update-Link01");
  // The installed tree itself, to compare after the removal.
  auto tree_before = snapshot(tree.prefix);

  // The count returned is the number of folders removed, here the three stale ones.
  EXPECT_EQ(shell::updater::remove_stale_staging(tree.prefix), stale.size());

  // symlink_status, so even a dangling link left at the name would count as still present.
  for (auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(place.path() / name))) << name;
  // Every foreign folder keeps its content untouched.
  for (auto& name : foreign) EXPECT_TRUE(fs::exists(place.path() / name / "bin" / "tolvin-desktop")) << name;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place.path() / ".app.update-File01")));
  EXPECT_TRUE(fs::is_symlink(place.path() / ".app.update-Link01"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep"));
  EXPECT_EQ(snapshot(tree.prefix), tree_before);
}

// A second instance may be installing at the same moment: its folders are held, and stay.
TEST_F(InstallTest, AStagingFolderInUseIsNotRemoved) {
  TempDir place;
  InstalledTree tree(place.path());
  // A stale name with ".old", which would be removed if it were not held.
  fs::path busy = place.path() / ".app.update-Busy01.old";
  plant_staging(busy);
  int fd = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A shared flock on the folder, held through the first removal attempt.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);

  // While the lock is held the folder is skipped, so nothing is counted.
  EXPECT_EQ(shell::updater::remove_stale_staging(tree.prefix), 0u);
  EXPECT_TRUE(fs::exists(busy / "bin" / "tolvin-desktop"));

  ::close(fd);
  // Once the descriptor is closed the lock is gone, and the same folder is removed.
  EXPECT_EQ(shell::updater::remove_stale_staging(tree.prefix), 1u);
  EXPECT_FALSE(fs::exists(busy));
}

TEST_F(InstallTest, AnInstallRemovesWhatEarlierInterruptedInstallsLeft) {
  // Both swap paths must clean up the same leftovers.
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "atomic exchange" : "two renames");
    TempDir place;
    InstalledTree tree(place.path());
    plant_staging(place.path() / ".app.update-Kill01");
    plant_staging(place.path() / ".app.update-Kill02.old");
    // A file that does not match the naming, which must survive the install.
    write_file(place.path() / "neighbour", "not ours");
    auto [update, bytes] = package(app_tree("new"), tree.executable);
    auto settings = shell::updater::parse_settings(settings_for("unused.json", *signer), current, tree.executable);
    ASSERT_TRUE(settings);
    settings->exchange_trees = exchange;
    update.settings = shell::updater::updater_from(std::move(*settings)).settings;

    auto installed = update.install(bytes);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
    std::set<std::string> beside;
    for (auto& entry : fs::directory_iterator(place.path())) beside.insert(entry.path().filename());
    // A set, because directory_iterator's order is unspecified and two names are expected here.
    EXPECT_EQ(beside, (std::set<std::string>{"app", "neighbour"}));
  }
}

TEST_F(InstallTest, HostilePackagesAreRefusedAndTheTreeStaysAsItWas) {
  TempDir place;
  InstalledTree tree(place.path());
  // The whole area, so a refusal that leaves anything behind or writes outside the tree shows up.
  auto before = snapshot(place.path());
  // A valid tree plus the hostile entries, so each case fails only because of what it adds.
  auto with = [](nlohmann::json extra) {
    auto entries = app_tree("new");
    for (auto& e : extra) entries.push_back(e);
    return entries;
  };
  // Beside the installed tree rather than inside it. No case may ever create it.
  std::string outside = (place.path() / "escaped").string();

  struct Case {
    const char* what;
    nlohmann::json entries;
    const char* words;
  };
  // Each case adds entries that would write outside the tree, add a link or a special file, or
  // repeat a name. "no program" lacks bin/tolvin-desktop altogether.
  std::vector<Case> cases = {
      {"absolute name", with({{{"name", outside}, {"data", "x"}}}), "absolute name"},
      {"parent component", with({{{"name", "bin/../../escaped"}, {"data", "x"}}}), "\"..\""},
      {"leading parent", with({{{"name", "../escaped"}, {"data", "x"}}}), "\"..\""},
      {"symbolic link", with({{{"name", "bin/link"}, {"type", "symlink"}, {"link", outside}}}), "symbolic link"},
      {"link then write through it",
       with({{{"name", "share/out"}, {"type", "symlink"}, {"link", place.path().string()}},
             {{"name", "share/out/escaped"}, {"data", "x"}}}),
       "symbolic link"},
      {"hard link", with({{{"name", "bin/hard"}, {"type", "hardlink"}, {"link", "bin/tolvin-desktop"}}}), "hard link"},
      {"fifo", with({{{"name", "bin/pipe"}, {"type", "fifo"}}}), "neither a file nor a directory"},
      {"device", with({{{"name", "bin/tty"}, {"type", "chardev"}}}), "neither a file nor a directory"},
      {"a file twice", with({{{"name", "bin/tolvin-desktop"}, {"data", "again"}}}), "bin/tolvin-desktop"},
      {"no program", nlohmann::json::array({{{"name", "share/readme"}, {"data", "x"}}}),
       "no program bin/tolvin-desktop"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [update, bytes] = package(c.entries, tree.executable);
    expect_error(update.install(bytes), c.words);
    // A refused install leaves everything under `place` exactly as it was.
    EXPECT_EQ(snapshot(place.path()), before);
    EXPECT_FALSE(fs::exists(outside));
  }

  // Not an archive at all, though properly signed.
  fs::path junk = dir->path() / "junk.bin";
  // Signed correctly, so verification passes and it is the archive format check that refuses it.
  write_file(junk, std::string(5000, 'j'));
  Update update;
  update.signature = base64(sign(*signer, junk));
  update.settings = updater_for("unused.json", tree.executable).settings;
  expect_error(update.install(bytes_of(junk)), "not a gzip-compressed tar");
  EXPECT_EQ(snapshot(place.path()), before);
}

TEST_F(InstallTest, InstallVerifiesThePackageAgain) {
  TempDir place;
  InstalledTree tree(place.path());
  auto before = snapshot(place.path());
  auto [update, bytes] = package(app_tree("new"), tree.executable);
  // Changed after signing: install checks the signature again rather than trusting the earlier
  // download.
  bytes.back() ^= 0x01;
  expect_error(update.install(bytes), "does not verify");
  EXPECT_EQ(snapshot(place.path()), before);
}

TEST_F(InstallTest, AnArchiveThatUnpacksTooBigIsRefused) {
  TempDir place;
  InstalledTree tree(place.path());
  auto before = snapshot(place.path());
  auto entries = app_tree("new");
  // 200000 repeated bytes compress to very little, so the package is small but unpacks past the
  // limit.
  entries.push_back({{"name", "share/big"}, {"data", std::string(200000, 'z')}});
  auto [update, bytes] = package(entries, tree.executable);

  auto settings = shell::updater::parse_settings(settings_for("unused.json", *signer), current, tree.executable);
  ASSERT_TRUE(settings);
  // The limit on the unpacked total, set below the 200000-byte file alone.
  settings->unpack.max_total_size = 100000;
  update.settings = shell::updater::updater_from(std::move(*settings)).settings;
  expect_error(update.install(bytes), "unpacks to more than");
  EXPECT_EQ(snapshot(place.path()), before);
}

TEST_F(InstallTest, OnlyATreeOfTheApplicationsOwnIsReplaced) {
  TempDir place;
  // Running from a build directory, not an installed tree.
  fs::path loose = place.path() / "build" / "tolvin-desktop";
  write_file(loose, "old", fs::perms(0755));
  auto [update, bytes] = package(app_tree("new"), loose);
  // Refused before anything is written.
  expect_error(update.install(bytes), "not running from an installed tree");

  // A prefix shared with other programs (as /usr/local would be).
  InstalledTree shared(place.path() / "shared");
  // Another program in the same bin folder marks the prefix as shared.
  write_file(shared.prefix / "bin" / "other-program", "x", fs::perms(0755));
  auto before = snapshot(place.path());
  auto [update2, bytes2] = package(app_tree("new"), shared.executable);
  expect_error(update2.install(bytes2), "shared with other programs");
  EXPECT_EQ(snapshot(place.path()), before);
}

TEST_F(InstallTest, AnUnwritableTargetIsAnErrorAndChangesNothing) {
  TempDir place;
  fs::path parent = place.path() / "readonly";
  InstalledTree tree(parent);
  auto [update, bytes] = package(app_tree("new"), tree.executable);
  // `place` must stay reachable for another user, while the tree's parent is made read-only.
  fs::permissions(place.path(), fs::perms(0755));
  fs::permissions(parent, fs::perms(0555));
  auto before = snapshot(place.path());

  std::string error_text;
  // Mode bits stop an ordinary user, so the install is run directly.
  if (::geteuid() != 0) {
    auto result = update.install(bytes);
    ASSERT_FALSE(result);
    error_text = result.error().text();
  } else {
    // Root writes anywhere: install as an unprivileged user in a child process.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // Drops supplementary groups, then the group, then the user, in that order, because
      // setresuid first would leave no right to change groups. Exit code 3 marks a failed drop and
      // shows up as an unexpected status.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(3);
      // _exit ends the child without running atexit handlers or the test framework's teardown in
      // the copied process.
      auto result = update.install(bytes);
      std::string text = result ? "" : result.error().text();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(result ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error_text.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Only status 1, an install that ran and failed, passes.
    ASSERT_EQ(WEXITSTATUS(status), 1) << "the install did not fail as it should: " << error_text;
  }
  // Either branch must fail with this message and leave the area as it was.
  EXPECT_NE(error_text.find("cannot write beside the installed application"), std::string::npos) << error_text;
  EXPECT_EQ(snapshot(place.path()), before);
}

}  // namespace
