// The page bridge from real pages: the client's commands, the permission policy by origin and
// frame, and refusals for everything that is not the application's own page script.
#include <cctype>
#include <map>

#include "client_fixture.hpp"

namespace e2e {
namespace {

class BridgeTest : public ClientTest {};

nlohmann::json answer_of(const nlohmann::json& results, const std::string& command, int occurrence = 0) {
  for (auto& entry : results)
    if (entry[0] == command && occurrence-- == 0) return entry[1];
  return nullptr;
}

TEST_F(BridgeTest, TheNineCommandsAnswerALocalPage) {
  // No motion-capable headphones (hardware simulation: none present).
  start_client({"--server=" + local("/bridge.html")}, {{"TOLVIN_SIM_MOTION", "present=0"}});
  auto results = wait_report("commands");
  ASSERT_FALSE(results.is_null()) << "the page never reported";

  struct Expect {
    std::string command;
    int occurrence;
    nlohmann::json value;
  };
  const std::vector<Expect> answers = {
      {"update_state", 0, {{"status", "idle"}}},
      {"set_in_call", 0, nullptr},
      {"set_in_call", 4, nullptr},  // extra keys and a key "app" are ignored
      {"head_tracking_available", 0, "unsupported"},
      {"head_tracking_start", 0, "unsupported"},
      {"head_tracking_stop", 0, nullptr},
      {"app_audio_available", 0, false},
      {"app_audio_start", 0, false},
      {"app_audio_start", 1, false},
      {"app_audio_start", 2, false},
      {"app_audio_stop", 0, nullptr},
      {"update_install", 0, nullptr},
      {"after deep", 0, {{"status", "idle"}}},  // the client lives on after a hostile body
  };
  for (const auto& e : answers) {
    auto got = answer_of(results, e.command, e.occurrence);
    ASSERT_TRUE(got.is_object()) << e.command << " #" << e.occurrence << " missing";
    EXPECT_TRUE(got["ok"].get<bool>()) << e.command << " #" << e.occurrence << ": " << got.dump();
    EXPECT_EQ(got["value"], e.value) << e.command << " #" << e.occurrence;
  }

  struct Refusal {
    std::string command;
    int occurrence;
    std::vector<std::string> words;
  };
  const std::vector<Refusal> refusals = {
      {"set_in_call", 1, {"`on`", "set_in_call", "missing"}},
      {"set_in_call", 2, {"`on`", "set_in_call", "null"}},
      {"set_in_call", 3, {"`on`", "set_in_call", "string"}},
      {"app_audio_start", 3, {"`windowId`", "app_audio_start", "number"}},
      {"Update_state", 0, {"Update_state", "not found"}},
      {"update_state ", 0, {"not found"}},
      {"plugin:window|close", 0, {"plugin:window|close", "not allowed"}},
      {"plugin:updater|check", 0, {"plugin:updater|check", "not allowed"}},
      {"raw body", 0, {"set_in_call", "raw byte body"}},
      {"deep payload", 0, {"plugin:event|emit", "nest deeper"}},
  };
  for (const auto& r : refusals) {
    auto got = answer_of(results, r.command, r.occurrence);
    ASSERT_TRUE(got.is_object()) << r.command << " #" << r.occurrence << " missing";
    ASSERT_FALSE(got["ok"].get<bool>()) << r.command << " #" << r.occurrence << " was admitted";
    std::string error = got["error"];
    for (const auto& word : r.words) EXPECT_NE(error.find(word), std::string::npos) << error << " lacks " << word;
  }
  // Granted, so the policy lets it through (what it does comes with the app commands).
  auto version = answer_of(results, "plugin:app|version");
  ASSERT_TRUE(version.is_object());
  if (!version["ok"].get<bool>()) {
    EXPECT_EQ(version["error"].get<std::string>().find("not allowed"), std::string::npos);
  }
}

TEST_F(BridgeTest, FramesWithoutThePageScriptAreRefused) {
  start_client({"--server=" + local("/bridge.html")});
  for (std::string where : {"cross", "sandboxed"}) {
    auto got = server->wait_for_report(
        [&](const nlohmann::json& r) { return r.value("name", "") == "frame-call" && r["value"]["where"] == where; });
    ASSERT_FALSE(got.is_null()) << where << " frame never reported";
    auto value = got["value"];
    // Either the engine refuses to hand the answer to the frame, or the answer is a refusal.
    if (value.contains("status")) {
      EXPECT_EQ(value["status"], 403) << where << ": " << value.dump();
    } else {
      EXPECT_TRUE(value.contains("failed")) << value.dump();
    }
  }
}

TEST_F(BridgeTest, TheChatSiteReachesShellCommandsButNotTheClients) {
  start_client({"--server=" + remote("/remote.html")});
  auto report = wait_report("remote");
  ASSERT_FALSE(report.is_null());
  ASSERT_EQ(report["origin"], server->origin(1));
  auto r = report["results"];
  EXPECT_TRUE(r["plugin:event|listen"]["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["plugin:event|listen"]["value"].is_number());
  for (std::string refused : {"set_in_call", "update_state"}) {
    EXPECT_FALSE(r[refused]["ok"].get<bool>()) << refused;
    EXPECT_NE(r[refused]["error"].get<std::string>().find("own pages"), std::string::npos) << r[refused].dump();
  }
  for (std::string refused : {"plugin:window|close", "plugin:updater|check"}) {
    EXPECT_FALSE(r[refused]["ok"].get<bool>()) << refused;
    EXPECT_NE(r[refused]["error"].get<std::string>().find("not allowed"), std::string::npos);
  }
}

// A third port of the loopback server: 127.0.0.1 like the front-end location and the chat site,
// so only the port tells it apart from them.
class KeyTest : public ClientTest {
 protected:
  void SetUp() override {
    server = std::make_unique<testsupport::PageServer>(std::vector<std::string>{pages_dir(), E2E_PAGES_DIR}, 3);
  }
};

std::string query_value(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST_F(KeyTest, PagesThatHookWhatTheLibraryCallsNeverSeeTheKey) {
  // One window, four top-frame pages in turn, each the same hostile page: the front-end location,
  // the chat site, the front-end server under another host name, and a third port of 127.0.0.1.
  const std::vector<std::string> origins = {local(""), remote(""),
                                            "http://localhost:" + std::to_string(server->port(0)), server->origin(2)};
  std::string chain;
  for (size_t i = origins.size(); i-- > 0;)
    chain = origins[i] + "/hostile.html" + (chain.empty() ? "" : "?next=" + query_value(chain));
  start_client({"--server=" + chain});

  std::map<std::string, nlohmann::json> seen;
  for (const auto& origin : origins) {
    auto report = server->wait_for_report(
        [&](const nlohmann::json& r) { return r.value("name", "") == "hostile" && r["value"]["origin"] == origin; },
        std::chrono::seconds(60));
    ASSERT_FALSE(report.is_null()) << "the page at " << origin << " never reported";
    seen[origin] = report["value"];
  }
  for (const auto& [origin, value] : seen) {
    EXPECT_EQ(value["leaks"], nlohmann::json::array()) << origin << " saw the key";
    // Without the key the bridge refuses every call, whatever the origin.
    if (value["direct"].contains("status")) {
      EXPECT_EQ(value["direct"]["status"], 403) << origin << ": " << value["direct"].dump();
      EXPECT_NE(value["direct"]["text"].get<std::string>().find("page script"), std::string::npos) << value.dump();
    } else {
      EXPECT_TRUE(value["direct"].contains("failed")) << value.dump();
    }
  }

  // The application's pages keep a working library under the hooks.
  const auto& own = seen[origins[0]];
  ASSERT_EQ(own["shell"], "object") << own.dump();
  EXPECT_EQ(own["results"]["version"], (nlohmann::json{{"ok", true}, {"value", "2.3.2"}})) << own.dump();
  EXPECT_EQ(own["results"]["update_state"]["value"], (nlohmann::json{{"status", "idle"}})) << own.dump();
  EXPECT_TRUE(own["results"]["listen"]["value"].is_number()) << own.dump();
  // The raw body reached the command, which wants named arguments.
  EXPECT_NE(own["results"]["raw"].value("error", "").find("raw byte body"), std::string::npos) << own.dump();

  const auto& site = seen[origins[1]];
  ASSERT_EQ(site["shell"], "object") << site.dump();
  EXPECT_EQ(site["results"]["version"], (nlohmann::json{{"ok", true}, {"value", "2.3.2"}})) << site.dump();
  EXPECT_NE(site["results"]["update_state"].value("error", "").find("own pages"), std::string::npos) << site.dump();

  for (size_t i = 2; i < origins.size(); ++i)
    EXPECT_EQ(seen[origins[i]]["shell"], "undefined") << origins[i] << " was given the page library";
}

}  // namespace
}  // namespace e2e
