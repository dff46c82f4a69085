// The window component's interface to the shell's other components: making a window and its web
// view, and what the window commands need of a GTK window. Main thread unless a function says
// otherwise.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/url.hpp"

namespace shell::detail {

struct AppState;
struct WindowState;

// Creates the window and its web view from the settings and loads `url`.
Result<std::shared_ptr<WindowState>> create_window(const std::shared_ptr<AppState>& app, const WindowConfig& config,
                                                   const Url& url);

// Puts `bar` (a GtkMenuBar; null: none) at the top of the window above its web view, in place of
// the bar shown there before. The slot holds a reference to the bar while it shows it; whoever
// made the bar still owns it.
void set_window_menu_bar(GtkWindow* window, GtkWidget* bar);

// Maximizing a window by toggling. The window manager answers a request some time later, so
// gtk_window_is_maximized still says what it last reported; two toggles in quick succession
// would then both ask for the same state. The window remembers what it last asked for until the
// window manager reports that state: this asks for the opposite of the state last asked for, or,
// with nothing pending, of the state the window manager last reported.
void toggle_maximized(GtkWindow* window);

// Whether a window is minimised (iconified), as the window manager last reported it: the window
// is shown, yet not on screen.
bool is_minimized(GtkWindow* window);

// The invisible margins that GTK leaves around a window with client-side decorations (its shadow
// and resize edges), as the window announces them to the window manager.
struct FrameMargins {
  int left = 0, right = 0, top = 0, bottom = 0;  // device pixels
};

// Zero margins for a window that draws no client-side frame, or off X11.
FrameMargins client_side_margins(GdkWindow* window);

// Whether this build lets pages open the web inspector. Decided when an executable is linked
// (shell/CMakeLists.txt): a build without developer tools never turns on WebKit's developer
// extras, whatever a window's settings or a page ask. Any thread.
bool devtools_built_in() noexcept;

}  // namespace shell::detail
