// The page's tray icon commands ("plugin:tray|..."); see tray_commands.cpp. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::tray_group {

const CommandTable& commands();

}  // namespace shell::detail::tray_group
