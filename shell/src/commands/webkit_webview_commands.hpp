// The page's web-view commands ("plugin:webview|..."); see webkit_webview_commands.cpp. Main thread.
#pragma once

#include "commands/command_group.hpp"

namespace shell::detail::webview_group {

const CommandTable& commands();

}  // namespace shell::detail::webview_group
