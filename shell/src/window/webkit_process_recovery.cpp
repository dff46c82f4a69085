// Loading a window's page again after its web process ended, and the built-in page that stands in
// for a page whose process keeps ending.
//
// The built-in page is HTML loaded without a URL of its own (about:blank, an opaque origin), so it
// can call no command: the page scripts that hold the invoke key go only into the application's
// origins, and the bridge refuses a call whose origin is opaque. Its button is a plain link to the
// page it stands in for, which works without scripts and needs nothing of the bridge. When the
// built-in page's own process ends, it shows again; when that happens on top of the page's ends,
// the view is left empty, since nothing it shows could keep a process alive.
#include "window/webkit_process_recovery.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/main_loop.hpp"

namespace shell::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Three ends within a minute: a page that takes its process down as it loads would otherwise be
// loaded again without end.
constexpr size_t kEndsBeforeStandIn = 3;
constexpr auto kEndsPeriod = std::chrono::minutes(1);
constexpr std::string_view kStandInUri = "about:blank";

// One per view, owned by its signal connection. Main thread.
struct Recovery {
  std::weak_ptr<WindowState> window;
  // When the process ended, within the last period.
  std::vector<Clock::time_point> ends;
  // The page the built-in page stands in for; empty until it first shows.
  std::string stood_in_for;
};

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string stand_in_page(const std::string& page_uri) {
  return R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>The page keeps stopping</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; font: 15px system-ui, sans-serif;
         color: #222; background: #f4f4f4; }
  main { max-width: 28em; padding: 2em; text-align: center; }
  h1 { font-size: 1.3em; font-weight: 600; }
  a { display: inline-block; margin-top: 1em; padding: 0.6em 1.4em; border-radius: 6px; color: #fff;
      background: #3465a4; text-decoration: none; }
  a:focus { outline: 2px solid #204a87; outline-offset: 2px; }
</style>
</head>
<body>
<main>
<h1>The page keeps stopping</h1>
<p>Its content process ended several times within a minute, so it was not loaded again.</p>
<a href=")" +
         escape_html(page_uri) + R"(">Try again</a>
</main>
</body>
</html>
)";
}

const char* why(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed" : "it crashed";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  run_guarded("web process recovery", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& recovery = *static_cast<Recovery*>(data);
    auto window = recovery.window.lock();
    if (!window || !window->alive) return;
    auto app = window->app.lock();
    if (!app || app->shutting_down) return;

    auto now = Clock::now();
    std::erase_if(recovery.ends, [&](Clock::time_point end) { return now - end >= kEndsPeriod; });
    recovery.ends.push_back(now);
    bool again_and_again = recovery.ends.size() >= kEndsBeforeStandIn;

    const char* current = webkit_web_view_get_uri(view);
    std::string uri = current ? current : "";
    bool stand_in_ended = !recovery.stood_in_for.empty() && uri == kStandInUri;
    if (stand_in_ended) uri = recovery.stood_in_for;
    if (uri.empty()) return;  // nothing had been loaded yet

    const char* label = window->label.c_str();
    if (stand_in_ended && again_and_again) {
      // The built-in page cannot end its process by itself: something on the system keeps
      // taking processes down, and showing it again would go on as long as that does.
      std::fprintf(stderr, "window \"%s\": its web process ended (%s) again and again; the window stays empty\n", label,
                   why(reason));
    } else if (stand_in_ended || again_and_again) {
      if (stand_in_ended)
        std::fprintf(stderr,
                     "window \"%s\": its web process ended (%s) under the page that says the page keeps "
                     "stopping; showing that again\n",
                     label, why(reason));
      else
        std::fprintf(stderr,
                     "window \"%s\": its web process ended (%s), %zu times within a minute; showing a page that "
                     "says so instead of loading the page again\n",
                     label, why(reason), recovery.ends.size());
      recovery.stood_in_for = uri;
      webkit_web_view_load_html(view, stand_in_page(uri).c_str(), nullptr);
    } else {
      std::fprintf(stderr, "window \"%s\": its web process ended (%s); loading the page again\n", label, why(reason));
      webkit_web_view_load_uri(view, uri.c_str());
    }
  });
}

}  // namespace

void recover_lost_web_process(WebKitWebView* view, const std::shared_ptr<WindowState>& window) {
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new Recovery{window, {}, {}},
      [](gpointer data, GClosure*) noexcept { delete static_cast<Recovery*>(data); }, GConnectFlags{});
}

}  // namespace shell::detail
