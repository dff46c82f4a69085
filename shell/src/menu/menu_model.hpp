// The one menu model behind every menu the shell shows: the tray's dbusmenu export, GtkMenu
// popups and GtkMenuBar window menus are views of it. A change to a node (its text, its state,
// its children) is announced to every live view, which updates itself in place.
//
// Main thread only: nodes, views and the registry of views are touched by the GTK thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"
#include "shell/global_shortcut.hpp"

namespace shell {
class Menu;
}

namespace shell::detail {

struct AppState;

enum class MenuKind { menu, submenu, item, check, icon, predefined };

enum class PredefinedKind {
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  hide,
  close_window,
  quit,
  about
};

// The page library's names ("Separator", "SelectAll", ...); nullopt for an unknown name.
std::optional<PredefinedKind> predefined_from_name(std::string_view name);
// The label a predefined item shows when it is given no text of its own.
std::string predefined_label(PredefinedKind kind, std::string_view product_name);

// RGBA, four bytes a pixel, rows from the top.
struct MenuImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

struct MenuNode {
  MenuKind kind = MenuKind::item;
  PredefinedKind predefined = PredefinedKind::separator;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<global_shortcut::Shortcut> accelerator;
  std::optional<MenuImage> icon;
  // Menus and submenus only.
  std::vector<std::shared_ptr<MenuNode>> children;
  // Unique in the process and never reused: the dbusmenu id of the node (root menus show as 0).
  const int32_t number;
  // Who hears a click. Set for the page's nodes, whose clicks belong to the page alone; empty
  // for the shell's own, whose clicks the view's owner hands to the application's handlers.
  std::function<void(const MenuNode&)> on_click;
  // The application, for predefined actions that need it (quit, about).
  std::weak_ptr<AppState> app;

  MenuNode();
  bool has_children() const noexcept { return kind == MenuKind::menu || kind == MenuKind::submenu; }
  bool is_separator() const noexcept { return kind == MenuKind::predefined && predefined == PredefinedKind::separator; }
  // The text shown: the node's own, or a predefined item's default label.
  std::string label() const;
  // Depth-first search through submenus (the node itself excluded).
  std::shared_ptr<MenuNode> find(std::string_view item_id) const;
};

// A view of menus: told of every change, it updates what it shows of the changed node, if it
// shows it at all. Registered for its whole life.
class MenuView {
 public:
  MenuView();
  virtual ~MenuView();
  MenuView(const MenuView&) = delete;
  MenuView& operator=(const MenuView&) = delete;
  // The node's own properties changed (text, enabled, checked, accelerator, icon).
  virtual void node_changed(const MenuNode& node) = 0;
  // The node's list of children changed.
  virtual void children_changed(const MenuNode& node) = 0;
};

// Changes that every view sees at once.
void set_text(MenuNode& node, std::string text);
void set_enabled(MenuNode& node, bool enabled);
void set_checked(MenuNode& node, bool checked);
void set_accelerator(MenuNode& node, std::optional<global_shortcut::Shortcut> accelerator);
void set_icon(MenuNode& node, std::optional<MenuImage> icon);
// Puts `child` at `index` (clamped to the end) of `parent`'s children. Refuses a parent that
// cannot hold items, a child that is a top-level menu, and a submenu that would end up inside
// itself.
Result<void> insert_child(MenuNode& parent, size_t index, std::shared_ptr<MenuNode> child);
// Removes the child at `index`; false when there is none.
bool remove_child_at(MenuNode& parent, size_t index);
// Removes the first occurrence of `child`; false when it is not there.
bool remove_child(MenuNode& parent, const MenuNode& child);

// Whether `node` is `root` or lies somewhere below it.
bool contains(const MenuNode& root, const MenuNode& node);

// The model of a menu built through the public interface: a root with plain items.
std::shared_ptr<MenuNode> menu_model(const Menu& menu, std::weak_ptr<AppState> app);

// Menu ids and labels travel over D-Bus, which carries only valid UTF-8 without NUL.
bool valid_menu_text(std::string_view text);

}  // namespace shell::detail
