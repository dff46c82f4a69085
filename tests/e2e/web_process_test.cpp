// The page's web process killed under the running client, as the kernel's out-of-memory killer or
// a crash would end it: the page that was showing comes back with a working bridge; when the
// process keeps ending, a built-in page says so, and its button brings the page back. The
// built-in page itself can call nothing.
#include <functional>
#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStandInShown = "showing a page that says so instead of loading the page again";

class WebProcessTest : public ClientTest {
 protected:
  std::vector<nlohmann::json> reports_named(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& r : server->reports())
      if (r.value("name", "") == name) out.push_back(r["value"]);
    return out;
  }
  bool stand_in_shown() { return client->stderr_text().find(kStandInShown) != std::string::npos; }

  // Kills the web process until the built-in page shows; after every kill before that, the page
  // must load again (a report named `load`), and `check` looks at it. A slow machine may take more
  // than a minute over three kills, so the kills go on past three. The number of kills.
  int kill_until_stand_in(const std::string& load, const std::function<void()>& check) {
    int kills = 0;
    while (!stand_in_shown()) {
      if (kills == 6) {
        ADD_FAILURE() << "the built-in page never showed";
        break;
      }
      size_t before = reports_named(load).size();
      if (kill_web_processes(client->pid()).empty()) {
        ADD_FAILURE() << "no web process to kill";
        break;
      }
      ++kills;
      SCOPED_TRACE("after kill " + std::to_string(kills));
      if (!testsupport::wait_until([&] { return reports_named(load).size() > before || stand_in_shown(); }, 60s)) {
        ADD_FAILURE() << "the page never came back";
        break;
      }
      if (reports_named(load).size() > before) check();
    }
    return kills;
  }

  // The last load of recover.html is the page that was showing, and its bridge call was answered.
  void expect_page_back() {
    auto last = reports_named("recovered").back();
    EXPECT_EQ(last["href"], local("/recover.html?shown")) << last.dump();
    EXPECT_EQ(last["bridge"]["ok"], true) << last.dump();
  }
};

TEST_F(WebProcessTest, TheShowingPageComesBackUntilItsProcessKeepsEndingThenTheBuiltInPageBringsItBack) {
  start_client({"--server=" + local("/recover.html?start")});
  ASSERT_TRUE(testsupport::wait_until([&] { return !reports_named("recovered").empty(); }, 60s))
      << "the page never loaded";
  expect_page_back();

  int kills = kill_until_stand_in("recovered", [&] { expect_page_back(); });
  ASSERT_TRUE(stand_in_shown());
  EXPECT_GE(kills, 3) << "the built-in page showed before the process had ended three times";
  ASSERT_TRUE(client->running());

  // The built-in page's one focusable element is its button; recover.html has none.
  size_t before = reports_named("recovered").size();
  std::string id = window_id();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        run("xdotool windowactivate --sync " + id + " key Tab Return");
        return testsupport::wait_until([&] { return reports_named("recovered").size() > before; }, 5s);
      },
      60s))
      << "the built-in page's button did not bring the page back";
  expect_page_back();
}

// Even with the application's real invoke key, which the page scripts never give it.
TEST_F(WebProcessTest, TheBuiltInPageCanCallNoCommand) {
  client = std::make_unique<testsupport::Process>(
      std::vector<std::string>{STAND_IN_PROBE},
      std::map<std::string, std::optional<std::string>>{{"TOLVIN_TEST_FRONTEND_URL", local("/")},
                                                        {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
                                                        {"PROBE_PAGE", local("/")}});
  ASSERT_FALSE(wait_report("load").is_null()) << "the page never loaded";
  kill_until_stand_in("load", [] {});
  ASSERT_TRUE(stand_in_shown());

  auto seen = wait_report("stand-in");
  ASSERT_FALSE(seen.is_null()) << "the probe's script never reported from the built-in page";
  EXPECT_EQ(seen["shell"], "undefined") << "the page library (and its key) went into the built-in page";
  EXPECT_EQ(seen["origin"], "null") << seen.dump();
  EXPECT_FALSE(seen.contains("status") && seen["status"] == 200) << seen.dump();
  EXPECT_EQ(client->stdout_text().find("pinged"), std::string::npos) << "the built-in page called a command";
}

}  // namespace
}  // namespace e2e
