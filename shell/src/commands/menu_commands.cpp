// The page's menu commands ("plugin:menu|..."). Main thread.
//
// Every node the page makes is a resource of the calling web view (commands/menu_commands.hpp);
// a call names it by "rid". Answers that hand the page a node ("new", "items", "get",
// "create_default") give {"rid", "kind", "id"}, reusing the rid the page already holds for it.
//
// A click on a page's item goes to the page alone: to the item's action channel and, as the
// event "shell:menu-event" with the item's id, to the pages' listeners. It never reaches the
// application's native menu handlers, whatever the item's id.
//
// set_as_windows_menu_for_nsapp and set_as_help_menu_for_nsapp are macOS-only and answer null.
#include "commands/menu_commands.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "bridge/bridge.hpp"
#include "commands/gtk_command_target.hpp"
#include "commands/image_commands.hpp"
#include "window/window.hpp"

namespace shell::detail::menu_group {
namespace {

using Json = nlohmann::json;

// Which resource stands for a node in which page, so that answers reuse the page's rid.
// Main thread.
std::unordered_multimap<const MenuNode*, std::weak_ptr<PageMenu>>& holders() {
  // A function-local static, so it is built on first use and outlives every page. Its entries hold
  // weak pointers, so recording a holder never keeps a PageMenu alive. It is a multimap because
  // one node can be held by several pages (one resource per window label), and handle_of filters
  // by owner. ~PageMenu erases entries that have expired.
  static std::unordered_multimap<const MenuNode*, std::weak_ptr<PageMenu>> all;
  return all;
}

// Queued with the item's id as its JSON text, so an item with id save sends "\"save\"" to the
// listeners.
constexpr std::string_view kMenuEvent = "shell:menu-event";

using Call = PageCall;

// Looks `key` up in the calling window's own resource table as a PageMenu, so a page can only name
// nodes it was handed itself.
Result<std::shared_ptr<PageMenu>> node_argument(const Call& c, std::string_view key = "rid") {
  return resource_argument<PageMenu>(c.window->page->resources, c.call, key);
}

// The node of `key` that can hold items.
Result<std::shared_ptr<PageMenu>> container_argument(const Call& c, std::string_view key = "rid") {
  auto menu = node_argument(c, key);
  if (!menu) return menu;
  // A leaf is refused, naming its rid and kind. For example, rid 7 holding a check item gives
  // "resource 7 is a Check, not a menu or a submenu".
  if (!(*menu)->node()->has_children())
    return fail("resource " + std::to_string((*menu)->rid) + " is a " + std::string(page_kind(*(*menu)->node())) +
                    ", not a menu or a submenu",
                ErrorKind::bad_argument);
  return menu;
}

// The answer that hands the page a node: the rid it holds for it, or a new one.
Result<Json> handle_of(const Call& c, const std::shared_ptr<MenuNode>& node) {
  // Reuses a rid only if three things hold. The holder is alive, it belongs to this window's
  // label, and the page's table still maps that rid to that same object. A weak pointer that locks
  // is not enough, since something else may keep the resource alive after the page let go of it.
  auto [first, last] = holders().equal_range(node.get());
  for (auto it = first; it != last; ++it)
    if (auto held = it->second.lock(); held && held->owner() == c.window->label) {
      auto same = c.window->page->resources.get<PageMenu>(held->rid);
      if (same && *same == held)
        return Json{{"rid", held->rid}, {"kind", std::string(page_kind(*node))}, {"id", node->id}};
    }
  // No rid is held yet, so a new resource is registered under the configured per-page limit. If
  // the limit is reached, the error is returned and nothing is recorded in holders.
  auto resource = std::make_shared<PageMenu>(node, c.window->label);
  auto rid = c.window->page->resources.add(resource, c.app->context.config.app.page_resource_limit);
  if (!rid) return std::unexpected(rid.error());
  resource->rid = *rid;
  // Recorded only after the rid is set, so later lookups always see a valid rid.
  holders().emplace(node.get(), resource);
  return Json{{"rid", *rid}, {"kind", std::string(page_kind(*node))}, {"id", node->id}};
}

// A key that is absent or null gives an empty optional, so the caller's default applies. A key
// that is present but not a string, or not valid menu text, is refused rather than defaulted.
Result<std::optional<std::string>> optional_text(const Invocation& call, const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return call.bad_argument(key, "expected a string");
  std::string text = it->get<std::string>();
  if (!valid_menu_text(text)) return call.bad_argument(key, "not valid UTF-8 text");
  return std::optional<std::string>(std::move(text));
}

// Same rules as optional_text: absent or null gives no value, and anything but a boolean is
// refused.
Result<std::optional<bool>> optional_bool(const Invocation& call, const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return call.bad_argument(key, "expected a boolean");
  return std::optional<bool>(it->get<bool>());
}

// Null gives an empty optional, which clears the accelerator. A string goes through
// Shortcut::parse, and the parser's own message is passed back to the page on failure.
Result<std::optional<global_shortcut::Shortcut>> accelerator_of(const Invocation& call, const Json& value) {
  if (value.is_null()) return std::optional<global_shortcut::Shortcut>();
  if (!value.is_string()) return call.bad_argument("accelerator", "expected a string or null");
  auto parsed = global_shortcut::Shortcut::parse(value.get<std::string>());
  if (!parsed) return call.bad_argument("accelerator", parsed.error().message);
  return std::optional<global_shortcut::Shortcut>(*parsed);
}

// Only an unsigned number is taken as a rid, so a negative or fractional value is refused before
// lookup. The rid must name a PageImage in this same page.
Result<std::optional<MenuImage>> icon_of(const Call& c, const Json& value) {
  if (value.is_null()) return std::optional<MenuImage>();
  if (!value.is_number_unsigned()) return c.call.bad_argument("icon", "expected an image rid or null");
  auto image = c.window->page->resources.get<PageImage>(value.get<Rid>());
  if (!image) return std::unexpected(image.error());
  // The item shows the image's own pixels: they stay charged to the page while it does.
  return std::optional<MenuImage>(MenuImage{(*image)->pixels});
}

// A click on a page's node, for the page alone.
std::function<void(const MenuNode&)> page_click(const Call& c, std::optional<Channel> channel) {
  // The app is captured weakly, so a menu that outlives the app does not keep it alive. Once the
  // app is gone, the channel still gets the id but no event is queued. The result of queue_event
  // is not checked.
  return [app = std::weak_ptr<AppState>(c.app), channel = std::move(channel)](const MenuNode& node) {
    if (channel) channel->send(Json(node.id));
    if (auto state = app.lock()) (void)queue_event(state, kMenuEvent, Json(node.id).dump());
  };
}

Result<std::shared_ptr<MenuNode>> make_node(const Call& c, const std::string& kind, const Json& options,
                                            std::optional<Channel> channel) {
  // The node is only a local until handle_of registers it. Any refusal below discards it without
  // giving the page a rid.
  auto node = std::make_shared<MenuNode>();
  node->app = c.app;
  // The kind is settled first, because the icon, predefined and click steps below depend on it.
  if (kind == "Menu") node->kind = MenuKind::menu;
  else if (kind == "Submenu") node->kind = MenuKind::submenu;
  else if (kind == "MenuItem") node->kind = MenuKind::item;
  else if (kind == "Check") node->kind = MenuKind::check;
  else if (kind == "Icon") node->kind = MenuKind::icon;
  else if (kind == "Predefined") node->kind = MenuKind::predefined;
  else
    return c.call.bad_argument("kind",
                               "expected Menu, Submenu, MenuItem, Check, Icon or Predefined, found \"" + kind + "\"");

  auto id = optional_text(c.call, options, "id");
  if (!id) return std::unexpected(id.error());
  // The default id comes from the node's number; for example, a node numbered 12 gets "menu-12".
  node->id = id->value_or("menu-" + std::to_string(node->number));
  auto text = optional_text(c.call, options, "text");
  if (!text) return std::unexpected(text.error());
  node->text = text->value_or("");
  auto enabled = optional_bool(c.call, options, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  node->enabled = enabled->value_or(true);
  auto checked = optional_bool(c.call, options, "checked");
  if (!checked) return std::unexpected(checked.error());
  node->checked = checked->value_or(false);
  // A present "accelerator" key is always applied, so null stores an empty optional. An absent key
  // leaves the node's default.
  if (auto it = options.find("accelerator"); it != options.end()) {
    auto accelerator = accelerator_of(c.call, *it);
    if (!accelerator) return std::unexpected(accelerator.error());
    node->accelerator = *accelerator;
  }
  // The icon is read only for Icon nodes; on any other kind the key is ignored, even if it is
  // malformed.
  if (auto it = options.find("icon"); it != options.end() && node->kind == MenuKind::icon) {
    auto icon = icon_of(c, *it);
    if (!icon) return std::unexpected(icon.error());
    node->icon = *icon;
  }
  if (node->kind == MenuKind::predefined) {
    // "Copy", or {"About": metadata}: the metadata is not used on this desktop.
    auto it = options.find("item");
    std::string name;
    if (it != options.end() && it->is_string()) name = it->get<std::string>();
    else if (it != options.end() && it->is_object() && it->size() == 1) name = it->begin().key();
    auto which = predefined_from_name(name);
    if (!which) return c.call.bad_argument("item", "expected the name of a predefined menu item");
    node->predefined = *which;
    // A predefined item with no text given takes the standard label for its kind, which may
    // include the product name. A separator keeps empty text.
    if (node->text.empty() && *which != PredefinedKind::separator)
      node->text = predefined_label(*which, c.app->context.config.product_name);
  }
  // Only leaves get a click handler. A channel passed for a menu or submenu is dropped.
  if (!node->has_children()) node->on_click = page_click(c, std::move(channel));
  // Every child rid is resolved before anything is inserted, so a bad entry fails the call without
  // touching the node. insert_children then adds them all at position 0 in one step.
  if (auto it = options.find("items"); it != options.end() && !it->is_null()) {
    if (!node->has_children()) return c.call.bad_argument("items", "only a menu or a submenu holds items");
    if (!it->is_array()) return c.call.bad_argument("items", "expected a list of rids");
    std::vector<std::shared_ptr<MenuNode>> children;
    for (const auto& entry : *it) {
      // A rid, or [rid, kind] as the page library keeps them.
      const Json& rid = entry.is_array() && !entry.empty() ? entry[0] : entry;
      if (!rid.is_number_unsigned()) return c.call.bad_argument("items", "expected a list of rids");
      auto child = c.window->page->resources.get<PageMenu>(rid.get<Rid>());
      if (!child) return std::unexpected(child.error());
      children.push_back((*child)->node());
    }
    if (auto added = insert_children(*node, 0, children); !added)
      return c.call.bad_argument("items", added.error().message);
  }
  return node;
}

// "options" may be missing, null or an object; null and missing both mean no options. "handler" is
// turned into a channel only when given and not null.
Result<Json> cmd_new(const Call& c) {
  auto kind = c.call.arg_string("kind");
  if (!kind) return std::unexpected(kind.error());
  const Json& args = c.call.args();
  auto given = args.find("options");
  if (given != args.end() && !given->is_null() && !given->is_object())
    return c.call.bad_argument("options", "expected an object");
  Json options = given != args.end() && given->is_object() ? *given : Json::object();
  std::optional<Channel> channel;
  if (auto it = args.find("handler"); it != args.end() && !it->is_null()) {
    auto made = channel_argument(c.window, c.call, "handler");
    if (!made) return std::unexpected(made.error());
    channel = *made;
  }
  auto node = make_node(c, *kind, options, std::move(channel));
  if (!node) return std::unexpected(node.error());
  return handle_of(c, *node);
}

// `at` empty means append after the last child; prepend passes 0 and insert passes the page's
// position.
Result<Json> add_items(const Call& c, std::optional<size_t> at) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  auto items = c.call.arg_value("items");
  if (!items) return std::unexpected(items.error());
  std::vector<std::shared_ptr<MenuNode>> nodes;
  auto collect = [&](const Json& entry) -> Result<void> {
    const Json& rid = entry.is_array() && !entry.empty() ? entry[0] : entry;
    if (!rid.is_number_unsigned()) return c.call.bad_argument("items", "expected a rid or a list of rids");
    auto child = c.window->page->resources.get<PageMenu>(rid.get<Rid>());
    if (!child) return std::unexpected(child.error());
    nodes.push_back((*child)->node());
    return {};
  };
  // One item ([rid, kind] or rid) or a list of them.
  bool one = (*items)->is_number() || ((*items)->is_array() && (*items)->size() == 2 && (**items)[1].is_string());
  if (one) {
    if (auto r = collect(**items); !r) return std::unexpected(r.error());
  } else if ((*items)->is_array()) {
    for (const auto& entry : **items)
      if (auto r = collect(entry); !r) return std::unexpected(r.error());
  } else {
    return c.call.bad_argument("items", "expected a rid or a list of rids");
  }
  // Every rid was resolved into `nodes` before this point, so a missing rid never leaves a partial
  // insert.
  MenuNode& parent = *(*menu)->node();
  // All or none: a refused item leaves the menu as it was.
  if (auto added = insert_children(parent, at.value_or(parent.children().size()), nodes); !added)
    return c.call.bad_argument("items", added.error().message);
  return nullptr;
}

// Only a non-negative whole number is accepted, so -1 and 1.5 are refused rather than converted.
Result<size_t> position_argument(const Invocation& call) {
  auto position = call.arg_value("position");
  if (!position) return std::unexpected(position.error());
  if (!(*position)->is_number_unsigned()) return call.bad_argument("position", "expected a whole number from 0");
  return (*position)->get<size_t>();
}

// The container comes from "rid" and the child from "item". Both must be PageMenu resources of
// this page.
Result<Json> cmd_remove(const Call& c) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  auto item = node_argument(c, "item");
  if (!item) return std::unexpected(item.error());
  remove_child(*(*menu)->node(), *(*item)->node());
  return nullptr;
}

Result<Json> cmd_remove_at(const Call& c) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  auto position = position_argument(c.call);
  if (!position) return std::unexpected(position.error());
  MenuNode& parent = *(*menu)->node();
  // A position past the end answers null rather than an error.
  if (*position >= parent.children().size()) return Json(nullptr);
  // The shared pointer is copied before removal so the node stays alive for handle_of. The page
  // then gets a rid for the detached node.
  auto removed = parent.children()[*position];
  remove_child_at(parent, *position);
  return handle_of(c, removed);
}

// Each child may be given a new rid. If the resource limit is hit partway, the call fails, but the
// rids already added stay in the page's table.
Result<Json> cmd_items(const Call& c) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  Json out = Json::array();
  // `auto` deduces a value, so this is a copy of the children and handle_of cannot disturb the
  // loop.
  auto children = (*menu)->node()->children();  // handing out rids does not change the menu, but be safe
  for (const auto& child : children) {
    auto handle = handle_of(c, child);
    if (!handle) return std::unexpected(handle.error());
    out.push_back(std::move(*handle));
  }
  return out;
}

// An unknown id answers null, not an error.
Result<Json> cmd_get(const Call& c) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  auto id = c.call.arg_string("id");
  if (!id) return std::unexpected(id.error());
  auto found = (*menu)->node()->find(*id);
  if (!found) return Json(nullptr);
  return handle_of(c, found);
}

// Keeps at most one bar of this menu per toplevel. A bar already inside this window makes the call
// a no-op. Bars whose widget is gone are pruned before a new one is added. The PageMenu owns the
// views it makes, so they live as long as the resource.
void show_bar(PageMenu& menu, GtkWindow* window) {
  for (auto& bar : menu.bars)
    if (bar->widget() && gtk_widget_get_toplevel(bar->widget()) == GTK_WIDGET(window)) return;
  std::erase_if(menu.bars, [](const auto& bar) { return !bar->widget(); });
  auto bar = std::make_unique<GtkMenuView>(menu.node(), GtkMenuView::Shape::bar, NativeMenuClick(), window);
  set_window_menu_bar(window, bar->widget());
  menu.bars.push_back(std::move(bar));
}

// Stricter than container_argument: a submenu is refused, and only a Menu may become a bar.
Result<std::shared_ptr<PageMenu>> top_menu_argument(const Call& c) {
  auto menu = node_argument(c);
  if (!menu) return menu;
  if ((*menu)->node()->kind != MenuKind::menu)
    return fail("resource " + std::to_string((*menu)->rid) + " is a " + std::string(page_kind(*(*menu)->node())) +
                    ", not a menu",
                ErrorKind::bad_argument);
  return menu;
}

Result<Json> cmd_set_as_window_menu(const Call& c) {
  auto menu = top_menu_argument(c);
  if (!menu) return std::unexpected(menu.error());
  if (auto showable = check_menu_shown(c.call, "rid", *(*menu)->node()); !showable)
    return std::unexpected(showable.error());
  auto window = target_window(c.call, "window");
  if (!window) return std::unexpected(window.error());
  show_bar(**menu, (*window)->window);
  return nullptr;
}

// Only windows that exist now get the bar; no later step reaches windows opened afterwards.
Result<Json> cmd_set_as_app_menu(const Call& c) {
  auto menu = top_menu_argument(c);
  if (!menu) return std::unexpected(menu.error());
  if (auto showable = check_menu_shown(c.call, "rid", *(*menu)->node()); !showable)
    return std::unexpected(showable.error());
  // A Linux desktop has no application menu: every window shows it as its menu bar.
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    // The list is copied under windows_mutex, and the GTK calls run after the lock is released.
    std::lock_guard lock(c.app->windows_mutex);
    for (auto& [label, window] : c.app->windows)
      if (window->alive && window->window) windows.push_back(window);
  }
  for (auto& window : windows) show_bar(**menu, window->window);
  return nullptr;
}

// The menu is held weakly so a pending cleanup does not keep the resource alive. The view pointer
// is used only to find the view by identity.
struct PopupDone {
  std::weak_ptr<PageMenu> menu;
  GtkMenuView* view;
};

// The menu is hidden before the chosen item is activated; the view goes once that is done.
void popup_hidden(GtkMenuShell*, gpointer data) noexcept {
  // The PopupDone is copied into the posted task, because the destroy notify can free `data`
  // before the task runs. Posting at idle priority lets the chosen item's activation finish before
  // erasing the view destroys the menu.
  post_to_main_loop(
      [done = *static_cast<PopupDone*>(data)] {
        if (auto menu = done.menu.lock())
          std::erase_if(menu->popups, [&](const auto& view) { return view.get() == done.view; });
      },
      G_PRIORITY_DEFAULT_IDLE);
}

Result<Json> cmd_popup(const Call& c) {
  auto menu = container_argument(c);
  if (!menu) return std::unexpected(menu.error());
  if (auto showable = check_menu_shown(c.call, "rid", *(*menu)->node()); !showable)
    return std::unexpected(showable.error());
  auto window = target_window(c.call, "window");
  if (!window) return std::unexpected(window.error());
  GtkWindow* toplevel = (*window)->window;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
  // A window that is not realized has no GdkWindow to place the popup against, and a hidden one is
  // refused as well.
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(toplevel))) return fail("the window is not shown", ErrorKind::refused);

  // Logical pixels from the web view's top-left corner, as the page measures them; without "at",
  // where the pointer is.
  int x = 0, y = 0;
  if (auto at = c.call.args().find("at"); at != c.call.args().end() && !at->is_null()) {
    auto ax = at->is_object() ? at->find("x") : at->end();
    auto ay = at->is_object() ? at->find("y") : at->end();
    if (ax == at->end() || ay == at->end() || !ax->is_number() || !ay->is_number())
      return c.call.bad_argument("at", "expected {\"x\": number, \"y\": number}");
    // Far beyond any screen, but inside an int.
    auto coordinate = [](const Json& v) { return static_cast<int>(std::clamp(v.get<double>(), -1e6, 1e6)); };
    int vx = coordinate(*ax), vy = coordinate(*ay);
    // Converts web view coordinates into the toplevel's. If GTK cannot translate them, the page's
    // values are used as they are.
    if (!gtk_widget_translate_coordinates(GTK_WIDGET((*window)->webview), GTK_WIDGET(toplevel), vx, vy, &x, &y))
      x = vx, y = vy;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    // The pointer's position is taken relative to the toplevel's GdkWindow, the same frame the
    // rectangle below uses.
    gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), &x, &y, nullptr);
  }

  auto view = std::make_unique<GtkMenuView>((*menu)->node(), GtkMenuView::Shape::popup, NativeMenuClick(), toplevel);
  GtkWidget* widget = view->widget();
  gtk_menu_attach_to_widget(GTK_MENU(widget), GTK_WIDGET(toplevel), nullptr);
  g_signal_connect_data(
      widget, "deactivate", G_CALLBACK(popup_hidden), new PopupDone{*menu, view.get()},
      [](gpointer data, GClosure*) noexcept { delete static_cast<PopupDone*>(data); }, GConnectFlags{});
  // A 1×1 rectangle anchored north-west on both sides puts the menu's top-left corner at the
  // point.
  GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(widget), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  (*menu)->popups.push_back(std::move(view));
  return nullptr;
}

// File, Edit, View, Window and Help, of predefined items, as a desktop application has them.
Result<Json> cmd_create_default(const Call& c) {
  // Nodes are built here directly, not through make_node. Ids follow the same "menu-" plus number
  // rule.
  const std::string& product = c.app->context.config.product_name;
  auto predefined = [&](PredefinedKind kind) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuKind::predefined;
    node->predefined = kind;
    node->app = c.app;
    node->id = "menu-" + std::to_string(node->number);
    if (kind != PredefinedKind::separator) node->text = predefined_label(kind, product);
    return node;
  };
  // A few dozen fixed entries, two levels: well inside what a menu may hold.
  auto submenu = [&](const char* text, std::vector<PredefinedKind> kinds) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuKind::submenu;
    node->app = c.app;
    node->id = "menu-" + std::to_string(node->number);
    node->text = text;
    std::vector<std::shared_ptr<MenuNode>> items;
    for (auto kind : kinds) items.push_back(predefined(kind));
    (void)insert_children(*node, 0, items);
    return node;
  };
  using K = PredefinedKind;
  auto root = std::make_shared<MenuNode>();
  root->kind = MenuKind::menu;
  root->app = c.app;
  root->id = "menu-" + std::to_string(root->number);
  const std::shared_ptr<MenuNode> submenus[] = {
      submenu("File", {K::close_window, K::separator, K::quit}),
      submenu("Edit", {K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::separator, K::select_all}),
      submenu("View", {K::fullscreen}),
      submenu("Window", {K::minimize, K::maximize, K::separator, K::close_window}),
      submenu("Help", {K::about}),
  };
  (void)insert_children(*root, 0, submenus);
  // Only the root gets a rid now. The submenus and items get rids when the page asks for them
  // through items or get.
  return handle_of(c, root);
}

// Takes any node kind, leaf or container, and answers whatever `read` returns for it.
Result<Json> item_query(const Call& c, const std::function<Json(const MenuNode&)>& read) {
  auto item = node_argument(c);
  if (!item) return std::unexpected(item.error());
  return read(*(*item)->node());
}

Result<Json> cmd_set_text(const Call& c) {
  auto item = node_argument(c);
  if (!item) return std::unexpected(item.error());
  auto text = c.call.arg_string("text");
  if (!text) return std::unexpected(text.error());
  // The same UTF-8 check as when a node is made, so set_text cannot store text that new would
  // refuse.
  if (!valid_menu_text(*text)) return c.call.bad_argument("text", "not valid UTF-8 text");
  set_text(*(*item)->node(), std::move(*text));
  return nullptr;
}

// `key` is both the argument read and the name used in errors. `set` applies the value, as
// set_enabled and set_checked do.
Result<Json> cmd_set_flag(const Call& c, const char* key, void (*set)(MenuNode&, bool)) {
  auto item = node_argument(c);
  if (!item) return std::unexpected(item.error());
  auto value = c.call.arg_bool(key);
  if (!value) return std::unexpected(value.error());
  set(*(*item)->node(), *value);
  return nullptr;
}

Result<Json> cmd_set_accelerator(const Call& c) {
  auto item = node_argument(c);
  if (!item) return std::unexpected(item.error());
  auto value = c.call.arg_value("accelerator");
  if (!value) return std::unexpected(value.error());
  // Null is accepted and clears the accelerator, the same as in new.
  auto accelerator = accelerator_of(c.call, **value);
  if (!accelerator) return std::unexpected(accelerator.error());
  set_accelerator(*(*item)->node(), *accelerator);
  return nullptr;
}

Result<Json> cmd_set_icon(const Call& c) {
  auto item = node_argument(c);
  if (!item) return std::unexpected(item.error());
  auto value = c.call.arg_value("icon");
  if (!value) return std::unexpected(value.error());
  // Null clears the icon. An image rid makes the item share that image's pixel buffer.
  auto icon = icon_of(c, **value);
  if (!icon) return std::unexpected(icon.error());
  set_icon(*(*item)->node(), *icon);
  return nullptr;
}

// No counterpart on this desktop: the rid is checked, nothing else happens.
Result<Json> macos_only(const Call& c) {
  // The rid must still name a PageMenu, so a bad rid is reported here too.
  auto menu = node_argument(c);
  if (!menu) return std::unexpected(menu.error());
  return nullptr;
}

}  // namespace

const CommandTable& commands() {
  // Built once, on the first call, and shared by every page afterwards.
  static const CommandTable kTable = page_commands({
      {"new", cmd_new},
      {"append", [](const Call& c) { return add_items(c, std::nullopt); }},
      {"prepend", [](const Call& c) { return add_items(c, 0); }},
      {"insert",
       [](const Call& c) -> Result<Json> {
         auto position = position_argument(c.call);
         if (!position) return std::unexpected(position.error());
         return add_items(c, *position);
       }},
      {"remove", cmd_remove},
      {"remove_at", cmd_remove_at},
      {"items", cmd_items},
      {"get", cmd_get},
      {"popup", cmd_popup},
      {"create_default", cmd_create_default},
      {"set_as_app_menu", cmd_set_as_app_menu},
      {"set_as_window_menu", cmd_set_as_window_menu},
      {"set_as_windows_menu_for_nsapp", macos_only},
      {"set_as_help_menu_for_nsapp", macos_only},
      {"text", [](const Call& c) { return item_query(c, [](const MenuNode& n) { return Json(n.label()); }); }},
      {"set_text", cmd_set_text},
      {"is_enabled", [](const Call& c) { return item_query(c, [](const MenuNode& n) { return Json(n.enabled); }); }},
      {"set_enabled", [](const Call& c) { return cmd_set_flag(c, "enabled", &set_enabled); }},
      {"is_checked", [](const Call& c) { return item_query(c, [](const MenuNode& n) { return Json(n.checked); }); }},
      {"set_checked", [](const Call& c) { return cmd_set_flag(c, "checked", &set_checked); }},
      {"set_accelerator", cmd_set_accelerator},
      {"set_icon", cmd_set_icon},
  });
  return kTable;
}

}  // namespace shell::detail::menu_group

namespace shell::detail {

PageMenu::PageMenu(std::shared_ptr<MenuNode> node, std::string owner)
    : node_(std::move(node)), owner_(std::move(owner)) {}

PageMenu::~PageMenu() {
  // Erases this resource's own entry and any expired ones for the same node, leaving other pages'
  // live holders alone. While the destructor runs, this object's weak pointer can no longer lock,
  // so its own entry is caught by the expired test.
  auto& holders = menu_group::holders();
  auto [first, last] = holders.equal_range(node_.get());
  for (auto it = first; it != last;) {
    auto held = it->second.lock();
    if (!held || held.get() == this) it = holders.erase(it);
    else ++it;
  }
}

std::string_view PageMenu::kind() const noexcept { return page_kind(*node_); }

// Turns check_showable's refusal into a bad-argument error on `key`, keeping its message.
Result<void> check_menu_shown(const Invocation& call, std::string_view key, const MenuNode& menu) {
  if (auto showable = check_showable(menu); !showable) return call.bad_argument(key, showable.error().message);
  return {};
}

// The names are the same strings make_node accepts for "kind", so a kind the page reads back can
// be passed to new again.
std::string_view page_kind(const MenuNode& node) {
  switch (node.kind) {
    case MenuKind::menu: return "Menu";
    case MenuKind::submenu: return "Submenu";
    case MenuKind::item: return "MenuItem";
    case MenuKind::check: return "Check";
    case MenuKind::icon: return "Icon";
    case MenuKind::predefined: return "Predefined";
  }
  // Reached only for a value outside the enumerators, which then reads as a plain item.
  return "MenuItem";
}

}  // namespace shell::detail
