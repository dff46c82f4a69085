// Whether this build lets pages open the web inspector. Decided when an executable is linked
// (shell/CMakeLists.txt): a build without developer tools never turns on WebKit's developer
// extras, whatever a window's settings or a page ask. Any thread.
#pragma once

namespace shell::detail {

bool devtools_built_in() noexcept;

}  // namespace shell::detail
