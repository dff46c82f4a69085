#pragma once

#include "shell/invocation.hpp"

namespace tolvin_lib {

// The client's nine page commands, by name. Every command answers before it returns except
// "app_audio_start", which takes its call to the async runtime and answers from there.
const shell::CommandTable& command_table();

}  // namespace tolvin_lib
