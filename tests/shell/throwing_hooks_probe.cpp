// A shell application whose hooks throw: the page-load hook at every load, two window-event
// hooks at every event (the first keeps the window on a close request, then throws), and one
// command of its own, probe_throw. Each prints a line on standard output before it throws.
// probe_ping answers "pong", so that the test can see the application still answer. The window
// opens PROBE_PAGE.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "probe_client.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kind_name(shell::WindowEvent::Kind kind) {
  using Kind = shell::WindowEvent::Kind;
  switch (kind) {
    case Kind::close_requested: return "close requested";
    case Kind::destroyed: return "destroyed";
    case Kind::focused: return "focused";
    case Kind::unfocused: return "unfocused";
    case Kind::resized: return "resized";
    case Kind::moved: return "moved";
  }
  return "?";
}

}  // namespace

int main() {
  shell::Builder builder;
  builder.invoke_handler({
      {"probe_ping", shell::answer_with([](const shell::Invocation&) -> shell::Result<nlohmann::json> {
         return nlohmann::json("pong");
       })},
      {"probe_throw",
       [](shell::Invocation) {
         say("command throws");
         throw std::runtime_error("a command that throws");
       }},
  });
  builder.on_page_load([](const shell::Window&, const shell::PageLoadPayload& payload) {
    say(std::string("page load hook throws: ") +
        (payload.event == shell::PageLoadEvent::started ? "started" : "finished"));
    throw std::runtime_error("a page-load hook that throws");
  });
  builder.on_window_event([](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::close_requested) event.prevent_close();
    say(std::string("window event hook throws: ") + kind_name(event.kind));
    throw std::runtime_error("a window-event hook that throws");
  });
  builder.on_window_event([](const shell::Window&, shell::WindowEvent& event) {
    say(std::string("second window event hook: ") + kind_name(event.kind));
  });
  builder.setup(probe::open_probe_page);
  return probe::run_probe(std::move(builder));
}
