// Menus and menu items, as shown by the tray. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

struct MenuItemData;

class MenuItem {
 public:
  // Fails (bad_argument) for an id or text that is not valid UTF-8 or holds a NUL.
  static Result<MenuItem> create(const AppHandle& app, std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator);
  const std::string& id() const noexcept;
  const std::string& text() const noexcept;
  bool enabled() const noexcept;
  const std::shared_ptr<MenuItemData>& data() const noexcept { return data_; }

 private:
  std::shared_ptr<MenuItemData> data_;
};

class Menu {
 public:
  Menu() = default;
  // Fails (bad_argument) for an item never created, and for more items than a shown menu may hold
  // (2000).
  static Result<Menu> with_items(const AppHandle& app, std::vector<MenuItem> items);
  // Empty for a default-constructed menu.
  const std::vector<MenuItem>& items() const noexcept;

 private:
  std::shared_ptr<std::vector<MenuItem>> items_;
};

struct MenuEvent {
  std::string id;
};

// Menu events go to handlers registered for the whole application.
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

}  // namespace shell
