// What the tray's front (tray.cpp) and its two backends share: the icon's state, owned by the
// application for its whole life, and the backend interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace shell {

namespace detail {

// A tray backend lives as long as its TrayState and undoes everything it set up when destroyed.
struct TrayBackend {
  virtual ~TrayBackend() = default;
};

// RGBA, four bytes a pixel, rows from the top; may be empty.
struct TrayImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

}  // namespace detail

// Main thread only.
struct TrayState : std::enable_shared_from_this<TrayState> {
  std::string id;
  // Weak: the application keeps the icon alive, not the other way round.
  std::weak_ptr<detail::AppState> app;
  // Built without an application (a default handle): menu events go to on_menu directly instead
  // of through the application's handlers.
  bool standalone = false;
  std::vector<MenuItem> menu;
  bool has_menu = false;
  bool menu_on_left_click = true;
  TrayIconEventHandler on_tray;
  MenuEventHandler on_menu;
  // Set by the backend from what the tray host says; see TrayIcon::shown.
  bool shown = false;
  TrayShownHandler on_shown;
  std::unique_ptr<detail::TrayBackend> backend;

  // Called by the backends from the main loop; handlers' exceptions stop here.
  void deliver_tray_event(const TrayIconEvent& event) noexcept;
  void deliver_menu_event(const std::string& item_id) noexcept;
  void set_shown(bool now_shown) noexcept;
};

namespace detail {

// The StatusNotifierItem backend. Answers a null backend, not an error, when the session bus has
// no StatusNotifierWatcher, so that the caller can fall back.
Result<std::unique_ptr<TrayBackend>> make_dbus_tray(const std::shared_ptr<TrayState>& tray, const TrayImage& image);

// The XEmbed backend (a GtkStatusIcon). Needs a display.
Result<std::unique_ptr<TrayBackend>> make_gtk_tray(const std::shared_ptr<TrayState>& tray, const TrayImage& image);

}  // namespace detail
}  // namespace shell
