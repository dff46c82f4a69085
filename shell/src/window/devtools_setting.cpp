// Compiled twice, once for each value of SHELL_DEVTOOLS (see shell/CMakeLists.txt).
#include "window/window.hpp"

#ifndef SHELL_DEVTOOLS
#error "SHELL_DEVTOOLS must be defined to 0 or 1"
#endif

namespace shell::detail {

bool devtools_built_in() noexcept { return SHELL_DEVTOOLS != 0; }

}  // namespace shell::detail
