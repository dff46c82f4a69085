// A real update: a signed release on a loopback HTTPS server, found right after start,
// downloaded, verified, installed over the client's installed tree, and the client restarted
// into the new version (whose program leaves a marker with the arguments it was given and the
// descriptors it holds).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.hpp"

namespace fs = std::filesystem;

namespace e2e {
namespace {

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class UpdateTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "pkg/bin");
    fs::create_directories(dir_ / "prefix/bin");
    std::string d = dir_.string();

    // A test certificate authority and a server certificate for 127.0.0.1.
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
       "-out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null");
    sh("cd " + d +
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
       "-out server.csr -subj /CN=127.0.0.1 2>/dev/null");
    sh("cd " + d +
       " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req -in server.csr -CA ca.pem "
       "-CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext 2>/dev/null");

    // The new version: its program leaves a marker with its arguments, then one line for each
    // descriptor it was started with.
    {
      std::ofstream program(dir_ / "pkg/bin/tolvin-desktop");
      program << "#!/usr/bin/python3\n"
                 "import os, sys\n"
                 "fds = []\n"
                 "for name in sorted(os.listdir('/proc/self/fd'), key=int):\n"
                 "    try:\n"
                 "        fds.append(name + ' -> ' + os.readlink('/proc/self/fd/' + name))\n"
                 "    except OSError:\n"
                 "        pass  # the listing's own, closed by now\n"
                 "marker = os.environ['TOLVIN_TEST_MARKER']\n"
                 "with open(marker + '.tmp', 'w') as out:\n"
                 "    out.write('new version ' + ' '.join(sys.argv[1:]) + '\\n' + ''.join(f + '\\n' for f in fds))\n"
                 "os.rename(marker + '.tmp', marker)\n";
    }
    fs::permissions(dir_ / "pkg/bin/tolvin-desktop", fs::perms(0755));
    sh("cd " + d + "/pkg && tar czf ../www/package.tar.gz bin");
    sh("cd " + d +
       " && minisign -G -W -f -p release.pub -s release.key >/dev/null && "
       "minisign -S -s release.key -m www/package.tar.gz -t 'tolvin 9.0.0' >/dev/null");

    https_ = std::make_unique<testsupport::Process>(std::vector<std::string>{
        "/usr/bin/python3", TEST_SOURCE_DIR "/updater/https_server.py", "--root", d + "/www", "--cert",
        d + "/server.pem", "--key", d + "/server.key", "--log", d + "/requests.log"});
    ASSERT_TRUE(testsupport::wait_until([&] { return https_->stdout_text().find('\n') != std::string::npos; },
                                        std::chrono::seconds(10)));
    port_ = std::stoi(https_->stdout_text());
    nlohmann::json manifest = {{"version", "9.0.0"},
                               {"notes", "test release"},
                               {"pub_date", "2026-12-16T00:00:00Z"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", "https://127.0.0.1:" + std::to_string(port_) + "/package.tar.gz"},
                                   {"signature", run("base64 -w0 " + d + "/www/package.tar.gz.minisig")}}}}}};
    std::ofstream(dir_ / "www/zarn-latest.json") << manifest.dump();

    // The installed client.
    fs::copy_file(CLIENT_EXE, dir_ / "prefix/bin/tolvin-desktop");
  }
  void TearDown() override {
    https_.reset();
    ClientTest::TearDown();
  }

  void start_installed(const std::string& page) {
    std::string d = dir_.string();
    client = std::make_unique<testsupport::Process>(
        std::vector<std::string>{d + "/prefix/bin/tolvin-desktop", "--server=" + local(page), "--keep-me"},
        std::map<std::string, std::optional<std::string>>{
            {"TOLVIN_TEST_FRONTEND_URL", local("/")},
            {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
            // The manifest waits until the page listens (see open_gate).
            {"TOLVIN_TEST_UPDATE_ENDPOINT",
             "https://127.0.0.1:" + std::to_string(port_) + "/after/listening.flag/zarn-latest.json"},
            {"TOLVIN_TEST_UPDATE_PUBKEY", run("base64 -w0 " + d + "/release.pub")},
            {"TOLVIN_TEST_UPDATE_CA", d + "/ca.pem"},
            {"TOLVIN_TEST_MARKER", d + "/marker"},
            {"TOLVIN_URL", std::nullopt}});
  }
  // Lets the manifest out once the page listens, so that it sees every event however long the
  // page takes to load.
  void open_gate() {
    ASSERT_FALSE(wait_report("listening", std::chrono::seconds(60)).is_null()) << "the page never listened";
    std::ofstream(dir_ / "www/listening.flag") << "go";
  }
  std::string marker() { return testsupport::read_file((dir_ / "marker").string()); }
  std::string marker_first_line() { return marker().substr(0, marker().find('\n') + 1); }
  // The marker's descriptor lines.
  std::vector<std::string> new_version_descriptors() {
    std::vector<std::string> lines = testsupport::lines_of(marker());
    if (!lines.empty()) lines.erase(lines.begin());  // the arguments
    return lines;
  }
  std::vector<std::string> texts(const std::string& name) {
    std::vector<std::string> out;
    for (auto& r : server->reports())
      if (r.value("name", "") == name && r["value"].is_string()) out.push_back(r["value"].get<std::string>());
    return out;
  }
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    for (auto& r : server->reports())
      if (r.value("name", "") == "event") out.push_back(r["value"]);
    return out;
  }

  testsupport::TempDir scratch_{"update"};
  fs::path dir_ = scratch_.path();
  std::unique_ptr<testsupport::Process> https_;
  int port_ = 0;
};

TEST_F(UpdateTest, AReleaseReadyInsideTheWindowInstallsAndRestartsIntoTheNewVersion) {
  start_installed("/update.html");
  open_gate();
  bool restarted = testsupport::wait_until([&] { return !marker().empty(); }, std::chrono::seconds(60));
  ASSERT_TRUE(restarted) << "the client never restarted into the new version";
  EXPECT_EQ(marker_first_line(), "new version --server=" + local("/update.html") + " --keep-me\n")
      << "the new version starts with the same arguments";
  EXPECT_TRUE(testsupport::read_file((dir_ / "prefix/bin/tolvin-desktop").string()).starts_with("#!/usr/bin/python3"));
  auto seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (nlohmann::json{{"status", "downloading"}, {"version", "9.0.0"}}));
}

// The restarted program starts with the standard three descriptors and nothing the old client,
// its libraries or its web processes opened.
TEST_F(UpdateTest, TheRestartedProgramHoldsNoDescriptorOfTheOldOne) {
  start_installed("/update.html");
  open_gate();
  ASSERT_TRUE(testsupport::wait_until([&] { return !marker().empty(); }, std::chrono::seconds(60)))
      << "the client never restarted into the new version";
  auto fds = new_version_descriptors();
  std::string shown;
  for (auto& line : fds) shown += line + "\n";
  ASSERT_GE(fds.size(), 3u) << shown;
  for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(fds[size_t(fd)].starts_with(std::to_string(fd) + " -> ")) << shown;
  EXPECT_EQ(fds.size(), 3u) << "inherited from the old client:\n" << shown;
}

TEST_F(UpdateTest, DuringACallTheUpdateWaitsUntilThePageAsks) {
  // What an installation killed half-way leaves beside the tree goes at start-up; a folder that
  // only looks alike stays.
  fs::path stale = dir_ / ".prefix.update-Kill01";
  fs::path alike = dir_ / ".prefix.update-Kill01x";
  for (const auto& folder : {stale, alike}) {
    fs::create_directories(folder / "bin");
    std::ofstream(folder / "bin/tolvin-desktop") << "partial";
  }
  start_installed("/update.html?mode=call");
  open_gate();
  EXPECT_TRUE(testsupport::wait_until([&] { return !fs::exists(stale); }, std::chrono::seconds(30)))
      << "the stale staging folder is still there";
  EXPECT_TRUE(fs::exists(alike / "bin/tolvin-desktop"));

  auto state = wait_report("state", std::chrono::seconds(60));
  ASSERT_FALSE(state.is_null()) << "the update never became ready";
  EXPECT_EQ(state["value"], (nlohmann::json{{"status", "ready"}, {"version", "9.0.0"}}));
  testsupport::wait_until([&] { return events().size() >= 2; }, std::chrono::seconds(30));
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"status", "downloading"}, {"version", "9.0.0"}}));
  EXPECT_EQ(seen[1], (nlohmann::json{{"status", "ready"}, {"version", "9.0.0"}}));
  // As the page received them: "status" first, then "version". (The page's reports may overtake
  // each other, so the two events' texts are compared in any order.)
  EXPECT_TRUE(testsupport::wait_until([&] { return texts("event-text").size() >= 2; }, std::chrono::seconds(30)));
  auto event_texts = texts("event-text");
  std::sort(event_texts.begin(), event_texts.end());
  EXPECT_EQ(event_texts, (std::vector<std::string>{R"({"status":"downloading","version":"9.0.0"})",
                                                   R"({"status":"ready","version":"9.0.0"})"}));
  EXPECT_EQ(wait_report("state-text"), R"({"status":"ready","version":"9.0.0"})");
  EXPECT_TRUE(marker().empty()) << "installed although a call is in progress";

  ASSERT_FALSE(wait_report("installing").is_null());
  EXPECT_TRUE(testsupport::wait_until([&] { return !marker().empty(); }, std::chrono::seconds(30)))
      << "update_install did not install and restart";
}

}  // namespace
}  // namespace e2e
