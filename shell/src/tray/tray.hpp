// The tray component's interface to the shell's other components, and what the tray's front
// (tray.cpp) and its two backends share: the icon's state, owned by whoever made the icon (the
// application for its own, a page's resource for the page's), and the backend interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/pixels.hpp"
#include "shell/tray.hpp"

namespace shell {

namespace detail {

struct AppState;
struct MenuNode;

// What changed on an icon that its backend must show.
enum class TrayChange { icon, menu, tooltip, title, visible, menu_on_left_click };

// A tray backend lives as long as its TrayState and undoes everything it set up when destroyed.
struct TrayBackend {
  virtual ~TrayBackend() = default;
  virtual void update(TrayChange change) = 0;
  // Whether its host shows it now: the watcher accepted the item, or the tray embedded the icon.
  virtual bool hosted() const = 0;
};

// The icon's pixels, shared with the image they came from, never copied (base/pixels.hpp); the
// backends take the small forms they show from it. Null: no image.
struct TrayImage {
  std::shared_ptr<const PixelBuffer> pixels;

  TrayImage() = default;
  explicit TrayImage(std::shared_ptr<const PixelBuffer> shared) : pixels(std::move(shared)) {}
  // Pixels of the application's own (RGBA, rows from the top), charged to no page; no image when
  // they do not make width x height.
  TrayImage(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
};

}  // namespace detail

// Main thread only.
struct TrayState : std::enable_shared_from_this<TrayState> {
  std::string id;
  // Weak: the owner keeps the icon alive, not the other way round.
  std::weak_ptr<detail::AppState> app;
  // Menu events go to on_menu directly instead of through the application's handlers: set for
  // icons built without an application, and for the page's icons, whose menus answer to the page.
  bool standalone = false;
  detail::TrayImage image;
  std::shared_ptr<detail::MenuNode> menu;  // null: no menu
  bool menu_on_left_click = true;
  std::string tooltip, title;
  bool visible = true;
  TrayIconEventHandler on_tray;
  MenuEventHandler on_menu;
  // Whether either backend's host shows the icon, as last told; see TrayIcon::shown.
  bool shown = false;
  TrayShownHandler on_shown;
  std::unique_ptr<detail::TrayBackend> backend;
  // The XEmbed icon that stands in for a StatusNotifierItem backend while no watcher is on the
  // bus (from the start, or after the watcher went). Made and dropped by the front only, on the
  // item backend's word.
  std::unique_ptr<detail::TrayBackend> fallback;

  // Called by the backends from the main loop; handlers' exceptions stop here.
  void deliver_tray_event(const TrayIconEvent& event) noexcept;
  void deliver_menu_event(const std::string& item_id) noexcept;
  // A backend's host started or stopped showing it: `shown` follows whichever backend is hosted.
  void hosting_changed() noexcept;
  // From the StatusNotifierItem backend: the watcher's name has no owner (at the start, or after
  // losing it), so the icon shows through XEmbed until a watcher takes the item.
  void item_host_lost() noexcept;
  // From the StatusNotifierItem backend: a watcher accepted the item; the XEmbed stand-in goes.
  void item_host_found() noexcept;

  // Changes that the icon shows at once.
  void set_image(detail::TrayImage image);
  void set_menu(std::shared_ptr<detail::MenuNode> menu);
  void set_tooltip(std::string tooltip);
  void set_title(std::string title);
  void set_visible(bool visible);
  void set_menu_on_left_click(bool show);

 private:
  void update_backends(detail::TrayChange change);
};

namespace detail {

// Makes an icon from the state's settings with the first backend that works. The caller owns
// the result; nothing else keeps it.
Result<std::shared_ptr<TrayState>> create_tray(std::shared_ptr<TrayState> tray);

// The StatusNotifierItem backend, exported on the session bus whether or not a watcher is there:
// it registers with every watcher that appears, and stands in an XEmbed icon (TrayState::fallback)
// while none is there. An error when there is no session bus to export it on.
Result<std::unique_ptr<TrayBackend>> make_dbus_tray(const std::shared_ptr<TrayState>& tray);

// The XEmbed backend (a GtkStatusIcon). Needs a display.
Result<std::unique_ptr<TrayBackend>> make_gtk_tray(const std::shared_ptr<TrayState>& tray);

}  // namespace detail
}  // namespace shell
