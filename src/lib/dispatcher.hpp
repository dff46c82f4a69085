#pragma once

#include "shell/app.hpp"

namespace tolvin_lib {

// The client's nine page commands. Answers whether the name is one of them; a call it handles is
// answered (or, for "app_audio_start", handed to the async runtime) before it returns.
bool dispatch_command(shell::Invocation&& call);

}  // namespace tolvin_lib
