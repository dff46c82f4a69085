// The page's application commands ("plugin:app|..."); see app_commands.cpp. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail {

const CommandGroup& app_commands();

}  // namespace shell::detail
