// A window's menu bar. Main thread.
#pragma once

#include <gtk/gtk.h>

namespace shell::detail {

// Puts `bar` (a GtkMenuBar; null: none) at the top of the window above its web view, in place of
// the bar shown there before. The slot holds a reference to the bar while it shows it; whoever
// made the bar still owns it.
void set_window_menu_bar(GtkWindow* window, GtkWidget* bar);

}  // namespace shell::detail
