// The menu model's bounds: what a node opens and shows, kept up to date through shared nodes by
// every insertion and removal, against a plain expansion of the same menus; and what the
// application's own menus refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "menu/menu.hpp"
#include "shell/menu.hpp"

namespace {

using shell::detail::insert_child;
using shell::detail::kMaxMenuDepth;
using shell::detail::kMaxMenuEntries;
using shell::detail::MenuKind;
using shell::detail::MenuNode;

std::shared_ptr<MenuNode> make(MenuKind kind) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  return node;
}

// The menus as plain lists of indices, expanded the slow way. `children[i]` lists the indices
// that node i holds, in order.
struct Plain {
  std::vector<bool> container;
  std::vector<std::vector<size_t>> children;

  // Entries and levels of every node, or nullopt when a node lies inside itself.
  struct Sizes {
    std::vector<uint64_t> entries, levels;
  };
  std::optional<Sizes> sizes() const {
    size_t n = container.size();
    Sizes out{std::vector<uint64_t>(n), std::vector<uint64_t>(n)};
    std::vector<int> state(n, 0);  // 0 new, 1 on the path, 2 done
    bool cycle = false;
    auto visit = [&](auto& self, size_t i) -> void {
      if (state[i] == 2 || cycle) return;
      if (state[i] == 1) {
        cycle = true;
        return;
      }
      state[i] = 1;
      uint64_t entries = 0, below = 0;
      for (size_t child : children[i]) {
        self(self, child);
        entries += 1 + out.entries[child];
        below = std::max(below, out.levels[child]);
      }
      out.entries[i] = entries;
      out.levels[i] = container[i] ? below + 1 : 0;
      state[i] = 2;
    };
    for (size_t i = 0; i < n; ++i) visit(visit, i);
    if (cycle) return std::nullopt;
    return out;
  }
  bool within_limits() const {
    auto s = sizes();
    if (!s) return false;
    for (size_t i = 0; i < container.size(); ++i)
      if (s->entries[i] > kMaxMenuEntries || s->levels[i] > kMaxMenuDepth) return false;
    return true;
  }
};

struct Walk {
  const char* name;
  size_t submenus, items;
  unsigned submenu_in_ten;  // how often an insertion adds a submenu rather than an item
  unsigned remove_in_four;  // how often a step removes rather than inserts
};

TEST(MenuModel, SizesFollowEveryChangeThroughSharedNodesAndRefusalsComeExactlyAtTheLimits) {
  // A menu, submenus and items, changed at random; after every change the model's figures
  // equal the plain expansion, and an insertion is refused exactly when it would make a loop
  // or pass a limit anywhere above it. Mostly items fill menus up to the entries' limit; mostly
  // submenus, often taken out again, nest them down to the depth limit.
  int too_deep = 0, too_large = 0;
  for (const Walk& walk : {Walk{"wide", 30, 6, 3, 1}, Walk{"deep", 100, 1, 9, 2}}) {
    SCOPED_TRACE(walk.name);
    std::mt19937 random(20240611);
    std::vector<std::shared_ptr<MenuNode>> nodes;
    Plain plain;
    auto add = [&](MenuKind kind) {
      nodes.push_back(make(kind));
      plain.container.push_back(kind == MenuKind::menu || kind == MenuKind::submenu);
      plain.children.emplace_back();
    };
    add(MenuKind::menu);
    for (size_t i = 0; i < walk.submenus; ++i) add(MenuKind::submenu);
    for (size_t i = 0; i < walk.items; ++i) add(MenuKind::item);
    auto pick = [&](size_t from, size_t to) { return std::uniform_int_distribution<size_t>(from, to)(random); };

    int accepted = 0, removed = 0;
    for (int step = 0; step < 4000; ++step) {
      size_t parent = pick(0, walk.submenus);
      if (pick(0, 3) < walk.remove_in_four && !plain.children[parent].empty()) {
        size_t at = pick(0, plain.children[parent].size() - 1);
        ASSERT_TRUE(shell::detail::remove_child_at(*nodes[parent], at));
        plain.children[parent].erase(plain.children[parent].begin() + static_cast<std::ptrdiff_t>(at));
        ++removed;
      } else {
        size_t child =
            pick(0, 9) < walk.submenu_in_ten ? pick(1, walk.submenus) : pick(walk.submenus + 1, nodes.size() - 1);
        size_t at = pick(0, plain.children[parent].size());
        Plain next = plain;
        next.children[parent].insert(next.children[parent].begin() + static_cast<std::ptrdiff_t>(at), child);
        bool allowed = next.within_limits();
        auto result = insert_child(*nodes[parent], at, nodes[child]);
        ASSERT_EQ(result.has_value(), allowed) << "step " << step << ": " << (result ? "" : result.error().message);
        if (allowed) {
          plain = std::move(next);
          ++accepted;
        } else if (result.error().message.find("levels") != std::string::npos) {
          ++too_deep;
        } else if (result.error().message.find("entries") != std::string::npos) {
          ++too_large;
        }
      }
      auto sizes = plain.sizes();
      ASSERT_TRUE(sizes);
      for (size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_EQ(nodes[i]->entries(), sizes->entries[i]) << "node " << i << " at step " << step;
        ASSERT_EQ(nodes[i]->levels(), sizes->levels[i]) << "node " << i << " at step " << step;
        ASSERT_EQ(nodes[i]->children().size(), plain.children[i].size()) << "node " << i << " at step " << step;
      }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(removed, 100);
  }
  // The walks ran into both limits, many times.
  EXPECT_GT(too_deep, 20);
  EXPECT_GT(too_large, 100);
}

TEST(MenuModel, AMenuAtBothLimitsShowsAndOneStepPastEitherIsRefused) {
  auto top = make(MenuKind::menu);
  MenuNode* deepest = top.get();
  std::vector<std::shared_ptr<MenuNode>> chain;
  for (size_t level = 2; level <= kMaxMenuDepth; ++level) {
    chain.push_back(make(MenuKind::submenu));
    ASSERT_TRUE(insert_child(*deepest, 0, chain.back())) << "level " << level;
    deepest = chain.back().get();
  }
  EXPECT_EQ(top->levels(), kMaxMenuDepth);
  auto refused = insert_child(*deepest, 0, make(MenuKind::submenu));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(std::to_string(kMaxMenuDepth) + " levels"), std::string::npos)
      << refused.error().message;
  // An item opens no level of its own.
  EXPECT_TRUE(insert_child(*deepest, 0, make(MenuKind::item)));

  // Filled up to the last entry, with one item shared: the check before showing walks the
  // expanded menu afresh and agrees.
  auto item = make(MenuKind::item);
  while (top->entries() < kMaxMenuEntries) ASSERT_TRUE(insert_child(*top, 0, item));
  EXPECT_EQ(top->entries(), kMaxMenuEntries);
  EXPECT_TRUE(shell::detail::check_showable(*top));
  auto full = insert_child(*deepest, 0, item);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().message.find(std::to_string(kMaxMenuEntries) + " entries"), std::string::npos)
      << full.error().message;
}

TEST(MenuModel, ANodeThatGoesLeavesItsChildrenFreeToBeUsedToTheFull) {
  auto item = make(MenuKind::item);
  auto shared = make(MenuKind::submenu);
  ASSERT_TRUE(insert_child(*shared, 0, item));
  {
    // A parent that shows the submenu as often as a menu may, then goes.
    auto full = make(MenuKind::submenu);
    for (size_t i = 0; i < kMaxMenuEntries / 2; ++i) ASSERT_TRUE(insert_child(*full, 0, shared));
    EXPECT_EQ(full->entries(), kMaxMenuEntries);
    EXPECT_FALSE(insert_child(*shared, 0, make(MenuKind::item))) << "the full parent was not counted";
    EXPECT_EQ(shared->parents().size(), kMaxMenuEntries / 2);
  }
  EXPECT_TRUE(shared->parents().empty());
  for (size_t i = 1; i < kMaxMenuEntries; ++i) ASSERT_TRUE(insert_child(*shared, 0, make(MenuKind::item))) << i;
  EXPECT_EQ(shared->entries(), kMaxMenuEntries);
}

}  // namespace

namespace {

// The application's own menus refuse what a page's menus refuse, and as the caller's fault too:
// the kind says whose input it was, whichever side made the menu.
TEST(ApplicationMenu, WhatItRefusesIsTheCallersBadArgument) {
  const shell::AppHandle none;
  std::vector<shell::MenuItem> too_many(kMaxMenuEntries + 1, *shell::MenuItem::create(none, "a", "A", true, {}));
  const std::pair<const char*, shell::Result<void>> cases[] = {
      {"id not UTF-8", shell::MenuItem::create(none, "\xff", "Quit", true, {}) | shell::transform([](auto&&) {})},
      {"text with a NUL",
       shell::MenuItem::create(none, "quit", std::string("Qu\0it", 5), true, {}) | shell::transform([](auto&&) {})},
      {"an item never created", shell::Menu::with_items(none, {shell::MenuItem()}) | shell::transform([](auto&&) {})},
      {"too many items", shell::Menu::with_items(none, too_many) | shell::transform([](auto&&) {})},
  };
  for (const auto& [what, answer] : cases) {
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error().kind, shell::ErrorKind::bad_argument) << what << ": " << answer.error().text();
  }
}

}  // namespace
