// Constructors of the link-opening and notification plugins, with their defaults.
#pragma once

#include <memory>

#include "shell/app.hpp"

namespace shell::opener {
std::unique_ptr<Plugin> plugin();
}

namespace shell::notification {
std::unique_ptr<Plugin> plugin();
}
