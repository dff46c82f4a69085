// The menu component's interface to the shell's other components: the menu model and its views.
//
// The one menu model behind every menu the shell shows: the tray's dbusmenu export, GtkMenu
// popups and GtkMenuBar window menus are views of it. A change to a node (its text, its state,
// its children) is announced to every live view, which updates itself in place.
//
// A node may stand in several places (a submenu in two menus, or twice in one), so the model is a
// DAG that every view expands into a tree. What a node may expand to is bounded at every change:
// no node opens more than kMaxMenuDepth levels or shows more than kMaxMenuEntries entries, a
// shared node counted at every place it shows. Every walk of a shown menu, here and in the views,
// is thereby bounded in depth and length.
//
// Main thread only: nodes, views and the registry of views are touched by the GTK thread alone.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/gobj.hpp"
#include "base/pixels.hpp"
#include "shell/error.hpp"
#include "shell/global_shortcut.hpp"

namespace shell {
class Menu;
}

namespace shell::detail {

struct AppState;

enum class MenuKind { menu, submenu, item, check, icon, predefined };

// The levels of menus that one node may open, its own included: a menu and 19 submenus, one
// inside the next. Far beyond what anyone navigates; it keeps the views' recursion shallow.
inline constexpr size_t kMaxMenuDepth = 20;
// The entries that one node may show when fully expanded, a shared item or submenu counted at
// every place it shows: every entry is a widget in a GTK view and a node in a dbusmenu layout.
inline constexpr size_t kMaxMenuEntries = 2000;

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

// An icon item's image: the pixels of the image it was made from, shared, never copied
// (base/pixels.hpp); the views take the small forms they show from it.
struct MenuImage {
  std::shared_ptr<const PixelBuffer> pixels;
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
  // Unique in the process and never reused: the dbusmenu id of the node (root menus show as 0).
  const int32_t number;
  // Who hears a click. Set for the page's nodes, whose clicks belong to the page alone; empty
  // for the shell's own, whose clicks the view's owner hands to the application's handlers.
  std::function<void(const MenuNode&)> on_click;
  // The application, for predefined actions that need it (quit, about).
  std::weak_ptr<AppState> app;

  MenuNode();
  ~MenuNode();
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;
  bool has_children() const noexcept { return kind == MenuKind::menu || kind == MenuKind::submenu; }
  bool is_separator() const noexcept { return kind == MenuKind::predefined && predefined == PredefinedKind::separator; }
  // The text shown: the node's own, or a predefined item's default label.
  std::string label() const;
  // Depth-first search through submenus (the node itself excluded).
  std::shared_ptr<MenuNode> find(std::string_view item_id) const;

  // Menus and submenus only; changed through insert_children and remove_child_at alone, which
  // keep the fields below in step.
  const std::vector<std::shared_ptr<MenuNode>>& children() const noexcept { return children_; }
  // The menus and submenus that hold this node, once for each place it has in them.
  const std::vector<MenuNode*>& parents() const noexcept { return parents_; }
  // The levels of menus the node opens when shown: 0 for an item, 1 for a menu of items.
  size_t levels() const noexcept { return has_children() ? 1 + below_ : 0; }
  // The entries the node shows below itself when fully expanded.
  size_t entries() const noexcept { return entries_; }

 private:
  friend Result<void> insert_children(MenuNode& parent, size_t index, std::span<const std::shared_ptr<MenuNode>> add);
  friend bool remove_child_at(MenuNode& parent, size_t index);

  std::vector<std::shared_ptr<MenuNode>> children_;
  // The menus and submenus that hold this node, once for each place. Not owning: a parent takes
  // itself out of its children's lists when it goes, and holds them while it lives.
  std::vector<MenuNode*> parents_;
  size_t below_ = 0;  // the levels its children open, the deepest of them
  size_t entries_ = 0;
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
// Puts `add` at `index` (clamped to the end) of `parent`'s children, all or none. Refuses a
// parent that cannot hold items, a child that is a top-level menu, a submenu that would end up
// inside itself, and a change that would make any node above, `parent` included, open more than
// kMaxMenuDepth levels or show more than kMaxMenuEntries entries (the error names the limit).
// Costs the number of nodes above `parent` and their children; the menus are never expanded.
Result<void> insert_children(MenuNode& parent, size_t index, std::span<const std::shared_ptr<MenuNode>> add);
Result<void> insert_child(MenuNode& parent, size_t index, std::shared_ptr<MenuNode> child);
// Removes the child at `index`; false when there is none.
bool remove_child_at(MenuNode& parent, size_t index);
// Removes the first occurrence of `child`; false when it is not there.
bool remove_child(MenuNode& parent, const MenuNode& child);

// Refuses to show `root` when its expanded tree, walked afresh, is deeper than kMaxMenuDepth or
// larger than kMaxMenuEntries: a check of the shown menu that does not rely on the bookkeeping
// of insert_children. Stops as soon as a limit is passed.
Result<void> check_showable(const MenuNode& root);

// The model of a menu built through the public interface: a root with plain items.
std::shared_ptr<MenuNode> menu_model(const Menu& menu, std::weak_ptr<AppState> app);

// Menu ids and labels travel over D-Bus, which carries only valid UTF-8 without NUL.
bool valid_menu_text(std::string_view text);

// ---- GTK views ----------------------------------------------------------------------------------
//
// GTK views of the menu model: a GtkMenu (popups, the XEmbed tray icon's menu) or a GtkMenuBar
// (window menus), kept in step with the model in place. Main thread.

// A click on a shell-made item (no page owner): the item's id goes to the view's owner.
using NativeMenuClick = std::function<void(const std::string& id)>;

// Runs a click on `node` seen in a view that belongs to `window` (null: the active window of
// the application): a predefined item does its own action, a page's item goes to the page
// alone, a shell item goes to `native`.
void activate_menu_node(const MenuNode& node, GtkWindow* window, const NativeMenuClick& native);

class GtkMenuView final : public MenuView {
 public:
  enum class Shape { popup, bar };
  // A bar given a window installs the items' accelerators in it.
  GtkMenuView(std::shared_ptr<MenuNode> root, Shape shape, NativeMenuClick native, GtkWindow* window);
  ~GtkMenuView() override;

  // The GtkMenu or GtkMenuBar; null once GTK destroyed it (with its window, say).
  GtkWidget* widget() const noexcept { return root_widget_; }
  const std::shared_ptr<MenuNode>& root() const noexcept { return root_; }

  void node_changed(const MenuNode& node) override;
  void children_changed(const MenuNode& node) override;

 private:
  struct ItemEntry {
    const MenuNode* node;
    GtkWidget* widget;
    std::optional<global_shortcut::Shortcut> installed;  // the accelerator put in the window's group
  };
  struct ShellEntry {
    const MenuNode* node;
    GtkWidget* shell;
  };

  void fill(GtkWidget* shell, const MenuNode& node);
  GtkWidget* make_item(const std::shared_ptr<MenuNode>& node);
  void apply(ItemEntry& entry);
  static void on_activate(GtkMenuItem* item, gpointer self) noexcept;
  static void on_item_destroyed(GtkWidget* widget, gpointer self) noexcept;
  static void on_shell_destroyed(GtkWidget* widget, gpointer self) noexcept;

  std::shared_ptr<MenuNode> root_;
  NativeMenuClick native_;
  GtkWindow* window_ = nullptr;       // weak
  GtkWidget* root_widget_ = nullptr;  // weak; we hold one reference while alive
  gobj_ptr<GtkAccelGroup> accel_;
  std::vector<ItemEntry> items_;
  std::vector<ShellEntry> shells_;
};

// ---- dbusmenu export ----------------------------------------------------------------------------
//
// The com.canonical.dbusmenu view of the menu model, exported on a bus connection for a
// StatusNotifierItem. Changes to a menu being shown reach the host at once: a node's own
// properties with ItemsPropertiesUpdated, a changed list of children with a new layout revision
// and LayoutUpdated. Main thread.

class DbusMenuExport final : public MenuView {
 public:
  // Exports `root` (null: an empty menu) at `path`. Clicks act once the host's reply is written
  // out, since an action may end the process. Fails when the path cannot be registered.
  static Result<std::unique_ptr<DbusMenuExport>> create(GDBusConnection* connection, const char* path,
                                                        std::shared_ptr<MenuNode> root, NativeMenuClick native);
  ~DbusMenuExport() override;

  // Shows another menu (null: none) and tells the host that the whole layout changed.
  void set_root(std::shared_ptr<MenuNode> root);
  const std::shared_ptr<MenuNode>& root() const noexcept { return root_; }

  void node_changed(const MenuNode& node) override;
  void children_changed(const MenuNode& node) override;

 private:
  DbusMenuExport(GDBusConnection* connection, std::shared_ptr<MenuNode> root, NativeMenuClick native);

  const MenuNode* lookup(gint32 id);
  void reindex();
  GVariant* properties(const MenuNode* node, GVariant* names) const;
  GVariant* layout(const MenuNode* node, gint32 depth, GVariant* names) const;
  gint32 number_of(const MenuNode& node) const;
  void event(gint32 id, const char* event_id);
  void layout_updated(gint32 parent);

  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept;
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError** error, gpointer self) noexcept;

  gobj_ptr<GDBusConnection> connection_;
  gobj_ptr<GCancellable> cancellable_;  // cancelled when the export goes: pending clicks then do nothing
  std::string path_;
  std::shared_ptr<MenuNode> root_;
  NativeMenuClick native_;
  guint registration_ = 0;
  guint32 revision_ = 1;
  bool index_stale_ = true;
  std::unordered_map<gint32, const MenuNode*> index_;  // every node below the root, by number
};

}  // namespace shell::detail
