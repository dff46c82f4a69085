// The frame of a probe client: a client built from the test context whose main window opens the
// page named by PROBE_PAGE, for tests that need commands of their own on a real page.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <utility>

#include "lib/lib.hpp"
#include "shell/app.hpp"
#include "shell/url.hpp"

namespace probe {

// The main window goes to PROBE_PAGE. For the builder's setup hook.
inline shell::Result<void> open_probe_page(const shell::AppHandle& app) {
  auto window = app.get_webview_window("main");
  const char* page = std::getenv("PROBE_PAGE");
  if (!window || !page) return shell::fail("no window or no PROBE_PAGE");
  auto url = shell::Url::parse(page);
  if (!url) return std::unexpected(url.error());
  return window->navigate(*url);
}

// Runs the client. A probe ends through the shell (its exit status is the test's to read), so
// coming back here means it could not run: that is reported, and the status is 1.
inline int run_probe(shell::Builder builder) {
  auto context = tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current());
  auto result = std::move(builder).run(std::move(context));
  std::fprintf(stderr, "%s\n", result ? "ended" : result.error().text().c_str());
  return 1;
}

}  // namespace probe
