// The page bridge from real pages: the client's commands, the permission policy by origin and
// frame, and refusals for everything that is not the application's own page script.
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

TEST_F(BridgeTest, AnotherOriginIsRefusedEverything) {
  // The front-end server under another host name: neither local nor the chat site.
  start_client({"--server=http://localhost:" + std::to_string(server->port(0)) + "/remote.html"});
  auto report = wait_report("remote");
  ASSERT_FALSE(report.is_null());
  for (auto& [command, result] : report["results"].items()) {
    EXPECT_FALSE(result["ok"].get<bool>()) << command << " was admitted from another origin";
    EXPECT_NE(result["error"].get<std::string>().find("not allowed"), std::string::npos) << result.dump();
  }
}

}  // namespace
}  // namespace e2e
