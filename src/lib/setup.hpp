#pragma once

#include "shell/app.hpp"

namespace tolvin_lib {

// The resident parts: tray menu and icon, start URL, mute shortcut, updater. Main thread, once.
shell::Result<void> setup_app(const shell::AppHandle& app);

}  // namespace tolvin_lib
