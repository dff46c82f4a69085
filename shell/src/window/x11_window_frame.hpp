// The invisible margins that GTK leaves around a window with client-side decorations (its shadow
// and resize edges), as the window announces them to the window manager. Main thread.
#pragma once

#include <gdk/gdk.h>

namespace shell::detail {

struct FrameMargins {
  int left = 0, right = 0, top = 0, bottom = 0;  // device pixels
};

// Zero margins for a window that draws no client-side frame, or off X11.
FrameMargins client_side_margins(GdkWindow* window);

}  // namespace shell::detail
