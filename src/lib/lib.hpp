// The client's library entry: assembly of the shell and the built-in context.
#pragma once

#include <source_location>

#include "shell/context.hpp"

namespace tolvin_lib {

// Assembles the shell (plugins, dispatcher, hooks), builds the context on its own thread and runs
// the application. Returns only if the shell's run returns.
void run();

// Generated at build time from config/: constructs every value directly. Runs on the context
// thread; a built-in value that does not parse ends that thread with a report located at `where`.
shell::AppContext build_app_context(shell::Assets assets, std::source_location where);

}  // namespace tolvin_lib
