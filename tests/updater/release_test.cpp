// The release pipeline end to end, short of restarting a client: scripts/release.sh packs this
// build with cpack, signs it with minisign and writes the manifest; the updater plugin then finds,
// downloads, verifies and installs it over a tree laid out by `cmake --install`.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "shell/updater.hpp"

namespace {

using namespace updater_test;

TEST(ReleaseTest, APackageFromTheReleaseScriptInstallsOverAnInstalledTree) {
  TempDir work;
  fs::path out = server().root() / "release";
  run({UPDATER_TEST_DIR "/make_release.sh", TOLVIN_BUILD_DIR, out.string(), server().url("release")});

  auto manifest = nlohmann::json::parse(read_file(out / "zarn-latest.json"));
  std::string version = manifest.at("version");
  const auto& entry = manifest.at("platforms").at("linux-x86_64");
  fs::path package = out / fs::path(entry.at("url").get<std::string>()).filename();
  EXPECT_EQ(entry.at("url"), server().url("release/" + package.filename().string()));
  EXPECT_EQ(unbase64(entry.at("signature").get<std::string>()), read_file(package.string() + ".minisig"));
  run({"minisign", "-V", "-p", (out / "release.pub").string(), "-m", package.string()});

  // The running installation, one patch release older than the package.
  fs::path prefix = work.path() / "opt" / "tolvin";
  run({"cmake", "--install", TOLVIN_BUILD_DIR, "--prefix", prefix.string()});
  fs::path executable = prefix / "bin" / "tolvin-desktop";
  ASSERT_TRUE(fs::exists(executable));
  write_file(prefix / "share" / "left-from-the-old-version", "old");
  auto running = shell::Version::parse(version).value();
  ASSERT_GT(running.patch, 0u);
  running.patch -= 1;

  nlohmann::ordered_json settings;
  settings["endpoints"] = {server().url("release/zarn-latest.json")};
  settings["pubkey"] = read_file(out / "pubkey.b64");
  settings["testCaFile"] = server().ca_file().string();
  auto updater = shell::updater::make_updater(settings, running, executable.string());
  ASSERT_TRUE(updater) << updater.error().text();
  auto found = updater->check();
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, version);
  auto bytes = (*found)->download({}, {});
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto installed = (*found)->install(*bytes);
  ASSERT_TRUE(installed) << installed.error().text();

  // The tree is now exactly the package's.
  fs::path unpacked = work.path() / "unpacked";
  fs::create_directories(unpacked);
  run({"tar", "-xzf", package.string(), "-C", unpacked.string()});
  EXPECT_EQ(snapshot(prefix), snapshot(unpacked));
  EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / (std::string(TOLVIN_IDENTIFIER) + ".desktop")));
  EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "32x32" / "apps" / "tolvin-desktop.png"));
  EXPECT_FALSE(fs::exists(prefix / "share" / "left-from-the-old-version"));
}

}  // namespace
