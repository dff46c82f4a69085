#include "menu/menu_model.hpp"

#include <glib.h>

#include <algorithm>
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

std::shared_ptr<MenuNode> MenuNode::find(std::string_view item_id) const {
  for (const auto& child : children) {
    if (child->id == item_id) return child;
    if (child->has_children())
      if (auto found = child->find(item_id)) return found;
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

bool contains(const MenuNode& root, const MenuNode& node) {
  if (&root == &node) return true;
  for (const auto& child : root.children)
    if (contains(*child, node)) return true;
  return false;
}

Result<void> insert_child(MenuNode& parent, size_t index, std::shared_ptr<MenuNode> child) {
  if (!parent.has_children()) return fail("only a menu or a submenu holds items");
  if (!child) return fail("there is no item to add");
  if (child->kind == MenuKind::menu) return fail("a menu cannot be put inside another menu; use a submenu");
  if (contains(*child, parent)) return fail("a submenu cannot be put inside itself");
  index = std::min(index, parent.children.size());
  parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  announce_children(parent);
  return {};
}

bool remove_child_at(MenuNode& parent, size_t index) {
  if (index >= parent.children.size()) return false;
  // Kept alive until every view has let go of it.
  auto removed = parent.children[index];
  parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(index));
  announce_children(parent);
  return true;
}

bool remove_child(MenuNode& parent, const MenuNode& child) {
  auto it =
      std::find_if(parent.children.begin(), parent.children.end(), [&](const auto& c) { return c.get() == &child; });
  if (it == parent.children.end()) return false;
  return remove_child_at(parent, static_cast<size_t>(it - parent.children.begin()));
}

bool valid_menu_text(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         text.find('\0') == std::string_view::npos;
}

}  // namespace shell::detail
