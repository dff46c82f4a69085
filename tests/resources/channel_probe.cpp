// A shell application for the channel tests: the test context (front-end location on the test's
// loopback server) plus a few commands of its own that send to a page's channel the way a menu
// item or a tray icon would, from another thread. The window opens PROBE_PAGE.
//
//   probe_send {channel, sizes: [n, ...]}   sends message i = {"n": i, "pad": n 'x'} from a thread
//   probe_hold {channel}                    keeps the channel for probe_release
//   probe_release {}                        sends {"stale": true} to the kept channel
//   probe_make {}                           puts a resource into the page's table; answers its rid
//   probe_stored {}                         how many messages went the fetch way so far
// A probe resource prints "dropped <rid>" on standard output when the shell lets it go.
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <thread>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "lib/lib.hpp"
#include "probe_client.hpp"

namespace {

using shell::detail::Channel;

struct ProbeResource : shell::detail::PageResource {
  static constexpr std::string_view kKind = "probe";
  shell::detail::Rid rid = 0;
  ~ProbeResource() override {
    std::printf("dropped %llu\n", static_cast<unsigned long long>(rid));
    std::fflush(stdout);
  }
  std::string_view kind() const noexcept override { return kKind; }
};

Channel g_kept;

std::shared_ptr<shell::detail::WindowState> calling_window(const shell::Invocation& call) {
  auto app = call.app();
  return app ? shell::detail::find_window(*app->state(), call.webview_label()) : nullptr;
}

using Json = nlohmann::json;
using shell::Invocation;
using shell::Result;

// The probe commands act on the calling page's window.
template <class F>
shell::Command on_page(F body) {
  return shell::answer_with([body](const Invocation& call) -> Result<Json> {
    auto window = calling_window(call);
    if (!window) return shell::fail("no window");
    return body(window, call);
  });
}

using Window = std::shared_ptr<shell::detail::WindowState>;

const shell::CommandTable& probe_commands() {
  static const shell::CommandTable table = {
      {"probe_send", on_page([](const Window& window, const Invocation& call) -> Result<Json> {
         auto channel = shell::detail::channel_argument(window, call, "channel");
         if (!channel) return std::unexpected(channel.error());
         std::vector<size_t> sizes = call.args().value("sizes", std::vector<size_t>{});
         std::thread([channel = *channel, sizes] {
           for (size_t i = 0; i < sizes.size(); ++i) channel.send({{"n", i}, {"pad", std::string(sizes[i], 'x')}});
         }).join();
         return nullptr;
       })},
      {"probe_hold", on_page([](const Window& window, const Invocation& call) -> Result<Json> {
         auto channel = shell::detail::channel_argument(window, call, "channel");
         if (!channel) return std::unexpected(channel.error());
         g_kept = *channel;
         return nullptr;
       })},
      {"probe_release", on_page([](const Window&, const Invocation&) -> Result<Json> {
         std::thread([] { g_kept.send({{"stale", true}}); }).join();
         return nullptr;
       })},
      {"probe_make", on_page([](const Window& window, const Invocation&) -> Result<Json> {
         auto resource = std::make_shared<ProbeResource>();
         auto rid = window->page->resources.add(resource, 10);
         if (!rid) return std::unexpected(rid.error());
         resource->rid = *rid;
         return *rid;
       })},
      {"probe_stored", on_page([](const Window& window, const Invocation&) -> Result<Json> {
         return window->page->next_channel_data - 1;
       })},
  };
  return table;
}

}  // namespace

int main() {
  shell::Builder builder;
  builder.invoke_handler(probe_commands());
  builder.setup(probe::open_probe_page);
  return probe::run_probe(std::move(builder));
}
