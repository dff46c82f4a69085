// The page's window commands ("plugin:window|..."); see gtk_window_commands.cpp. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::window_group {

const CommandTable& commands();

}  // namespace shell::detail::window_group
