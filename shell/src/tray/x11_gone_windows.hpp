// X errors about an XEmbed icon's windows once its tray has died. Main thread.
#pragma once

#include <gdk/gdk.h>

namespace shell::detail {

// From now on, `display`'s errors saying that a window, drawable or RENDER picture does not exist
// are logged and dropped instead of ending the process; every other error, and the loss of the
// connection, is handled as before. Call once GDK has opened the display; calling it again does
// nothing. Nothing to do off X11.
void tolerate_gone_windows(GdkDisplay* display);

}  // namespace shell::detail
