// The page's event commands ("plugin:event|..."): listen, unlisten, emit, emit_to. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::event_group {

const CommandTable& commands();

}  // namespace shell::detail::event_group
