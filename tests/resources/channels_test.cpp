// Channels and the resource table from a real page in a real web view: the probe application
// sends to the page's channels from a native thread; a reload must drop the page's objects and
// keep the earlier page's channel from reaching the new one.
#include "client_fixture.hpp"

namespace {

class ChannelsTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return RESOURCES_PAGES_DIR; }
  void start_probe(const std::string& page) {
    client = std::make_unique<testsupport::Process>(
        std::vector<std::string>{CHANNEL_PROBE},
        std::map<std::string, std::optional<std::string>>{{"TOLVIN_TEST_FRONTEND_URL", local("/")},
                                                          {"TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1)},
                                                          {"PROBE_PAGE", local(page)}});
  }
};

TEST_F(ChannelsTest, MessagesArriveInOrderInlineOrFetchedAndAReloadDropsThePagesObjects) {
  start_probe("/channels.html");
  auto first = wait_report("first");
  ASSERT_FALSE(first.is_null()) << "the page never reported";

  // Malformed channel arguments are refused with the argument named, and nothing crashes.
  ASSERT_EQ(first["refused"].size(), 8u);
  for (const auto& entry : first["refused"]) {
    ASSERT_FALSE(entry[1].value("ok", true)) << entry.dump();
    std::string error = entry[1].value("error", "");
    EXPECT_NE(error.find("`channel`"), std::string::npos) << error;
    EXPECT_NE(error.find("channel"), std::string::npos) << error;
  }

  // Sent from a native thread, received in sending order with their whole content, whether they
  // came inside the delivery script or were fetched.
  EXPECT_TRUE(first["sent"].value("ok", false)) << first["sent"].dump();
  const std::vector<size_t> sizes = {10, 200000, 5, 70000, 0, 65000, 1};
  ASSERT_EQ(first["messages"].size(), sizes.size()) << first["messages"].dump();
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(first["messages"][i][0], i);
    EXPECT_EQ(first["messages"][i][1], sizes[i]) << "message " << i;
    EXPECT_EQ(first["messages"][i][2], true) << "message " << i;
  }
  // The two above 64 KiB of JSON went the fetch way, and nothing else did.
  EXPECT_EQ(first["stored"], 2);
  ASSERT_FALSE(first["fetchUnknown"].value("ok", true));
  EXPECT_NE(first["fetchUnknown"].value("error", "").find("424242"), std::string::npos) << first["fetchUnknown"];

  // The reload: the earlier page's channel does not reach the new page's channel of the same id,
  // and both resources the earlier page made are dropped.
  auto second = wait_report("second");
  ASSERT_FALSE(second.is_null()) << "the reloaded page never reported";
  EXPECT_EQ(second["stale"], false);
  EXPECT_EQ(second["own"], 0);
  EXPECT_TRUE(wait_report("stale", std::chrono::seconds(1)).is_null());
  for (const auto& rid : first["rids"]) {
    std::string line = "dropped " + rid.dump() + "\n";
    EXPECT_TRUE(testsupport::wait_until([&] { return client->stdout_text().find(line) != std::string::npos; },
                                        std::chrono::seconds(30)))
        << line;
  }
}

}  // namespace
