// The page's web-view commands ("plugin:webview|..."). Every window holds one web view with the
// window's label; a "label" argument names another web view than the caller's. Main thread.
//
// Answers: get_all_webviews [{"label", "windowLabel"}]; webview_position {"x","y"} and
// webview_size {"width","height"} in physical pixels, the position relative to the top-left of
// the window's client area (the area inside its frame and any title bar); internal_toggle_devtools
// null, opening or closing the inspector only in a build with developer tools.
#include "commands/webkit_webview_commands.hpp"

#include <webkit2/webkit2.h>

#include "commands/gtk_command_target.hpp"
#include "window/window.hpp"

namespace shell::detail::webview_group {
namespace {

using Json = nlohmann::json;

// The inspector opens only when developer extras are on; in a build with developer tools, a
// window whose settings leave them off gets them at its first toggle, since asking for the
// inspector is exactly that request.
void toggle_inspector(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!webkit_settings_get_enable_developer_extras(settings))
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
}

// The web view a measuring or toggling command acts on.
Result<Json> with_view(const Invocation& call, Json (*act)(WindowState& window, WebKitWebView* view)) {
  return target_window(call) | and_then([&](const std::shared_ptr<WindowState>& window) -> Result<Json> {
           if (!window->webview) return fail("the window has no web view", ErrorKind::not_found);
           return act(*window, window->webview);
         });
}

// Where the web view lies in the window's client area, in physical pixels.
GdkRectangle view_rect(WindowState& window, WebKitWebView* view, int& scale) {
  GtkWindow* toplevel = window.window;
  GtkWidget* client = gtk_bin_get_child(GTK_BIN(toplevel));
  scale = window_scale(toplevel);
  return widget_rect_in(GTK_WIDGET(view), client ? client : GTK_WIDGET(toplevel));
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable kTable = {
      {"get_all_webviews", answer_with([](const Invocation& call) -> Result<Json> {
         const auto& app = app_of(call);
         Json views = Json::array();
         std::lock_guard lock(app->windows_mutex);
         for (const auto& [label, window] : app->windows)
           if (window->alive && window->webview) views.push_back({{"label", label}, {"windowLabel", label}});
         return views;
       })},
      {"webview_position", answer_with([](const Invocation& call) {
         return with_view(call, [](WindowState& window, WebKitWebView* view) {
           int scale = 1;
           GdkRectangle r = view_rect(window, view, scale);
           return physical_position(r.x, r.y, scale);
         });
       })},
      {"webview_size", answer_with([](const Invocation& call) {
         return with_view(call, [](WindowState& window, WebKitWebView* view) {
           int scale = 1;
           GdkRectangle r = view_rect(window, view, scale);
           return physical_size(r.width, r.height, scale);
         });
       })},
      // A build without developer tools answers as if it had toggled, and changes nothing.
      {"internal_toggle_devtools", answer_with([](const Invocation& call) {
         return with_view(call, [](WindowState&, WebKitWebView* view) {
           if (devtools_built_in()) toggle_inspector(view);
           return Json(nullptr);
         });
       })},
  };
  return kTable;
}

}  // namespace shell::detail::webview_group
