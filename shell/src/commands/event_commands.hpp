// The page's event commands ("plugin:event|..."): listen, unlisten, emit, emit_to. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail {

const CommandGroup& event_commands();

}  // namespace shell::detail
