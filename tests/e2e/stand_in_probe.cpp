// A shell application for the built-in page that stands in for a page whose web process keeps
// ending: when that page has loaded (known by its title, whatever its address), the probe runs a
// script in it that tries what a hostile page would: the page library, and a raw call with the
// application's real invoke key. What the script saw goes to the test server's /report as
// "stand-in"; the probe's one command, probe_ping, prints "pinged" when it runs. The window opens
// PROBE_PAGE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "probe_client.hpp"

namespace {

std::string attempt_script(const std::string& key, const std::string& report_url) {
  return R"((async () => {
  if (document.title !== "The page keeps stopping") return;
  const seen = { shell: typeof window.__SHELL__, origin: String(self.origin) };
  try {
    const response = await fetch("shell-ipc://localhost/probe_ping", { method: "POST",
      headers: { "Content-Type": "application/json", "Shell-Invoke-Key": ")" +
         key + R"(" }, body: "{}" });
    seen.status = response.status;
    seen.body = await response.text();
  } catch (error) {
    seen.error = String(error);
  }
  await fetch(")" +
         report_url + R"(", { method: "POST", mode: "no-cors",
    body: JSON.stringify({ name: "stand-in", value: seen }) });
})();)";
}

}  // namespace

int main() {
  const char* frontend = std::getenv("TOLVIN_TEST_FRONTEND_URL");
  std::string report_url = std::string(frontend ? frontend : "") + "report";
  shell::Builder builder;
  builder.invoke_handler(
      {{"probe_ping", shell::answer_with([](const shell::Invocation&) -> shell::Result<nlohmann::json> {
          std::printf("pinged\n");
          std::fflush(stdout);
          return nlohmann::json("pong");
        })}});
  builder.on_page_load([report_url](const shell::Window& window, const shell::PageLoadPayload& payload) {
    if (payload.event != shell::PageLoadEvent::finished) return;
    auto app = window.app_handle();
    if (app.state()) (void)window.eval(attempt_script(app.state()->bridge->invoke_key, report_url));
  });
  builder.setup(probe::open_probe_page);
  return probe::run_probe(std::move(builder));
}
