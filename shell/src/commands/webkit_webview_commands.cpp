// The page's web-view commands ("plugin:webview|..."). Every window holds one web view with the
// window's label; a "label" argument names another web view than the caller's. Main thread.
//
// Answers: get_all_webviews [{"label", "windowLabel"}]; webview_position {"x","y"} and
// webview_size {"width","height"} in physical pixels, the position relative to the top-left of
// the window's client area (the area inside its frame and any title bar); internal_toggle_devtools
// null, opening or closing the inspector only in a build with developer tools.
#include <webkit2/webkit2.h>

#include "commands/gtk_command_target.hpp"
#include "window/devtools.hpp"

namespace shell::detail {
namespace {

// The inspector opens only when developer extras are on; in a build with developer tools, a
// window whose settings leave them off gets them at its first toggle, since asking for the
// inspector is exactly that request.
void toggle_inspector(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!webkit_settings_get_enable_developer_extras(settings)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

}  // namespace

bool handle_webview_command(const std::shared_ptr<AppState>& app, std::string_view command, Invocation& call) {
  if (command == "get_all_webviews") {
    nlohmann::json views = nlohmann::json::array();
    {
      std::lock_guard lock(app->windows_mutex);
      for (const auto& [label, window] : app->windows)
        if (window->alive && window->webview) views.push_back({{"label", label}, {"windowLabel", label}});
    }
    call.resolve(views);
    return true;
  }
  if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools")
    return false;

  auto window = target_window(app, call);
  if (!window) return call.reject(window.error().text()), true;
  WebKitWebView* view = (*window)->webview;
  if (!view) return call.reject("the window has no web view"), true;

  if (command == "internal_toggle_devtools") {
    // A build without developer tools answers as if it had toggled, and changes nothing.
    if (devtools_built_in()) toggle_inspector(view);
    call.resolve(nullptr);
    return true;
  }
  GtkWindow* toplevel = (*window)->window;
  GtkWidget* client = gtk_bin_get_child(GTK_BIN(toplevel));
  GdkRectangle r = widget_rect_in(GTK_WIDGET(view), client ? client : GTK_WIDGET(toplevel));
  int scale = window_scale(toplevel);
  call.resolve(command == "webview_position" ? physical_position(r.x, r.y, scale)
                                             : physical_size(r.width, r.height, scale));
  return true;
}

}  // namespace shell::detail
