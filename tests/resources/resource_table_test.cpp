// The per-web-view resource table on its own: typed lookup, the errors a page gets for a rid it
// cannot use, the bound on live resources, and when resources are destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace {

using shell::detail::PageResource;
using shell::detail::ResourceTable;
using shell::detail::Rid;

// Records its destruction, so a test sees when the table lets go.
struct Probe : PageResource {
  static constexpr std::string_view kKind = "image";
  explicit Probe(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  ~Probe() override { log->push_back(name); }
  std::string_view kind() const noexcept override { return kKind; }
  std::vector<std::string>* log;
  std::string name;
};

struct Item : PageResource {
  static constexpr std::string_view kKind = "menuitem";
  std::string_view kind() const noexcept override { return kKind; }
};
struct CheckItem : Item {
  std::string_view kind() const noexcept override { return "check menuitem"; }
};

bool mentions(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (text.find(w) == std::string::npos) return false;
  return true;
}

TEST(ResourceTable, TypedLookupAcceptsTheKindAndItsSubkinds) {
  const std::string owner = "main";
  std::vector<std::string> log;  // outlives the table, whose resources write to it
  ResourceTable table(owner);
  auto image = table.add(std::make_shared<Probe>(&log, "a"), 10);
  auto check = table.add(std::make_shared<CheckItem>(), 10);
  ASSERT_TRUE(image && check);
  EXPECT_NE(*image, *check);
  EXPECT_TRUE(table.get<Probe>(*image));
  // A check item is a menu item; the page may pass it wherever an item is expected.
  EXPECT_TRUE(table.get<Item>(*check));
  EXPECT_TRUE(table.get<CheckItem>(*check));
}

TEST(ResourceTable, MisusedRidsAreRefusedNamingTheRidAndTheKindExpected) {
  const std::string main_label = "main", other_label = "other";
  std::vector<std::string> log;
  ResourceTable table(main_label), other(other_label);
  Rid image = *table.add(std::make_shared<Probe>(&log, "a"), 10);
  Rid item = *table.add(std::make_shared<Item>(), 10);
  Rid foreign = *other.add(std::make_shared<Probe>(&log, "b"), 10);
  Rid closed = *table.add(std::make_shared<Probe>(&log, "c"), 10);
  ASSERT_TRUE(table.close(closed));

  struct Case {
    const char* what;
    shell::Result<std::shared_ptr<Probe>> got;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"unknown", table.get<Probe>(999999), {"rid 999999", "no resource", "image"}},
      {"wrong kind", table.get<Probe>(item), {"rid " + std::to_string(item), "menuitem", "not an image"}},
      {"other web view",
       table.get<Probe>(foreign),
       {"rid " + std::to_string(foreign), "another web view", "other", "image"}},
      {"after close", table.get<Probe>(closed), {"rid " + std::to_string(closed), "no resource", "image"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(mentions(c.got.error().text(), c.words)) << c.what << ": " << c.got.error().text();
  }
  EXPECT_TRUE(table.get<Probe>(image)) << "the misuses disturbed a live resource of the right kind";
  // Closing is refused the same way, and closes nothing of the other web view.
  auto close_foreign = table.close(foreign);
  ASSERT_FALSE(close_foreign);
  EXPECT_TRUE(mentions(close_foreign.error().text(), {"another web view"}));
  EXPECT_TRUE(other.get<Probe>(foreign));
  EXPECT_FALSE(table.close(closed));
}

TEST(ResourceTable, RidsAreNeverReusedAfterClearing) {
  const std::string owner = "main";
  std::vector<std::string> log;  // outlives the table, whose resources write to it
  ResourceTable table(owner);
  Rid before = *table.add(std::make_shared<Probe>(&log, "a"), 10);
  table.clear();
  Rid after = *table.add(std::make_shared<Probe>(&log, "b"), 10);
  EXPECT_NE(before, after);
  // The stale rid names nothing now, not the new object.
  EXPECT_FALSE(table.get<Probe>(before));
}

TEST(ResourceTable, RefusesBeyondItsBoundUntilOneIsClosed) {
  const std::string owner = "main";
  ResourceTable table(owner);
  std::vector<Rid> rids;
  for (int i = 0; i < 3; ++i) rids.push_back(*table.add(std::make_shared<Item>(), 3));
  auto refused = table.add(std::make_shared<Item>(), 3);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(mentions(refused.error().text(), {"3 resources", "close"})) << refused.error().text();
  EXPECT_EQ(table.size(), 3u);
  ASSERT_TRUE(table.close(rids[1]));
  EXPECT_TRUE(table.add(std::make_shared<Item>(), 3));
}

struct Heavy : PageResource {
  static constexpr std::string_view kKind = "image";
  explicit Heavy(size_t bytes) : bytes(bytes) {}
  std::string_view kind() const noexcept override { return kKind; }
  size_t footprint() const noexcept override { return bytes; }
  size_t bytes;
};

TEST(ResourceTable, KeepsTheSumOfWhatItsResourcesHold) {
  const std::string owner = "main";
  ResourceTable table(owner);
  Rid a = *table.add(std::make_shared<Heavy>(1000), 10);
  table.add(std::make_shared<Heavy>(24), 10);
  table.add(std::make_shared<Item>(), 10);
  EXPECT_EQ(table.footprint(), 1024u);
  ASSERT_TRUE(table.close(a));
  EXPECT_EQ(table.footprint(), 24u);
  EXPECT_FALSE(table.close(a));
  EXPECT_EQ(table.footprint(), 24u);
  table.clear();
  EXPECT_EQ(table.footprint(), 0u);
}

TEST(ResourceTable, ClosingAndClearingDestroyWhatNothingElseHolds) {
  const std::string owner = "main";
  std::vector<std::string> log;
  std::shared_ptr<Probe> shared;
  {
    ResourceTable table(owner);
    Rid a = *table.add(std::make_shared<Probe>(&log, "a"), 10);
    shared = std::make_shared<Probe>(&log, "shared");
    table.add(shared, 10);
    table.add(std::make_shared<Probe>(&log, "b"), 10);
    table.add(std::make_shared<Probe>(&log, "c"), 10);
    ASSERT_TRUE(table.close(a));
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    table.clear();
    // Newest first; what another object still holds stays.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b"}));
    table.add(std::make_shared<Probe>(&log, "d"), 10);
  }
  // A table that goes (its web view went) drops the rest.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b", "d"}));
  shared.reset();
  EXPECT_EQ(log.back(), "shared");
}

}  // namespace
