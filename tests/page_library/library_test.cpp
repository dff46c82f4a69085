// The page library (window.__SHELL__) from a real page of the test client: every interface
// answers what its command answers when called raw.
#include "client_fixture.hpp"

namespace {

class PageLibraryTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return PAGE_LIBRARY_PAGES_DIR; }
};

TEST_F(PageLibraryTest, EachInterfaceAnswersWhatItsCommandAnswers) {
  start_client({"--server=" + local("/library.html")});
  auto r = wait_report("library");
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_GE(r["results"].size(), 30u);
  for (const auto& [name, raw, library] :
       r["results"].get<std::vector<std::tuple<std::string, nlohmann::json, nlohmann::json>>>()) {
    EXPECT_TRUE(raw.value("ok", false)) << name << " raw: " << raw.dump();
    EXPECT_EQ(library, raw) << name;
  }
  EXPECT_EQ(r["windows"], nlohmann::json::array({"main"}));
  EXPECT_EQ(r["webviews"], nlohmann::json::parse(R"([["main","main"]])"));
  EXPECT_EQ(r["payload"], nlohmann::json({{"n", 7}}));
  EXPECT_EQ(r["appUnlisten"], "function");
  EXPECT_EQ(r["constants"], nlohmann::json::parse(R"({"AppData":14,"Home":21,"sep":"/","frozen":true})"));
  EXPECT_EQ(r["resourceBase"], true);
}

}  // namespace
