// The com.canonical.dbusmenu view of the menu model, exported on a bus connection for a
// StatusNotifierItem. Changes to a menu being shown reach the host at once: a node's own
// properties with ItemsPropertiesUpdated, a changed list of children with a new layout revision
// and LayoutUpdated. Main thread.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <unordered_map>

#include "base/gobj.hpp"
#include "menu/gtk_menu_view.hpp"
#include "menu/menu_model.hpp"

namespace shell::detail {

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
