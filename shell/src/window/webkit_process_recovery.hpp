// A window's page after its web process ended abnormally (a crash, the kernel's out-of-memory
// killer). Left alone, the view keeps the last frame, then turns grey, and neither the bridge nor
// a reload key reaches a page again until something loads one into the view. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace shell::detail {

struct WindowState;

// From now on, when the web process of `view` (the view of `window`) ends abnormally, the page
// that was showing (the view's current URI) is loaded again in a new web process. After three
// such ends within a minute the view shows a built-in page instead, which says so and whose
// button loads the page once more. An end asked for through the API is left to whoever asked.
// Once, when the view is created.
void recover_lost_web_process(WebKitWebView* view, const std::shared_ptr<WindowState>& window);

}  // namespace shell::detail
