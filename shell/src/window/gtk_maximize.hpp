// Maximizing a window by toggling. The window manager answers a request some time later, so
// gtk_window_is_maximized still says what it last reported; two toggles in quick succession
// would then both ask for the same state. The window remembers what it last asked for until the
// window manager reports that state. Main thread.
#pragma once

#include <gtk/gtk.h>

namespace shell::detail {

// Starts tracking the requests for `window`; once, when the window is created.
void track_maximize_requests(GtkWindow* window);

// Asks for the opposite of the state last asked for, or, with nothing pending, of the state the
// window manager last reported.
void toggle_maximized(GtkWindow* window);

}  // namespace shell::detail
