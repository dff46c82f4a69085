// The page's application commands ("plugin:app|..."); see app_commands.cpp. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::app_group {

const CommandTable& commands();

}  // namespace shell::detail::app_group
