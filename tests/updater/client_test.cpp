// The client's updater: the outcome of a check in each situation, the state and its event, and
// installation, requested or automatic, with the real updater plugin against the loopback HTTPS
// server. Only obtaining the updater, emitting and restarting go through the module's seams: there
// is no running application here.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>
#include <type_traits>

#include "app/app.hpp"
#include "fixture.hpp"
#include "support/stderr_capture.hpp"
#include "updater/updater.hpp"

namespace {

using namespace updater_test;
namespace upd = tolvin_lib::updater;
using namespace std::chrono_literals;

const shell::Version current = shell::Version::parse("2.3.2").value();

using testsupport::StderrCapture;

// What the application would have seen: events, restarts, updater objects handed out.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  int restarts = 0;
  int obtained = 0;

  std::vector<std::string> taken_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  int restart_count() {
    std::lock_guard lock(mutex);
    return restarts;
  }
};

const std::string downloading = R"({"status":"downloading","version":"2.4.0"})";
const std::string ready = R"({"status":"ready","version":"2.4.0"})";
const std::string error = R"({"status":"error"})";

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    signer = new Keys(make_keys(dir->path(), "signer"));
    fs::path package = server().root() / "client-2.4.0.tar.gz";
    make_archive(package, app_tree("new"));
    signature = base64(sign(*signer, package));
    write_file(server().root() / "client-tampered.tar.gz", read_file(package) + "x");
    publish("client-newer.json", manifest_json("2.4.0", server().url("client-2.4.0.tar.gz"), signature));
    publish("client-same.json", manifest_json("2.3.2", server().url("client-2.4.0.tar.gz"), signature));
    publish("client-tampered.json", manifest_json("2.4.0", server().url("client-tampered.tar.gz"), signature));
  }
  static void TearDownTestSuite() {
    delete signer;
    delete dir;
  }
  static void publish(const std::string& name, const std::string& body) { write_file(server().root() / name, body); }

  void SetUp() override {
    reset_records();
    seams.obtain = [this](const shell::AppHandle&) -> shell::Result<shell::updater::Updater> {
      {
        std::lock_guard lock(recorder.mutex);
        ++recorder.obtained;
      }
      if (!obtainable) return shell::fail("no settings");
      return shell::updater::make_updater(settings_for(endpoint, *signer), current, executable.string());
    };
    seams.emit = [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "pellox:update");
      std::lock_guard lock(recorder.mutex);
      recorder.events.push_back(payload);
    };
    seams.restart = [this] {
      std::lock_guard lock(recorder.mutex);
      ++recorder.restarts;
    };
    upd::testing::use_seams(&seams);
  }
  void TearDown() override {
    upd::testing::use_seams(nullptr);
    reset_records();
  }

  static void reset_records() {
    {
      std::lock_guard lock(upd::STATE.mutex);
      upd::STATE.value = upd::UpdateState{};
    }
    {
      std::lock_guard lock(upd::DOWNLOADED.mutex);
      upd::DOWNLOADED.value.reset();
    }
    upd::IN_CALL.store(false);
  }
  static bool waiting() {
    std::lock_guard lock(upd::DOWNLOADED.mutex);
    return upd::DOWNLOADED.value.has_value();
  }
  static std::string state_json() { return upd::json_text(upd::update_state()); }

  // A started updater `ago` before now.
  static std::chrono::steady_clock::time_point started(std::chrono::steady_clock::duration ago) {
    return std::chrono::steady_clock::now() - ago;
  }

  static inline TempDir* dir;
  static inline Keys* signer;
  static inline std::string signature;

 public:
  // What a case may change before its check.
  upd::testing::Seams seams;
  Recorder recorder;
  std::string endpoint = "client-newer.json";
  bool obtainable = true;
  fs::path executable = "/nowhere/bin/tolvin-desktop";
  shell::AppHandle app;
};

TEST_F(ClientTest, UpdateStateJsonPutsStatusFirstAndLeavesOutAMissingVersion) {
  EXPECT_EQ(state_json(), R"({"status":"idle"})");
  struct Case {
    upd::UpdateState state;
    const char* json;
  };
  std::vector<Case> cases = {
      {{upd::Status::idle, std::nullopt}, R"({"status":"idle"})"},
      {{upd::Status::downloading, "2.4.0-rc.1"}, R"({"status":"downloading","version":"2.4.0-rc.1"})"},
      {{upd::Status::ready, "2.4.0"}, R"({"status":"ready","version":"2.4.0"})"},
      {{upd::Status::error, std::nullopt}, R"({"status":"error"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(upd::json_text(c.state), c.json);
  }
}

// The command dispatcher answers with json_text. The sorted json type, whose key order is only
// alphabetical by chance, offers no way to write the state at all.
static_assert(!std::is_constructible_v<nlohmann::json, upd::UpdateState>);
static_assert(!std::is_convertible_v<upd::UpdateState, nlohmann::json>);

TEST_F(ClientTest, EverySetStoresThenEmitsOnce) {
  upd::set(app, upd::Status::downloading, "2.4.0");
  EXPECT_EQ(state_json(), downloading);
  upd::set(app, upd::Status::error, std::nullopt);
  EXPECT_EQ(state_json(), error);
  EXPECT_EQ(recorder.taken_events(), (std::vector<std::string>{downloading, error}));
}

// One check in each situation of its outcome table.
TEST_F(ClientTest, CheckOutcomes) {
  struct Case {
    const char* what;
    std::function<void(ClientTest&)> arrange;
    std::chrono::steady_clock::duration ago;
    std::vector<std::string> events;
    const char* stderr_line;  // the start of the one line expected, or null for none
    bool waiting_after;
    int restarts;
    std::string state_after;
  };
  const std::string idle = R"({"status":"idle"})";
  // Started well inside the automatic-install window: the check and the download run on the real
  // clock, and on a loaded machine they take seconds. The window's end is the "after" cases.
  const auto in_window = upd::kAutomaticInstallWindow - 30s;
  std::vector<Case> cases = {
      {"no updater object", [](ClientTest& t) { t.obtainable = false; }, 1s, {}, nullptr, false, 0, idle},
      {"the check fails",
       [](ClientTest& t) { t.endpoint = "status/500"; },
       1s,
       {},
       "update check failed: fetching https://127.0.0.1",
       false,
       0,
       idle},
      {"no update", [](ClientTest& t) { t.endpoint = "client-same.json"; }, 1s, {}, nullptr, false, 0, idle},
      {"the download fails",
       [](ClientTest& t) { t.endpoint = "client-tampered.json"; },
       1s,
       {downloading, error},
       "update download failed: the package's signature does not verify",
       false,
       0,
       error},
      {"ready after the window", [](ClientTest&) {}, 60s, {downloading, ready}, nullptr, true, 0, ready},
      {"ready long after the window", [](ClientTest&) {}, 5h, {downloading, ready}, nullptr, true, 0, ready},
      {"ready in the window during a call",
       [](ClientTest&) { upd::IN_CALL.store(true); },
       in_window,
       {downloading, ready},
       nullptr,
       true,
       0,
       ready},
      {"ready in the window, installed", [](ClientTest&) {}, in_window, {downloading, ready}, nullptr, false, 1, ready},
      {"ready in the window, install fails",
       [](ClientTest& t) { t.executable = "/nowhere/build/tolvin-desktop"; },
       in_window,
       {downloading, ready, error},
       "update install failed: the application is not running from an installed tree",
       false,
       0,
       error},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir place;
    InstalledTree tree(place.path());
    reset_records();
    recorder.events.clear();
    recorder.restarts = 0;
    endpoint = "client-newer.json";
    obtainable = true;
    executable = tree.executable;
    c.arrange(*this);

    StderrCapture captured;
    upd::check(app, started(c.ago));
    auto lines = captured.lines();

    EXPECT_EQ(recorder.taken_events(), c.events);
    if (c.stderr_line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.stderr_line)) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
    EXPECT_EQ(waiting(), c.waiting_after);
    EXPECT_EQ(recorder.restart_count(), c.restarts);
    EXPECT_EQ(state_json(), c.state_after);
    if (c.restarts) {
      EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
    } else {
      EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho old\n");
    }
  }
}

// A dripping server must not keep the state at "downloading", and every later check away, for
// ever: the check ends with a download error. The speed window is shortened from its 30 s
// default, which the plugin's own tests hold to.
TEST_F(ClientTest, ASlowDripEndsTheCheckWithADownloadError) {
  publish("client-drip.json", manifest_json("2.4.0", server().url("trickle/16/1000000"), signature));
  seams.obtain = [this](const shell::AppHandle&) -> shell::Result<shell::updater::Updater> {
    auto settings = settings_for("client-drip.json", *signer);
    settings["downloadSpeedWindow"] = 3;
    return shell::updater::make_updater(settings, current, executable.string());
  };

  StderrCapture captured;
  auto began = std::chrono::steady_clock::now();
  upd::check(app, started(1h));
  auto took = std::chrono::steady_clock::now() - began;
  auto lines = captured.lines();

  EXPECT_LT(took, 60s);
  EXPECT_EQ(state_json(), error);
  EXPECT_EQ(recorder.taken_events(), (std::vector<std::string>{downloading, error}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("update download failed: ")) << lines[0];
  EXPECT_NE(lines[0].find("too slow"), std::string::npos) << lines[0];
  EXPECT_FALSE(waiting());
}

TEST_F(ClientTest, AWaitingUpdateMakesChecksDoNothing) {
  TempDir place;
  InstalledTree tree(place.path());
  executable = tree.executable;
  upd::check(app, started(2min));
  ASSERT_TRUE(waiting());
  auto requests = server().requests().size();
  recorder.events.clear();
  recorder.obtained = 0;

  StderrCapture captured;
  upd::check(app, started(4h));
  upd::check(app, started(8h));
  EXPECT_TRUE(captured.lines().empty());
  EXPECT_EQ(recorder.obtained, 0);
  EXPECT_EQ(server().requests().size(), requests) << "no network activity while a package waits";
  EXPECT_TRUE(recorder.taken_events().empty());
  EXPECT_EQ(state_json(), ready);
  EXPECT_TRUE(waiting());
}

TEST_F(ClientTest, RequestedInstallation) {
  TempDir place;
  InstalledTree tree(place.path());
  executable = tree.executable;

  // Nothing waits: nothing happens, whatever the state says.
  upd::set(app, upd::Status::downloading, "2.4.0");
  recorder.events.clear();
  {
    StderrCapture captured;
    upd::update_install(app);
    EXPECT_TRUE(captured.lines().empty());
  }
  EXPECT_TRUE(recorder.taken_events().empty());
  EXPECT_EQ(state_json(), downloading);
  EXPECT_EQ(recorder.restart_count(), 0);

  // A waiting package installs even during a call, and restarts without an event of its own.
  upd::check(app, started(2min));
  ASSERT_TRUE(waiting());
  upd::IN_CALL.store(true);
  recorder.events.clear();
  upd::update_install(app);
  EXPECT_EQ(recorder.restart_count(), 1);
  EXPECT_TRUE(recorder.taken_events().empty());
  EXPECT_EQ(state_json(), ready);
  EXPECT_FALSE(waiting());
  EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");

  // Taken once: a second request finds nothing.
  upd::update_install(app);
  EXPECT_EQ(recorder.restart_count(), 1);
}

TEST_F(ClientTest, AFailedInstallationDropsThePackageAndTheNextCheckFetchesItAgain) {
  TempDir place;
  InstalledTree tree(place.path());
  auto before = snapshot(place.path());
  // The running program is not in an installed tree, so installing fails.
  executable = place.path() / "build" / "tolvin-desktop";
  upd::check(app, started(2min));
  ASSERT_TRUE(waiting());
  recorder.events.clear();

  {
    StderrCapture captured;
    upd::update_install(app);
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("update install failed: ")) << lines[0];
  }
  EXPECT_EQ(recorder.taken_events(), std::vector<std::string>{error});
  EXPECT_EQ(state_json(), error);
  EXPECT_FALSE(waiting());
  EXPECT_EQ(snapshot(place.path()), before);

  {
    StderrCapture captured;
    upd::update_install(app);
    EXPECT_TRUE(captured.lines().empty());
  }
  EXPECT_EQ(recorder.taken_events(), std::vector<std::string>{error});

  // The next check, outside the window, finds the update again and leaves it waiting.
  recorder.events.clear();
  upd::check(app, started(4h));
  EXPECT_EQ(recorder.taken_events(), (std::vector<std::string>{downloading, ready}));
  EXPECT_TRUE(waiting());
  EXPECT_EQ(recorder.restart_count(), 0);
}

// Without the obtaining seam the check takes its updater from the application: the plugin's
// settings in the context and the package version as the running one.
TEST_F(ClientTest, ChecksUseTheApplicationsUpdaterSettingsAndVersion) {
  seams.obtain = nullptr;
  auto application = [](std::optional<nlohmann::ordered_json> settings, const char* version) {
    auto state = std::make_shared<shell::detail::AppState>();
    state->context.package_info.version = shell::Version::parse(version).value();
    if (settings) state->context.config.plugins["updater"] = *settings;
    return shell::AppHandle(state);
  };
  auto settings = settings_for("client-newer.json", *signer);

  StderrCapture captured;
  upd::check(application(std::nullopt, "2.3.2"), started(2min));  // no settings: no updater, silently
  upd::check(application(settings, "2.4.0"), started(2min));      // already running the release
  EXPECT_TRUE(recorder.taken_events().empty());
  upd::check(application(settings, "2.3.2"), started(2min));
  EXPECT_TRUE(captured.lines().empty());
  EXPECT_EQ(recorder.taken_events(), (std::vector<std::string>{downloading, ready}));
  EXPECT_TRUE(waiting());
}

// The package goes to exactly one installer, whoever comes together.
TEST_F(ClientTest, RacingInstallersInstallOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir place;
    InstalledTree tree(place.path());
    executable = tree.executable;
    reset_records();
    recorder.restarts = 0;
    upd::check(app, started(2min));
    ASSERT_TRUE(waiting());

    StderrCapture captured;
    std::barrier together(2);
    auto request = [&] {
      together.arrive_and_wait();
      upd::update_install(app);
    };
    std::thread first(request), second(request);
    first.join();
    second.join();
    EXPECT_TRUE(captured.lines().empty());
    EXPECT_EQ(recorder.restart_count(), 1);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
  }
}

TEST_F(ClientTest, ARequestRacingTheAutomaticInstallationInstallsOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir place;
    InstalledTree tree(place.path());
    executable = tree.executable;
    reset_records();
    recorder.restarts = 0;
    recorder.events.clear();

    StderrCapture captured;
    std::atomic<bool> checked{false};
    std::thread updater_thread([&] {
      upd::check(app, started(1s));
      checked.store(true);
    });
    // The page asks as soon as it hears "ready".
    while (!checked.load()) {
      auto events = recorder.taken_events();
      if (events.size() >= 2) upd::update_install(app);
      std::this_thread::yield();
    }
    updater_thread.join();
    upd::update_install(app);

    EXPECT_TRUE(captured.lines().empty());
    EXPECT_EQ(recorder.restart_count(), 1);
    EXPECT_EQ(recorder.taken_events(), (std::vector<std::string>{downloading, ready}));
    EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
  }
}

TEST_F(ClientTest, StartRunsTheFirstCheckAtOnceOnItsOwnThread) {
  TempDir place;
  InstalledTree tree(place.path());
  executable = tree.executable;
  // The updater thread outlives this test (it sleeps for hours after its check), so what it may
  // still touch must outlive the test too.
  static Recorder* lasting = new Recorder;
  static upd::testing::Seams* lasting_seams = new upd::testing::Seams;
  std::string settings_endpoint = endpoint;
  fs::path exe = executable;
  lasting_seams->obtain = [settings_endpoint, exe](const shell::AppHandle&) {
    return shell::updater::make_updater(settings_for(settings_endpoint, *signer), current, exe.string());
  };
  lasting_seams->emit = [](std::string_view, const std::string& payload) {
    std::lock_guard lock(lasting->mutex);
    lasting->events.push_back(payload);
  };
  lasting_seams->restart = [] {
    std::lock_guard lock(lasting->mutex);
    ++lasting->restarts;
  };
  upd::testing::use_seams(lasting_seams);

  auto caller = std::this_thread::get_id();
  upd::start(app);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (lasting->restart_count() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);

  // Found, downloaded and, being within a minute of start, installed at once.
  EXPECT_EQ(lasting->restart_count(), 1);
  EXPECT_EQ(lasting->taken_events(), (std::vector<std::string>{downloading, ready}));
  EXPECT_EQ(read_file(tree.executable), "#!/bin/sh\necho new\n");
  EXPECT_EQ(std::this_thread::get_id(), caller);
}

}  // namespace
