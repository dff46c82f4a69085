// The shell's own menus: items and menus are immutable once made; the tray turns them into the
// menu model that its views show.
#include "shell/menu.hpp"

#include <glib.h>

#include "menu/menu.hpp"

namespace shell {

// Shared by every copy of a MenuItem and never changed after create.
struct MenuItemData {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

namespace {

// A static empty string lets the accessors return a reference even for an item with no data.
const std::string& empty_string() {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace

Result<MenuItem> MenuItem::create(const AppHandle& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
  (void)app;
  // Ids and labels travel over D-Bus, which only carries valid UTF-8 strings.
  if (!g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr) || id.find('\0') != std::string::npos)
    return fail("menu item id is not valid UTF-8 text", ErrorKind::bad_argument);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) || text.find('\0') != std::string::npos)
    return fail("menu item text is not valid UTF-8 text", ErrorKind::bad_argument);
  // data_ is set only here, so a default-constructed MenuItem has none, which Menu::with_items
  // refuses.
  MenuItem item;
  item.data_ =
      std::make_shared<MenuItemData>(MenuItemData{std::move(id), std::move(text), enabled, std::move(accelerator)});
  return item;
}

// An item without data reads as an empty id and text, and as disabled.
const std::string& MenuItem::id() const noexcept { return data_ ? data_->id : empty_string(); }
const std::string& MenuItem::text() const noexcept { return data_ ? data_->text : empty_string(); }
bool MenuItem::enabled() const noexcept { return data_ && data_->enabled; }

// Refuses items that were never created and more than kMaxMenuEntries items; the vector is then
// shared, not copied, by copies of the Menu.
Result<Menu> Menu::with_items(const AppHandle& app, std::vector<MenuItem> items) {
  (void)app;
  for (const auto& item : items)
    if (!item.data()) return fail("menu item was never created", ErrorKind::bad_argument);
  if (items.size() > detail::kMaxMenuEntries)
    return fail("a menu may hold at most " + std::to_string(detail::kMaxMenuEntries) + " items",
                ErrorKind::bad_argument);
  Menu menu;
  menu.items_ = std::make_shared<std::vector<MenuItem>>(std::move(items));
  return menu;
}

const std::vector<MenuItem>& Menu::items() const noexcept {
  static const std::vector<MenuItem> kNone;
  // A default-constructed Menu reads as having no items.
  return items_ ? *items_ : kNone;
}

namespace detail {

// Builds a fresh root of kind menu with one plain item node per entry, each carrying the
// application for predefined actions.
std::shared_ptr<MenuNode> menu_model(const Menu& menu, std::weak_ptr<AppState> app) {
  auto root = std::make_shared<MenuNode>();
  root->kind = MenuKind::menu;
  root->app = app;
  std::vector<std::shared_ptr<MenuNode>> nodes;
  for (const auto& item : menu.items()) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuKind::item;
    node->id = item.id();
    node->text = item.text();
    node->enabled = item.enabled();
    node->app = app;
    // An accelerator that does not parse is dropped, and the item is shown without a shortcut.
    if (item.data()->accelerator)
      if (auto parsed = global_shortcut::Shortcut::parse(*item.data()->accelerator)) node->accelerator = *parsed;
    nodes.push_back(std::move(node));
  }
  // Plain items, no more than a menu may show (Menu::with_items saw to that).
  (void)insert_children(*root, 0, nodes);
  return root;
}

}  // namespace detail
}  // namespace shell
