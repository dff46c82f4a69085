// Windows: a GTK toplevel holding one WebKit web view, built from the window settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "bridge/bridge.hpp"
#include "window/webkit_process_recovery.hpp"
#include "window/window.hpp"

namespace shell {

using detail::AppState;
using detail::WindowState;

namespace {

// Null once the application's state is gone; every handler below checks it before running hooks or
// touching the application.
std::shared_ptr<AppState> app_of(const WindowState& w) { return w.app.lock(); }

// Key under which the GtkWindow carries its menu-bar slot box: set by create_window and read by
// set_window_menu_bar, which does nothing on a window without it.
constexpr const char* kMenuSlotKey = "shell-menu-slot";

// Signal user data: a heap copy of the weak window pointer, freed with the connection.
using WeakWindow = std::weak_ptr<WindowState>;
void free_weak(gpointer data, GClosure*) noexcept { delete static_cast<WeakWindow*>(data); }
gpointer weak(const std::shared_ptr<WindowState>& w) { return new WeakWindow(w); }
// Null once every owner has released the state, so each handler checks the result before using it.
std::shared_ptr<WindowState> lock(gpointer data) { return static_cast<WeakWindow*>(data)->lock(); }

// Runs the close_requested hooks and keeps the window when one of them prevents the close; with no
// window state or application it returns FALSE, and GTK goes on to destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto window = lock(data);
  if (!window) return FALSE;
  auto app = app_of(*window);
  if (!app) return FALSE;
  WindowEvent event{WindowEvent::Kind::close_requested};
  detail::run_window_event_hooks(app, window, event);
  // TRUE keeps the window.
  return event.close_prevented() ? TRUE : FALSE;
}

// The alive flag makes this run once. Clearing the raw widget pointers first makes gtk_of and
// view_of answer not_found from here on, instead of using widgets that are being destroyed.
void on_destroy(GtkWidget*, gpointer data) noexcept {
  auto window = lock(data);
  if (!window || !window->alive) return;
  window->alive = false;
  window->window = nullptr;
  window->webview = nullptr;
  detail::drop_page_objects(*window);
  auto app = app_of(*window);
  if (!app) return;
  {
    // The entry is erased only when it holds this very state, so a different state under the same
    // label stays. The block releases the mutex before the destroyed hooks run.
    std::lock_guard guard(app->windows_mutex);
    auto it = app->windows.find(window->label);
    if (it != app->windows.end() && it->second == window) app->windows.erase(it);
  }
  WindowEvent event{WindowEvent::Kind::destroyed};
  detail::run_window_event_hooks(app, window, event);
}

// Serves both focus-in and focus-out; focus->in picks the event kind. FALSE lets GTK's own focus
// handling run too.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) noexcept {
  auto window = lock(data);
  if (!window) return FALSE;
  if (auto app = app_of(*window)) {
    WindowEvent event{focus->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused};
    detail::run_window_event_hooks(app, window, event);
  }
  return FALSE;
}

// Only COMMITTED (reported as started) and FINISHED (reported as finished) go on; the other load
// events are ignored. Page objects are dropped on commit even when no page load hook is set, and a
// null URI is passed as an empty string.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) noexcept {
  if (load != WEBKIT_LOAD_COMMITTED && load != WEBKIT_LOAD_FINISHED) return;
  auto window = lock(data);
  if (!window) return;
  // The old page's listeners, objects and channels are gone with it.
  if (load == WEBKIT_LOAD_COMMITTED) detail::drop_page_objects(*window);
  auto app = app_of(*window);
  if (!app || !app->page_load_hook) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadPayload payload{load == WEBKIT_LOAD_COMMITTED ? PageLoadEvent::started : PageLoadEvent::finished,
                          uri ? uri : ""};
  detail::run_guarded("page load hook", [&] { app->page_load_hook(Window(window), payload); });
}

// Records the last pointer press on the view (button, root coordinates, time) on the window state;
// FALSE lets the page still receive the click.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  if (auto window = lock(data)) {
    window->press_button = static_cast<int>(event->button);
    window->press_x_root = static_cast<int>(event->x_root);
    window->press_y_root = static_cast<int>(event->y_root);
    window->press_time = event->time;
  }
  return FALSE;
}

// Media (microphone, camera, screen) is what the chat page asks for in calls: granted to the
// application's own pages only.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) noexcept {
  // Denies when the window or application is gone, or for any request other than user media; TRUE
  // tells WebKit the request has been answered here.
  auto window = lock(data);
  auto app = window ? app_of(*window) : nullptr;
  bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
  if (!app || !media) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The URI is read when the request arrives, so a window that has navigated to a non-local page
  // is denied; an unparsable URI is denied too.
  const char* uri = webkit_web_view_get_uri(view);
  auto url = Url::parse(uri ? uri : "");
  bool trusted = url && detail::is_local_origin(*app, *url);
  if (trusted) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// The controls of an "overlay" title bar: floating over the page's top-right corner, they are
// the only part of the strip that takes pointer input.
GtkWidget* make_window_controls(GtkWindow* window, const WindowConfig& config) {
  // End and start alignment put the buttons at the overlay's top-right corner. Each button is
  // icon-only and cannot take focus, so clicking it leaves keyboard focus in the page.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(box, GTK_ALIGN_END);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "titlebar-controls");
  auto add = [&](const char* icon, const char* tip, GCallback cb) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_tooltip_text(button, tip);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // Swapped, so the callback gets the GtkWindow as its only argument, which fits
    // gtk_window_iconify and gtk_window_close directly.
    g_signal_connect_swapped(button, "clicked", cb, window);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  };
  if (config.minimizable) add("window-minimize-symbolic", "Minimize", G_CALLBACK(gtk_window_iconify));
  // Maximize needs a resizable window; the unary plus turns the captureless lambda into a plain
  // function pointer for G_CALLBACK, and toggling lets the same button restore.
  if (config.maximizable && config.resizable)
    add("window-maximize-symbolic", "Maximize",
        G_CALLBACK(+[](GtkWindow* w) noexcept { detail::toggle_maximized(w); }));
  if (config.closable) add("window-close-symbolic", "Close", G_CALLBACK(gtk_window_close));
  return box;
}

// The state last asked for, kept on the GtkWindow: none, maximized or restored.
constexpr const char* kRequestedMaximized = "shell-requested-maximized";
// Stored as the object-data pointer itself through intptr_t; nothing_pending is 0, so a window
// never given the key reads as nothing pending.
enum Requested : intptr_t { nothing_pending = 0, asked_maximized = 1, asked_restored = 2 };

Requested requested(GtkWindow* window) {
  return static_cast<Requested>(reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(window), kRequestedMaximized)));
}
void set_requested(GtkWindow* window, Requested value) {
  g_object_set_data(G_OBJECT(window), kRequestedMaximized, reinterpret_cast<gpointer>(static_cast<intptr_t>(value)));
}

// Ignores state changes that leave the maximized flag alone. Example: asked_maximized pending, the
// window manager reports maximized, so pending clears; if it reports unmaximized, that answers an
// earlier restore and pending stays. FALSE lets other handlers see the event.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) noexcept {
  auto* window = GTK_WINDOW(widget);
  Requested pending = requested(window);
  if (pending == nothing_pending || !(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
  bool now = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A report of the other state is the answer to an earlier request; keep waiting for ours.
  if (now == (pending == asked_maximized)) set_requested(window, nothing_pending);
  return FALSE;
}

// Starts tracking the maximize requests for `window` (toggle_maximized); once, when the window is
// created.
void track_maximize_requests(GtkWindow* window) {
  // No user data: the pending request lives on the GtkWindow itself.
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

}  // namespace

namespace detail {

// Example: window restored, nothing pending, so maximized reads false, asked_maximized is stored
// and maximize is requested. A second click before the answer reads asked_maximized as maximized,
// stores asked_restored and unmaximizes, where gtk_window_is_maximized would still have said false
// and asked to maximize again.
void toggle_maximized(GtkWindow* window) {
  Requested pending = requested(window);
  bool maximized = pending == nothing_pending ? gtk_window_is_maximized(window) != FALSE : pending == asked_maximized;
  set_requested(window, maximized ? asked_restored : asked_maximized);
  if (maximized) gtk_window_unmaximize(window);
  else gtk_window_maximize(window);
}

bool is_minimized(GtkWindow* window) {
  // Null before the window is realized, which counts as not minimised.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Removes every child except `bar`, then packs `bar` unless it is already there: null empties the
// slot, and passing the current bar again leaves it in place. show_all because the bar may arrive
// after the window was shown.
void set_window_menu_bar(GtkWindow* window, GtkWidget* bar) {
  auto* slot = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kMenuSlotKey));
  if (!slot) return;
  GList* old = gtk_container_get_children(GTK_CONTAINER(slot));
  for (GList* it = old; it; it = it->next)
    if (it->data != bar) gtk_container_remove(GTK_CONTAINER(slot), GTK_WIDGET(it->data));
  g_list_free(old);
  if (bar && gtk_widget_get_parent(bar) != slot) {
    gtk_box_pack_start(GTK_BOX(slot), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
  }
}

Result<std::shared_ptr<WindowState>> create_window(const std::shared_ptr<AppState>& app, const WindowConfig& config,
                                                   const Url& url) {
  // Labels are unique: a duplicate fails before any widget is made.
  if (find_window(*app, config.label)) return fail("a window labelled \"" + config.label + "\" already exists");
  auto state = std::make_shared<WindowState>();
  state->label = config.label;
  state->app = app;

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(toplevel);
  // Before it is realized: the desktop finds the application (and its "quit") through the
  // properties set then, and the window's keys take in the application's accelerators.
  if (app->gtk_app) gtk_window_set_application(window, app->gtk_app.get());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A position is applied only when both x and y are set; one alone is ignored.
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  // Only a maximum is hinted; an unset side gets G_MAXSHORT, so max_width 800 alone gives 800 by
  // G_MAXSHORT.
  if (config.max_width || config.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = config.max_width ? static_cast<int>(*config.max_width) : G_MAXSHORT;
    geometry.max_height = config.max_height ? static_cast<int>(*config.max_height) : G_MAXSHORT;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  const Image& icon = app->context.default_window_icon;
  // The icon is used only when its buffer holds exactly width x height x 4 bytes (a 32x32 icon
  // needs 4096); the pixbuf wraps those bytes without copying, with a row stride of width x 4.
  if (icon.width > 0 && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
    gobj_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                        static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }

  gobj_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Scripts go into the content manager before the view exists, so the first page loaded already
  // has them.
  detail::add_page_scripts(*app, content.get());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context.get(),
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Developer extras need both the build and the window's config; an unset config means off.
  bool devtools = devtools_built_in() && config.devtools.value_or(false);
  webkit_settings_set_enable_developer_extras(settings, devtools);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  // -1 leaves that dimension free.
  if (config.min_width || config.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width ? static_cast<int>(*config.min_width) : -1,
                                config.min_height ? static_cast<int>(*config.min_height) : -1);
  // Without a drop target on the view, a dropped link or file never navigates the application.
  if (!config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));

  // The page sits below an empty slot where a window menu bar goes; the view keeps its own
  // minimum size, so a menu bar makes the window taller, never the page smaller. The slot is as
  // tall as its bar but asks for no width: a bar wider than the window is cut off at the right
  // instead of widening the window, which can still be made as narrow as the page allows.
  GtkWidget* page_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_strip = gtk_scrolled_window_new(nullptr, nullptr);
  // EXTERNAL keeps a horizontal scrollbar away and does not pass the slot's width up, so a wide
  // bar is clipped; NEVER makes the strip as tall as its bar.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(menu_strip), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(menu_strip), GTK_SHADOW_NONE);
  GtkWidget* menu_viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(menu_viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(menu_strip), menu_viewport);
  GtkWidget* menu_slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(menu_viewport), menu_slot);
  gtk_box_pack_start(GTK_BOX(page_box), menu_strip, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page_box), GTK_WIDGET(view), TRUE, TRUE, 0);
  // Kept on the window so set_window_menu_bar can find the slot later.
  g_object_set_data(G_OBJECT(window), kMenuSlotKey, menu_slot);
  // Undecorated windows take the plain layout and get no floating controls.
  if (config.title_bar_style == TitleBarStyle::overlay && config.decorations) {
    // An empty title bar widget keeps the client-side frame (resize edges, shadow) without a
    // title strip; the page extends under the floating controls, which float over the menu bar's
    // strip when there is one.
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Keeps the empty title bar out of the toplevel's gtk_widget_show_all.
    gtk_widget_set_no_show_all(empty, TRUE);
    gtk_window_set_titlebar(window, empty);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), page_box);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_window_controls(window, config));
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window), page_box);
  }

  // The state is filled in and registered before any signal is connected or the page loaded, so
  // the handlers find it.
  state->window = window;
  state->webview = view;
  {
    std::lock_guard guard(app->windows_mutex);
    app->windows.emplace(config.label, state);
  }

  // Each connection gets its own weak copy, since free_weak deletes one per connection.
  track_maximize_requests(window);
  g_signal_connect_data(toplevel, "delete-event", G_CALLBACK(on_delete), weak(state), free_weak, GConnectFlags{});
  g_signal_connect_data(toplevel, "destroy", G_CALLBACK(on_destroy), weak(state), free_weak, GConnectFlags{});
  g_signal_connect_data(toplevel, "focus-in-event", G_CALLBACK(on_focus), weak(state), free_weak, GConnectFlags{});
  g_signal_connect_data(toplevel, "focus-out-event", G_CALLBACK(on_focus), weak(state), free_weak, GConnectFlags{});
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), weak(state), free_weak, GConnectFlags{});
  g_signal_connect_data(view, "button-press-event", G_CALLBACK(on_button_press), weak(state), free_weak,
                        GConnectFlags{});
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), weak(state), free_weak,
                        GConnectFlags{});
  detail::recover_lost_web_process(view, state);

  // Loading, maximizing and fullscreen are asked for before the window is shown, so it first
  // appears in that state.
  webkit_web_view_load_uri(view, url.str().c_str());
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) {
    gtk_widget_show_all(toplevel);
    if (config.focus) {
      gtk_window_present(window);
      // Focus goes into the web view so keys reach the page.
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  } else {
    // A hidden window is still realized, so it has a GdkWindow before it is ever shown.
    gtk_widget_realize(toplevel);
  }
  return state;
}

}  // namespace detail

// ---- Window -----------------------------------------------------------------------------------

namespace {
// A window that is gone is not found, as it is for the calls from its page.
Result<GtkWindow*> gtk_of(const std::shared_ptr<WindowState>& state) {
  // on_destroy clears alive and these pointers, so any call on a destroyed window fails here with
  // not_found.
  if (!state || !state->alive || !state->window) return fail("the window is gone", ErrorKind::not_found);
  return state->window;
}

Result<WebKitWebView*> view_of(const std::shared_ptr<WindowState>& state) {
  if (!state || !state->alive || !state->webview) return fail("the window is gone", ErrorKind::not_found);
  return state->webview;
}
}  // namespace

const std::string& Window::label() const noexcept {
  // A static empty string lets a handle without state still return a reference.
  static const std::string kNone;
  return state_ ? state_->label : kNone;
}
bool Window::alive() const noexcept { return state_ && state_->alive; }
AppHandle Window::app_handle() const { return AppHandle(state_ ? state_->app.lock() : nullptr); }

Result<bool> Window::is_visible() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  // The widget's own visibility: a minimised window that is shown still answers true.
  return gtk_widget_get_visible(GTK_WIDGET(*w)) != FALSE;
}

Result<bool> Window::is_minimized() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  return detail::is_minimized(*w);
}

Result<void> Window::show() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  gtk_widget_show(GTK_WIDGET(*w));
  return {};
}

Result<void> Window::hide() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  gtk_widget_hide(GTK_WIDGET(*w));
  return {};
}

Result<void> Window::minimize() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  gtk_window_iconify(*w);
  return {};
}

Result<void> Window::set_focus() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  // Uses the current event's time, then moves keyboard focus into the page when the view is still
  // there.
  gtk_window_present_with_time(*w, gtk_get_current_event_time());
  if (state_->webview) gtk_widget_grab_focus(GTK_WIDGET(state_->webview));
  return {};
}

Result<void> Window::navigate(const Url& url) const {
  auto view = view_of(state_);
  if (!view) return std::unexpected(view.error());
  webkit_web_view_load_uri(*view, url.str().c_str());
  return {};
}

Result<void> Window::close() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  // Goes through delete-event, so a close_requested hook can keep the window; destroy below skips
  // the hooks and goes straight to on_destroy.
  gtk_window_close(*w);
  return {};
}

Result<void> Window::destroy() const {
  auto w = gtk_of(state_);
  if (!w) return std::unexpected(w.error());
  gtk_widget_destroy(GTK_WIDGET(*w));
  return {};
}

Result<void> Window::eval(std::string_view script) const {
  auto view = view_of(state_);
  if (!view) return std::unexpected(view.error());
  // Nothing waits for the result: no callback is given, so the script's value and its errors are
  // not reported. The size is passed, so the view need not end with a NUL.
  webkit_web_view_evaluate_javascript(*view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

}  // namespace shell
