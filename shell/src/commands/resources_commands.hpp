// The page's resources group ("plugin:resources|close"). Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail {

const CommandGroup& resources_commands();

}  // namespace shell::detail
