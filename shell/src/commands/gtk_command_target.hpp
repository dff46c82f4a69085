// What the window and web-view command groups share: finding the window a call is about (which
// the menu group's window menus and popups do too), and measuring widgets in physical pixels.
// Main thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace shell::detail {

// The window a call acts on: the calling one, or the one its `key` argument names (a label;
// null or absent mean the caller). Fails with a message for the page when the label is not a
// string (bad_argument) or names no live window (not_found).
Result<std::shared_ptr<WindowState>> target_window(const Invocation& call, std::string_view key = "label");

// Device pixels per logical pixel of a window's screen (GDK_SCALE on X11).
int window_scale(GtkWindow* window);

// Where `widget` lies, in logical pixels relative to the top-left corner of `ancestor`.
GdkRectangle widget_rect_in(GtkWidget* widget, GtkWidget* ancestor);

// {"x","y"} and {"width","height"} in physical pixels from logical ones.
nlohmann::json physical_position(int x, int y, int scale);
nlohmann::json physical_size(int width, int height, int scale);

}  // namespace shell::detail
