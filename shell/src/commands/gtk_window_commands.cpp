// The page's window commands ("plugin:window|..."). They act on the calling window unless the
// call names another by "label". Main thread.
//
// Answers, all in physical (device) pixels, which are logical pixels times the scale factor:
//   inner_position, outer_position, cursor_position   {"x": int, "y": int}
//   inner_size, outer_size                            {"width": int, "height": int}
//   a monitor                                         {"name": string|null,
//                                                      "size": {"width","height"},
//                                                      "position": {"x","y"},
//                                                      "workArea": {"position": {"x","y"},
//                                                                   "size": {"width","height"}},
//                                                      "scaleFactor": number}
// "inner" is the web view's content area; "outer" is the window as the user sees it: the window
// manager's frame, or the client-side frame that GTK draws, without the invisible shadow margin
// around a client-side frame. Positions are in desktop coordinates.
// current_monitor, primary_monitor and monitor_from_point answer null when there is no such
// monitor; activity_name and scene_identifier have no meaning on a desktop and answer null;
// theme answers "light" or "dark"; the other queries a boolean, a string, a list of labels or
// the scale factor (a number). Changes answer null.
// Arguments besides "label": set_fullscreen {"value": boolean}; monitor_from_point {"x", "y"}
// (numbers, physical desktop coordinates).
#include "commands/gtk_window_commands.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>

#include "commands/gtk_command_target.hpp"
#include "window/window.hpp"

namespace shell::detail {

Result<std::shared_ptr<WindowState>> target_window(const Invocation& call, std::string_view key) {
  std::string label = call.window_label();
  if (auto it = call.args().find(key); it != call.args().end() && !it->is_null()) {
    if (!it->is_string()) return call.bad_argument(key, "expected a window label");
    label = it->get<std::string>();
  }
  auto window = find_window(*app_of(call), label);
  if (!window || !window->alive || !window->window)
    return fail("there is no window labelled \"" + label + "\"", ErrorKind::not_found);
  return window;
}

int window_scale(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_scale_factor(gdk) : gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

GdkRectangle widget_rect_in(GtkWidget* widget, GtkWidget* ancestor) {
  GdkRectangle rect{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  if (!gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &rect.x, &rect.y)) rect.x = rect.y = 0;
  return rect;
}

nlohmann::json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }
nlohmann::json physical_size(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

}  // namespace shell::detail

namespace shell::detail::window_group {
namespace {

using Json = nlohmann::json;
// What a command acts on: the application, and the target window with its GTK toplevel.
struct Target {
  const std::shared_ptr<AppState>& app;
  WindowState& state;
  GtkWindow* w;
};
using Handler = std::function<Result<Json>(const Target&, const Invocation&)>;

struct PhysicalRect {
  int x = 0, y = 0, width = 0, height = 0;
};

GdkWindow* gdk_of(GtkWindow* window) { return gtk_widget_get_window(GTK_WIDGET(window)); }

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gdk_of(window);
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

Result<PhysicalRect> outer_rect(GtkWindow* window) {
  GdkWindow* gdk = gdk_of(window);
  if (!gdk) return fail("the window has not been realized");
  int scale = gdk_window_get_scale_factor(gdk);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  FrameMargins m = client_side_margins(gdk);
  return PhysicalRect{frame.x * scale + m.left, frame.y * scale + m.top, frame.width * scale - m.left - m.right,
                      frame.height * scale - m.top - m.bottom};
}

Result<PhysicalRect> inner_rect(const WindowState& state) {
  GtkWindow* window = state.window;
  GdkWindow* gdk = gdk_of(window);
  if (!gdk) return fail("the window has not been realized");
  GtkWidget* content = state.webview ? GTK_WIDGET(state.webview) : gtk_bin_get_child(GTK_BIN(window));
  if (!content) return fail("the window has no content");
  int scale = gdk_window_get_scale_factor(gdk);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  GdkRectangle r = widget_rect_in(content, GTK_WIDGET(window));
  return PhysicalRect{(origin_x + r.x) * scale, (origin_y + r.y) * scale, r.width * scale, r.height * scale};
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", physical_size(geometry.width, geometry.height, scale)},
          {"position", physical_position(geometry.x, geometry.y, scale)},
          {"workArea",
           {{"position", physical_position(work.x, work.y, scale)},
            {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// The monitor whose area (in physical pixels) holds the point; none between or beyond them.
GdkMonitor* monitor_at_physical(GdkDisplay* display, double x, double y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    double left = double(g.x) * scale, top = double(g.y) * scale;
    if (x >= left && y >= top && x < left + double(g.width) * scale && y < top + double(g.height) * scale)
      return monitor;
  }
  return nullptr;
}

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view kSuffix = "-dark";
  if (name.size() < kSuffix.size()) return false;
  auto tail = name.substr(name.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kSuffix[i]) return false;
  return true;
}

std::string theme_of(GtkWindow* window) {
  // GTK_THEME ("name" or "name:variant") replaces the configured theme outright.
  if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
    std::string_view text = forced;
    auto colon = text.find(':');
    if (colon != std::string_view::npos) return text.substr(colon + 1) == "dark" ? "dark" : "light";
    return ends_with_dark(text) ? "dark" : "light";
  }
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || (name && ends_with_dark(name));
  g_free(name);
  return dark ? "dark" : "light";
}

const WindowConfig* config_of(const AppState& app, const WindowState& window) {
  for (const auto& config : app.context.config.app.windows)
    if (config.label == window.label) return &config;
  return nullptr;
}

bool button_still_down(GtkWindow* window, int button) {
  GdkWindow* gdk = gdk_of(window);
  GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer || button < 1 || button > 5) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);  // asks the X server
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

Handler flag(std::function<bool(GtkWindow*)> query) {
  return [query = std::move(query)](const Target& t, const Invocation&) -> Result<Json> { return Json(query(t.w)); };
}

Handler position_of(Result<PhysicalRect> (*measure)(const WindowState&)) {
  return [measure](const Target& t, const Invocation&) -> Result<Json> {
    auto r = measure(t.state);
    if (!r) return std::unexpected(r.error());
    return Json{{"x", r->x}, {"y", r->y}};
  };
}

Handler size_of(Result<PhysicalRect> (*measure)(const WindowState&)) {
  return [measure](const Target& t, const Invocation&) -> Result<Json> {
    auto r = measure(t.state);
    if (!r) return std::unexpected(r.error());
    return Json{{"width", r->width}, {"height", r->height}};
  };
}

Result<PhysicalRect> measure_outer(const WindowState& state) { return outer_rect(state.window); }

bool flag_of_config(const Target& t, bool WindowConfig::*field) {
  const WindowConfig* config = config_of(*t.app, t.state);
  return config ? config->*field : true;
}

const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> kTable = {
      {"activity_name", [](const Target&, const Invocation&) -> Result<Json> { return Json(nullptr); }},
      {"scene_identifier", [](const Target&, const Invocation&) -> Result<Json> { return Json(nullptr); }},
      {"title",
       [](const Target& t, const Invocation&) -> Result<Json> {
         const char* title = gtk_window_get_title(t.w);
         return Json(title ? title : "");
       }},
      {"theme", [](const Target& t, const Invocation&) -> Result<Json> { return Json(theme_of(t.w)); }},
      {"scale_factor",
       [](const Target& t, const Invocation&) -> Result<Json> { return Json(double(window_scale(t.w))); }},
      {"inner_position", position_of(inner_rect)},
      {"inner_size", size_of(inner_rect)},
      {"outer_position", position_of(measure_outer)},
      {"outer_size", size_of(measure_outer)},
      {"is_always_on_top", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ABOVE); })},
      {"is_closable", flag([](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; })},
      {"is_decorated", flag([](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; })},
      {"is_enabled", flag([](GtkWindow* w) { return gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE; })},
      {"is_focused", flag([](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; })},
      {"is_fullscreen", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); })},
      {"is_maximized", flag([](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; })},
      {"is_minimized", flag(is_minimized)},
      {"is_resizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; })},
      {"is_visible", flag([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; })},
      // GTK has no per-window switch for these; the window's settings decide (and a window
      // that cannot be resized cannot be maximized either).
      {"is_maximizable",
       [](const Target& t, const Invocation&) -> Result<Json> {
         return Json(gtk_window_get_resizable(t.w) && flag_of_config(t, &WindowConfig::maximizable));
       }},
      {"is_minimizable",
       [](const Target& t, const Invocation&) -> Result<Json> {
         return Json(flag_of_config(t, &WindowConfig::minimizable));
       }},
      {"get_all_windows",
       [](const Target& t, const Invocation&) -> Result<Json> {
         Json labels = Json::array();
         std::lock_guard lock(t.app->windows_mutex);
         for (const auto& [label, window] : t.app->windows)
           if (window->alive) labels.push_back(label);
         return labels;
       }},
      {"current_monitor",
       [](const Target& t, const Invocation&) -> Result<Json> {
         GdkWindow* gdk = gdk_of(t.w);
         return monitor_json(gdk ? gdk_display_get_monitor_at_window(display_of(t.w), gdk) : nullptr);
       }},
      {"primary_monitor",
       [](const Target& t, const Invocation&) -> Result<Json> {
         return monitor_json(gdk_display_get_primary_monitor(display_of(t.w)));
       }},
      {"available_monitors",
       [](const Target& t, const Invocation&) -> Result<Json> {
         Json monitors = Json::array();
         GdkDisplay* display = display_of(t.w);
         for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
           monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         return monitors;
       }},
      {"monitor_from_point",
       [](const Target& t, const Invocation& call) -> Result<Json> {
         auto x = call.arg_number("x");
         if (!x) return std::unexpected(x.error());
         auto y = call.arg_number("y");
         if (!y) return std::unexpected(y.error());
         return monitor_json(monitor_at_physical(display_of(t.w), *x, *y));
       }},
      {"cursor_position",
       [](const Target& t, const Invocation&) -> Result<Json> {
         GdkSeat* seat = gdk_display_get_default_seat(display_of(t.w));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         if (!pointer) return fail("there is no pointer", ErrorKind::unsupported);
         // Logical coordinates are fractions of a device pixel when scaled.
         double x = 0, y = 0;
         gdk_device_get_position_double(pointer, nullptr, &x, &y);
         int scale = window_scale(t.w);
         return Json{{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
       }},
      {"set_fullscreen",
       [](const Target& t, const Invocation& call) -> Result<Json> {
         auto value = call.arg_bool("value");
         if (!value) return std::unexpected(value.error());
         if (*value) gtk_window_fullscreen(t.w);
         else gtk_window_unfullscreen(t.w);
         return Json(nullptr);
       }},
      {"toggle_maximize",
       [](const Target& t, const Invocation&) -> Result<Json> {
         toggle_maximized(t.w);
         return Json(nullptr);
       }},
      // A double click on a drag region: only a window that may be maximized reacts.
      {"internal_toggle_maximize",
       [](const Target& t, const Invocation&) -> Result<Json> {
         if (gtk_window_get_resizable(t.w) && flag_of_config(t, &WindowConfig::maximizable)) toggle_maximized(t.w);
         return Json(nullptr);
       }},
      {"start_dragging",
       [](const Target& t, const Invocation&) -> Result<Json> {
         const WindowState& s = t.state;
         if (s.press_button == 0) return fail("no mouse button is down over the window", ErrorKind::refused);
         // The call trails the press; if the button is up already, a move begun now would
         // swallow the next click (the second half of a double click, say).
         if (!button_still_down(t.w, s.press_button))
           return fail("the mouse button is no longer down", ErrorKind::refused);
         gtk_window_begin_move_drag(t.w, s.press_button, s.press_x_root, s.press_y_root, s.press_time);
         return Json(nullptr);
       }},
  };
  return kTable;
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = [] {
    CommandTable group;
    for (const auto& [name, handler] : handlers())
      group.emplace(name, answer_with([&handler](const Invocation& call) {
                      return target_window(call) | and_then([&](const std::shared_ptr<WindowState>& window) {
                               return handler(Target{app_of(call), *window, window->window}, call);
                             });
                    }));
    return group;
  }();
  return kTable;
}

}  // namespace shell::detail::window_group
