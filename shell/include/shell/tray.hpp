// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu, registered with every
// StatusNotifierWatcher that appears on the session bus; an XEmbed icon stands in for it while no
// watcher has taken it, and is the icon when there is no session bus. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/menu.hpp"

namespace shell {

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  struct Point {
    int x = 0, y = 0;
  };
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
  // On the screen, in physical pixels, where the backend knows them.
  std::optional<Point> position;
  std::optional<Rect> rect;
};

struct TrayState;

class TrayIcon {
 public:
  const std::string& id() const noexcept;
  AppHandle app_handle() const;
  // Whether a tray host shows the icon now: a StatusNotifierWatcher accepted its registration, or
  // an XEmbed tray embedded it. False until the host answers, and again once the host goes away
  // (the watcher leaves the bus, or the tray that embedded the icon dies or quits).
  // Main thread.
  bool shown() const noexcept;
  const std::shared_ptr<TrayState>& state() const noexcept { return state_; }
  explicit TrayIcon(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<TrayState> state_;
};

using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;
// Called on the main loop each time TrayIcon::shown() changes, with its new value.
using TrayShownHandler = std::function<void(const TrayIcon&, bool shown)>;

class TrayIconBuilder {
 public:
  TrayIconBuilder();
  TrayIconBuilder& icon(Image image);  // the pixels are copied
  TrayIconBuilder& menu(const Menu& menu);
  TrayIconBuilder& show_menu_on_left_click(bool show);
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  TrayIconBuilder& on_shown_changed(TrayShownHandler handler);
  // Creates the icon and registers it with the application, which keeps it until the end.
  Result<TrayIcon> build(const AppHandle& app);

 private:
  std::optional<std::vector<uint8_t>> pixels_;
  uint32_t width_ = 0, height_ = 0;
  std::optional<Menu> menu_;
  bool menu_on_left_click_ = true;
  TrayIconEventHandler on_tray_;
  MenuEventHandler on_menu_;
  TrayShownHandler on_shown_;
};

// Whether a tray host shows any of the application's tray icons now. Main thread.
bool tray_icon_shown(const AppHandle& app);

}  // namespace shell
