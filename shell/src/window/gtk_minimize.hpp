// Whether a window is minimised (iconified), as the window manager last reported it: the window
// is shown, yet not on screen. Main thread.
#pragma once

#include <gtk/gtk.h>

namespace shell::detail {

bool is_minimized(GtkWindow* window);

}  // namespace shell::detail
