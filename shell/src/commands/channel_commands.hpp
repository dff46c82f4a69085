// The page library's internal channel group ("plugin:__channel__|fetch" {id}): answers a channel
// message too large to travel inline (bridge/bridge.hpp) and forgets it. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::channel_group {

const CommandTable& commands();

}  // namespace shell::detail::channel_group
