// Where an admitted call goes: "plugin:<name>|..." to the plugin of that name or to the shell's
// core group of that name, anything else to the application's own command table. Main thread.
#pragma once

#include "shell/invocation.hpp"

namespace shell::detail {

// Hands `call` to its command, or rejects it: a name in no table is not found (not_found); a
// plugin or core group that lacks the command does not support it (unsupported). A call made
// without an application reaches nothing (not_found).
void route_call(Invocation call);

}  // namespace shell::detail
