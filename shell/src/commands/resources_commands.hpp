// The page's resources group ("plugin:resources|close"). Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::resources_group {

const CommandTable& commands();

}  // namespace shell::detail::resources_group
