// The X11 side of global shortcuts: passive key grabs on the root window of GDK's display.
#pragma once

#include <memory>

#include "shell/global_shortcut.hpp"

namespace shell::global_shortcut::detail {

// Handlers are called on the main thread with a handle made from `app` (empty once the
// application is gone, or when it was never given). The display is looked up at the first
// registration, so this may be made before GTK is initialised. Main thread.
std::shared_ptr<GlobalShortcut> make_x11_global_shortcut(const AppHandle& app);

}  // namespace shell::global_shortcut::detail
