// GTK views of the menu model: a GtkMenu (popups, the XEmbed tray icon's menu) or a GtkMenuBar
// (window menus), kept in step with the model in place. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/gobj.hpp"
#include "menu/menu_model.hpp"

namespace shell::detail {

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

}  // namespace shell::detail
