// Which targets the link-opening plugin hands to the desktop. Any thread; no GLib.
#pragma once

#include <string_view>

namespace shell::opener {

// The plugin's default scope, the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with \w
// meaning the ASCII word characters [A-Za-z0-9_] only, found at the start of the target (what
// follows the match does not matter). Written out by hand rather than run through a regex engine:
// the target comes from the page, and a backtracking engine's recursion over a long target would
// be a way to overflow the stack.
bool default_scope_allows(std::string_view target) noexcept;

}  // namespace shell::opener
