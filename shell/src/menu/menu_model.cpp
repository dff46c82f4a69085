#include "menu/menu.hpp"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace shell::detail {
namespace {

// Main thread: views come and go with the GTK widgets and bus objects they stand for.
std::vector<MenuView*>& views() {
  static std::vector<MenuView*> all;
  return all;
}

int32_t next_number() {
  static int32_t last = 0;  // main thread
  return ++last;
}

void announce_node(const MenuNode& node) {
  // By index: a view may not add or remove views while it is told, but the copy is cheap insurance.
  auto current = views();
  for (MenuView* view : current) view->node_changed(node);
}

void announce_children(const MenuNode& node) {
  auto current = views();
  for (MenuView* view : current) view->children_changed(node);
}

struct PredefinedName {
  std::string_view name;
  PredefinedKind kind;
  std::string_view label;
};

constexpr PredefinedName kPredefined[] = {
    {"Separator", PredefinedKind::separator, ""},
    {"Copy", PredefinedKind::copy, "Copy"},
    {"Cut", PredefinedKind::cut, "Cut"},
    {"Paste", PredefinedKind::paste, "Paste"},
    {"SelectAll", PredefinedKind::select_all, "Select All"},
    {"Undo", PredefinedKind::undo, "Undo"},
    {"Redo", PredefinedKind::redo, "Redo"},
    {"Minimize", PredefinedKind::minimize, "Minimize"},
    {"Maximize", PredefinedKind::maximize, "Maximize"},
    {"Fullscreen", PredefinedKind::fullscreen, "Toggle Full Screen"},
    {"Hide", PredefinedKind::hide, "Hide"},
    {"CloseWindow", PredefinedKind::close_window, "Close Window"},
    {"Quit", PredefinedKind::quit, "Quit"},
    {"About", PredefinedKind::about, "About"},
};

// Sizes are bounded by kMaxMenuEntries while the bookkeeping holds; saturating keeps a slip from
// wrapping round into a small number that passes the check.
size_t add_sat(size_t a, size_t b) {
  return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}
size_t mul_sat(size_t a, size_t b) {
  return b != 0 && a > std::numeric_limits<size_t>::max() / b ? std::numeric_limits<size_t>::max() : a * b;
}

std::string depth_limit_text(size_t levels) {
  return "a menu may open at most " + std::to_string(kMaxMenuDepth) +
         " levels of submenus, itself included; this would make " + std::to_string(levels);
}

std::string entries_limit_text(size_t entries) {
  return "a menu may show at most " + std::to_string(kMaxMenuEntries) +
         " entries, a shared item or submenu counted at every place it shows; this would make " +
         std::to_string(entries);
}

// A node above the one that changes: how many ways lead down from it to the changed node, and
// what it opens and shows after the change.
struct Above {
  size_t paths = 0;
  size_t unseen = 0;  // its children's places among the nodes above, not yet counted
  size_t below = 0;
  size_t entries = 0;
};
using AboveMap = std::unordered_map<const MenuNode*, Above>;

// `changed` and every node above it, each after all of its children that are above `changed`
// too, with the paths down to `changed` counted. Walks the parents' lists only: the cost is the
// number of nodes above and of their places, whatever the menus expand to.
std::vector<MenuNode*> nodes_above(MenuNode& changed, AboveMap& above) {
  std::vector<MenuNode*> pending{&changed};
  above[&changed];
  while (!pending.empty()) {
    MenuNode* node = pending.back();
    pending.pop_back();
    for (MenuNode* parent : node->parents())
      if (above.emplace(parent, Above{}).second) pending.push_back(parent);
  }
  for (auto& [node, info] : above)
    for (MenuNode* parent : node->parents()) ++above.at(parent).unseen;
  // Kahn's order: a node comes once every place of its children above `changed` is counted.
  std::vector<MenuNode*> order{&changed};
  above.at(&changed).paths = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    size_t paths = above.at(order[i]).paths;
    for (MenuNode* parent : order[i]->parents()) {
      Above& info = above.at(parent);
      info.paths = add_sat(info.paths, paths);
      if (--info.unseen == 0) order.push_back(parent);
    }
  }
  return order;
}

}  // namespace

std::optional<PredefinedKind> predefined_from_name(std::string_view name) {
  for (const auto& entry : kPredefined)
    if (entry.name == name) return entry.kind;
  return std::nullopt;
}

std::string predefined_label(PredefinedKind kind, std::string_view product_name) {
  for (const auto& entry : kPredefined)
    if (entry.kind == kind) {
      std::string label(entry.label);
      if ((kind == PredefinedKind::quit || kind == PredefinedKind::about || kind == PredefinedKind::hide) &&
          !product_name.empty())
        label += " " + std::string(product_name);
      return label;
    }
  return {};
}

MenuNode::MenuNode() : number(next_number()) {}

std::string MenuNode::label() const {
  if (kind != MenuKind::predefined || !text.empty()) return text;
  return predefined_label(predefined, {});
}

MenuNode::~MenuNode() {
  // A node that goes has no parents left (they held it); its children lose one place each.
  for (const auto& child : children_) {
    auto& places = child->parents_;
    if (auto it = std::find(places.begin(), places.end(), this); it != places.end()) places.erase(it);
  }
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view item_id) const {
  // Depth-first as the menu shows, with a stack of (menu, next child) instead of recursion.
  std::vector<std::pair<const MenuNode*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [menu, next] = stack.back();
    if (next == menu->children_.size()) {
      stack.pop_back();
      continue;
    }
    const auto& child = menu->children_[next++];
    if (child->id == item_id) return child;
    if (!child->children_.empty()) stack.emplace_back(child.get(), 0);
  }
  return nullptr;
}

MenuView::MenuView() { views().push_back(this); }
MenuView::~MenuView() { std::erase(views(), this); }

void set_text(MenuNode& node, std::string text) {
  node.text = std::move(text);
  announce_node(node);
}

void set_enabled(MenuNode& node, bool enabled) {
  node.enabled = enabled;
  announce_node(node);
}

void set_checked(MenuNode& node, bool checked) {
  node.checked = checked;
  announce_node(node);
}

void set_accelerator(MenuNode& node, std::optional<global_shortcut::Shortcut> accelerator) {
  node.accelerator = std::move(accelerator);
  announce_node(node);
}

void set_icon(MenuNode& node, std::optional<MenuImage> icon) {
  node.icon = std::move(icon);
  announce_node(node);
}

Result<void> insert_children(MenuNode& parent, size_t index, std::span<const std::shared_ptr<MenuNode>> add) {
  if (!parent.has_children()) return fail("only a menu or a submenu holds items", ErrorKind::bad_argument);
  size_t grows = 0, deepest = 0;
  for (const auto& child : add) {
    if (!child) return fail("there is no item to add", ErrorKind::bad_argument);
    if (child->kind == MenuKind::menu)
      return fail("a menu cannot be put inside another menu; use a submenu", ErrorKind::bad_argument);
    grows = add_sat(grows, add_sat(1, child->entries()));
    deepest = std::max(deepest, child->levels());
  }
  if (add.empty()) return {};

  AboveMap above;
  std::vector<MenuNode*> order = nodes_above(parent, above);
  for (const auto& child : add)
    if (above.contains(child.get())) return fail("a submenu cannot be put inside itself", ErrorKind::bad_argument);
  // Every node above grows by what is added, once for each path down to `parent`. Levels only
  // grow here: a node opens what it did or one more than a child above `parent`, and those come
  // first in the order.
  above.at(&parent).below = deepest;
  for (MenuNode* node : order) {
    Above& info = above.at(node);
    info.entries = add_sat(node->entries_, mul_sat(grows, info.paths));
    info.below = std::max(info.below, node->below_);
    if (info.below + 1 > kMaxMenuDepth) return fail(depth_limit_text(info.below + 1), ErrorKind::bad_argument);
    if (info.entries > kMaxMenuEntries) return fail(entries_limit_text(info.entries), ErrorKind::bad_argument);
    for (MenuNode* up : node->parents()) {
      Above& next = above.at(up);
      next.below = std::max(next.below, info.below + 1);
    }
  }

  index = std::min(index, parent.children_.size());
  parent.children_.insert(parent.children_.begin() + static_cast<std::ptrdiff_t>(index), add.begin(), add.end());
  for (const auto& child : add) child->parents_.push_back(&parent);
  for (MenuNode* node : order) {
    node->entries_ = above.at(node).entries;
    node->below_ = above.at(node).below;
  }
  announce_children(parent);
  return {};
}

Result<void> insert_child(MenuNode& parent, size_t index, std::shared_ptr<MenuNode> child) {
  return insert_children(parent, index, std::span(&child, 1));
}

bool remove_child_at(MenuNode& parent, size_t index) {
  if (index >= parent.children_.size()) return false;
  // Kept alive until every view has let go of it.
  auto removed = parent.children_[index];
  parent.children_.erase(parent.children_.begin() + static_cast<std::ptrdiff_t>(index));
  auto& places = removed->parents_;
  if (auto it = std::find(places.begin(), places.end(), &parent); it != places.end()) places.erase(it);

  AboveMap above;
  size_t shrinks = add_sat(1, removed->entries_);
  for (MenuNode* node : nodes_above(parent, above)) {
    size_t lost = mul_sat(shrinks, above.at(node).paths);
    node->entries_ = node->entries_ > lost ? node->entries_ - lost : 0;
    // Its children are final by now: those above `parent` came earlier in the order.
    node->below_ = 0;
    for (const auto& child : node->children_) node->below_ = std::max(node->below_, child->levels());
  }
  announce_children(parent);
  return true;
}

bool remove_child(MenuNode& parent, const MenuNode& child) {
  const auto& children = parent.children();
  auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == &child; });
  if (it == children.end()) return false;
  return remove_child_at(parent, static_cast<size_t>(it - children.begin()));
}

Result<void> check_showable(const MenuNode& root) {
  if (!root.has_children()) return {};
  // Depth-first through the expanded tree, as a view fills itself, stopping at the first limit.
  std::vector<std::pair<const MenuNode*, size_t>> stack{{&root, 0}};
  size_t entries = 0;
  while (!stack.empty()) {
    auto& [menu, next] = stack.back();
    if (next == menu->children().size()) {
      stack.pop_back();
      continue;
    }
    const auto& child = menu->children()[next++];
    if (++entries > kMaxMenuEntries) return fail(entries_limit_text(entries) + " or more", ErrorKind::bad_argument);
    if (child->has_children()) {
      if (stack.size() + 1 > kMaxMenuDepth)
        return fail(depth_limit_text(stack.size() + 1) + " or more", ErrorKind::bad_argument);
      stack.emplace_back(child.get(), 0);
    }
  }
  return {};
}

bool valid_menu_text(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         text.find('\0') == std::string_view::npos;
}

}  // namespace shell::detail
