// Where the window "main" goes instead of the front-end location: "--server=<address>" on the
// command line, else the environment variable TOLVIN_URL. Main thread (reads the process's
// arguments and environment).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/url.hpp"

namespace tolvin_lib {

// The start URL from this process's own arguments and environment, if any.
std::optional<shell::Url> resolve_start_url();

// The same decision over given arguments (the program's path first) and a given value of
// TOLVIN_URL (null when unset). The first argument beginning exactly "--server=" decides, even when
// its value is unusable; only without one is the environment value consulted. Arguments and values
// that are not UTF-8 are passed over. Only http and https URLs are kept.
std::optional<shell::Url> resolve_start_url_from(const std::vector<std::string>& args, const char* env_value);

}  // namespace tolvin_lib
