// The page's menus as resources: what the menu group makes and the tray group attaches to icons.
// Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "commands/command_group.hpp"
#include "menu/menu.hpp"

namespace shell::detail {

// One menu node held by a page. A node may stand in several places (a tray, a window's menu bar,
// another menu); the page's hold is this resource. The window menu bars and popups it put up
// belong to it and go with it.
class PageMenu final : public PageResource, public std::enable_shared_from_this<PageMenu> {
 public:
  static constexpr std::string_view kKind = "menu or menu item";

  PageMenu(std::shared_ptr<MenuNode> node, std::string owner);
  ~PageMenu() override;
  std::string_view kind() const noexcept override;

  const std::shared_ptr<MenuNode>& node() const noexcept { return node_; }
  const std::string& owner() const noexcept { return owner_; }
  Rid rid = 0;

  // Views of this menu that the page put up.
  std::vector<std::unique_ptr<GtkMenuView>> bars;
  std::vector<std::unique_ptr<GtkMenuView>> popups;

 private:
  std::shared_ptr<MenuNode> node_;
  std::string owner_;
};

// The page library's name of a node's kind: "Menu", "Submenu", "MenuItem", "Check", "Icon",
// "Predefined".
std::string_view page_kind(const MenuNode& node);

// Refuses, as a bad `key` of `call`, a menu too deep or too large to be shown (check_showable):
// the last check before a popup, a window menu or a tray icon shows it.
Result<void> check_menu_shown(const Invocation& call, std::string_view key, const MenuNode& menu);

}  // namespace shell::detail

namespace shell::detail::menu_group {

// "plugin:menu|..." (menu_commands.cpp). Main thread.
const CommandTable& commands();

}  // namespace shell::detail::menu_group
