// The GTK view of the menu model, and what a click on an item does.
//
// Every item widget carries a heap copy of its node's shared pointer (freed with the widget), so a
// click on an item that the model dropped meanwhile still finds a live node. The view keeps, per
// node, the widgets it shows it with, and forgets them when GTK destroys them.
#include "menu/menu.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/app.hpp"
#include "base/main_loop.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // GtkImageMenuItem: GTK 3's only icon item

namespace shell::detail {
namespace {

// Key of the object data that make_item sets on every item widget and node_of reads back; the
// data's destroy notifier deletes the pointer copy when the widget goes.
constexpr const char* kNodeKey = "shell-menu-node";
// Labels longer than this end in an ellipsis: a label of any length leaves a popup within the
// screen and the other entries of a menu bar in view.
constexpr int kLabelChars = 60;

// Null for any widget that make_item did not make, such as the root shell or a submenu;
// on_activate then does nothing.
const std::shared_ptr<MenuNode>* node_of(GtkWidget* widget) {
  return static_cast<const std::shared_ptr<MenuNode>*>(g_object_get_data(G_OBJECT(widget), kNodeKey));
}

// Prefers the focused live window, otherwise the first live window in the map's iteration order.
// For example, with windows A and B where only B is active, this returns B; with neither active,
// it returns whichever the map yields first. Null when the application is gone or has no live
// window.
GtkWindow* active_window(const std::shared_ptr<AppState>& app) {
  if (!app) return nullptr;
  GtkWindow* first = nullptr;
  std::lock_guard lock(app->windows_mutex);
  for (auto& [label, state] : app->windows) {
    if (!state->alive || !state->window) continue;
    if (gtk_window_is_active(state->window)) return state->window;
    if (!first) first = state->window;
  }
  return first;
}

// Maps a window back to its webview by scanning the live windows under the same mutex; null when
// the application is gone, the window is null or the window is not among them, so editing commands
// then do nothing.
WebKitWebView* webview_of(const std::shared_ptr<AppState>& app, GtkWindow* window) {
  if (!app || !window) return nullptr;
  std::lock_guard lock(app->windows_mutex);
  for (auto& [label, state] : app->windows)
    if (state->alive && state->window == window) return state->webview;
  return nullptr;
}

// With the application gone, the dialog shows empty name and version strings.
void show_about(const std::shared_ptr<AppState>& app, GtkWindow* parent) {
  std::string name = app ? app->context.config.product_name : std::string();
  std::string version = app ? app->context.config.version : std::string();
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Any response, including its close button, destroys the dialog; it is not modal and is not
  // waited for.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// A view made without a window (a popup or the tray's menu) acts on the application's active
// window here.
void run_predefined(const MenuNode& node, GtkWindow* window) {
  auto app = node.app.lock();
  if (!window) window = active_window(app);
  // Sends the command to the webview of the chosen window; with no such webview the item does
  // nothing.
  auto edit = [&](const char* command) {
    if (WebKitWebView* view = webview_of(app, window)) webkit_web_view_execute_editing_command(view, command);
  };
  switch (node.predefined) {
    case PredefinedKind::separator: return;
    case PredefinedKind::copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedKind::cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedKind::paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedKind::select_all: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedKind::undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case PredefinedKind::redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case PredefinedKind::minimize:
      if (window) gtk_window_iconify(window);
      return;
    case PredefinedKind::maximize:
      if (!window) return;
      // Toggles: a maximized window is restored, any other is maximized.
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      return;
    case PredefinedKind::fullscreen: {
      if (!window) return;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      // The fullscreen state is read from the GdkWindow; a window not yet realized has none and is
      // made fullscreen.
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      return;
    }
    case PredefinedKind::hide:
      if (window) gtk_widget_hide(GTK_WIDGET(window));
      return;
    case PredefinedKind::close_window:
      // Asks, like the close button: the application's window hooks may keep the window.
      if (window) gtk_window_close(window);
      return;
    case PredefinedKind::quit:
      // Exits with code 0, and only while the application still lives.
      if (app) AppHandle(app).exit(0);
      return;
    case PredefinedKind::about: return show_about(app, window);
  }
}

GdkModifierType modifiers_of(const global_shortcut::Shortcut& shortcut) {
  // The X11 modifier bits (Shift, Control, Mod1, Mod4) are GDK's on the X11 backend.
  return GdkModifierType(shortcut.modifiers);
}

// Lowers the keysym, for example 'A' to 'a', so the accelerator is keyed by the lower-case keyval
// and Shift is carried only by the modifier bits.
guint keyval_of(const global_shortcut::Shortcut& shortcut) { return gdk_keyval_to_lower(shortcut.keysym); }

// The image's menu-size form, made once and shared by every view that shows it.
GtkWidget* icon_image(const MenuImage& icon) {
  // With no pixels or no menu-size pixbuf this yields null, which apply passes on to clear the
  // item's image.
  GdkPixbuf* pixbuf = icon.pixels ? icon.pixels->menu_pixbuf() : nullptr;
  return pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : nullptr;
}

}  // namespace

// Disabled items, separators and menus ignore clicks. Otherwise the first that applies handles it:
// predefined action, then the node's own on_click, then `native`. A node with on_click never
// reaches `native`, and a node with neither does nothing. The handler runs inside run_guarded
// under the given label.
void activate_menu_node(const MenuNode& node, GtkWindow* window, const NativeMenuClick& native) {
  if (!node.enabled || node.is_separator() || node.has_children()) return;
  run_guarded("menu item handler", [&] {
    if (node.kind == MenuKind::predefined) run_predefined(node, window);
    else if (node.on_click) node.on_click(node);
    else if (native) native(node.id);
  });
}

GtkMenuView::GtkMenuView(std::shared_ptr<MenuNode> root, Shape shape, NativeMenuClick native, GtkWindow* window)
    : root_(std::move(root)), native_(std::move(native)), window_(window) {
  // The new widget's floating reference is sunk so that the view owns one; the weak pointer nulls
  // root_widget_ if GTK destroys and finalizes it first.
  root_widget_ = shape == Shape::bar ? gtk_menu_bar_new() : gtk_menu_new();
  g_object_ref_sink(root_widget_);
  g_object_add_weak_pointer(G_OBJECT(root_widget_), reinterpret_cast<gpointer*>(&root_widget_));
  if (window_) {
    // window_ becomes null once the window is finalized, so the destructor and later clicks do not
    // touch a dead window.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (shape == Shape::bar) {
      accel_ = gobj_ptr<GtkAccelGroup>(gtk_accel_group_new());
      gtk_window_add_accel_group(window_, accel_.get());
    }
  }
  // The root shell is recorded like any submenu, so a children_changed on the root rebuilds it in
  // place.
  shells_.push_back({root_.get(), root_widget_});
  g_signal_connect(root_widget_, "destroy", G_CALLBACK(&GtkMenuView::on_shell_destroyed), this);
  fill(root_widget_, *root_);
}

GtkMenuView::~GtkMenuView() {
  if (root_widget_) {
    GtkWidget* widget = root_widget_;
    // Off the weak-pointer list first, because the destroy and the unref below may finalize the
    // widget.
    g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&root_widget_));
    // Destroying runs our destroy handlers, which still find this view whole.
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
  // Whatever GTK destroyed earlier has disconnected itself; what is left still points at us.
  for (auto& entry : items_) g_signal_handlers_disconnect_by_data(entry.widget, this);
  if (window_) {
    // The accelerator group is taken out only while the window still lives.
    if (accel_) gtk_window_remove_accel_group(window_, accel_.get());
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

// Recurses through make_item once for each level: the model keeps a menu within kMaxMenuDepth.
void GtkMenuView::fill(GtkWidget* shell, const MenuNode& node) {
  // Appends one item per child, in order; make_item recurses into each submenu.
  for (const auto& child : node.children()) gtk_menu_shell_append(GTK_MENU_SHELL(shell), make_item(child));
}

GtkWidget* GtkMenuView::make_item(const std::shared_ptr<MenuNode>& node) {
  std::string label = node->label();
  GtkWidget* widget = nullptr;
  // The widget type follows the node's kind; a predefined item other than a separator gets a plain
  // item.
  if (node->is_separator()) {
    widget = gtk_separator_menu_item_new();
  } else if (node->kind == MenuKind::check) {
    widget = gtk_check_menu_item_new_with_label(label.c_str());
  } else if (node->kind == MenuKind::icon) {
    widget = gtk_image_menu_item_new_with_label(label.c_str());
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
  } else {
    widget = gtk_menu_item_new_with_label(label.c_str());
  }
  // Separators have no label child and keep no ellipsis; the label of every other item is cut at
  // kLabelChars characters.
  if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(widget)); text && GTK_IS_LABEL(text)) {
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(text), kLabelChars);
  }
  // The widget owns this heap copy; the notifier frees it when the widget is finalized.
  g_object_set_data_full(G_OBJECT(widget), kNodeKey, new std::shared_ptr<MenuNode>(node),
                         [](gpointer data) noexcept { delete static_cast<std::shared_ptr<MenuNode>*>(data); });
  // installed starts empty, so the first apply installs the node's accelerator in the window's
  // group.
  items_.push_back({node.get(), widget, std::nullopt});
  g_signal_connect(widget, "destroy", G_CALLBACK(&GtkMenuView::on_item_destroyed), this);
  // An item with children opens its submenu and gets no activate handler; its submenu shell is
  // recorded so the node's children_changed finds it.
  if (node->has_children()) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    shells_.push_back({node.get(), submenu});
    g_signal_connect(submenu, "destroy", G_CALLBACK(&GtkMenuView::on_shell_destroyed), this);
    fill(submenu, *node);
  } else if (!node->is_separator()) {
    // Only leaf items that are not separators react to clicks.
    g_signal_connect(widget, "activate", G_CALLBACK(&GtkMenuView::on_activate), this);
  }
  apply(items_.back());
  gtk_widget_show(widget);
  return widget;
}

// Brings one widget into line with its node; it runs at creation and on every node_changed.
void GtkMenuView::apply(ItemEntry& entry) {
  const MenuNode& node = *entry.node;
  GtkWidget* widget = entry.widget;
  gtk_widget_set_sensitive(widget, node.enabled);
  if (node.is_separator()) return;
  std::string label = node.label();
  // The label is only set when it differs from the current one.
  if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(widget)), label.c_str()) != 0)
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label.c_str());
  if (node.kind == MenuKind::check &&
      bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget))) != node.checked) {
    // Setting the state activates the item; that is the model speaking, not a click.
    g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&GtkMenuView::on_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node.checked);
    g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&GtkMenuView::on_activate), this);
  }
  if (node.kind == MenuKind::icon)
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget), node.icon ? icon_image(*node.icon) : nullptr);
  // The accel label shows the shortcut text in every view, popups included; keyval 0 clears it.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_ACCEL_LABEL(child)) {
    if (node.accelerator)
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), keyval_of(*node.accelerator), modifiers_of(*node.accelerator));
    else gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), 0, GdkModifierType(0));
  }
  // Real key bindings exist only for bars given a window, and only on leaves. The old binding is
  // removed before the new one is added, and an unchanged accelerator does nothing.
  if (accel_ && !node.has_children() && entry.installed != node.accelerator) {
    if (entry.installed)
      gtk_widget_remove_accelerator(widget, accel_.get(), keyval_of(*entry.installed), modifiers_of(*entry.installed));
    if (node.accelerator)
      gtk_widget_add_accelerator(widget, "activate", accel_.get(), keyval_of(*node.accelerator),
                                 modifiers_of(*node.accelerator), GtkAccelFlags(0));
    entry.installed = node.accelerator;
  }
}

void GtkMenuView::node_changed(const MenuNode& node) {
  // A node shown in several places has one entry per widget, and each one is updated.
  for (auto& entry : items_)
    if (entry.node == &node) apply(entry);
}

void GtkMenuView::children_changed(const MenuNode& node) {
  // The targets are copied out first: destroying children runs the destroy handlers, which erase
  // entries from shells_ and items_.
  std::vector<GtkWidget*> targets;
  for (const auto& shell : shells_)
    if (shell.node == &node) targets.push_back(shell.shell);
  for (GtkWidget* shell : targets) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(shell));
    // Destroying each old item also destroys its submenu, whose handlers drop their entries; fill
    // then rebuilds the list from the model.
    for (GList* it = old; it; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
    g_list_free(old);
    fill(shell, node);
  }
}

void GtkMenuView::on_activate(GtkMenuItem* item, gpointer self) noexcept {
  auto* view = static_cast<GtkMenuView*>(self);
  auto* node = node_of(GTK_WIDGET(item));
  if (!node) return;
  // Keeps the node through the handlers, which may change the menu.
  std::shared_ptr<MenuNode> held = *node;
  // The check item's own activate handler has already flipped its state, so the new state is
  // pushed into the model; apply then finds the widget matching and leaves it alone.
  if (held->kind == MenuKind::check)
    set_checked(*held, gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE);
  activate_menu_node(*held, view->window_, view->native_);
}

void GtkMenuView::on_item_destroyed(GtkWidget* widget, gpointer self) noexcept {
  auto* view = static_cast<GtkMenuView*>(self);
  // Dropping the entry keeps node_changed away from a dead widget.
  std::erase_if(view->items_, [&](const ItemEntry& e) { return e.widget == widget; });
  // Disconnecting here leaves the destructor's loop only the widgets that are still alive.
  g_signal_handlers_disconnect_by_data(widget, self);
}

void GtkMenuView::on_shell_destroyed(GtkWidget* widget, gpointer self) noexcept {
  auto* view = static_cast<GtkMenuView*>(self);
  // The same as for items: later children_changed calls skip this shell, and the destructor does
  // not touch it.
  std::erase_if(view->shells_, [&](const ShellEntry& e) { return e.shell == widget; });
  g_signal_handlers_disconnect_by_data(widget, self);
}

}  // namespace shell::detail

#pragma GCC diagnostic pop
