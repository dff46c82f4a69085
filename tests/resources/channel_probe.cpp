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

#include "app/app_state.hpp"
#include "bridge/channels.hpp"
#include "bridge/resources.hpp"
#include "lib/lib.hpp"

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

bool handle(shell::Invocation&& call) {
  const std::string& name = call.command();
  auto window = calling_window(call);
  if (!window) return call.reject("no window"), true;
  if (name == "probe_send" || name == "probe_hold") {
    auto channel = shell::detail::channel_argument(window, call, "channel");
    if (!channel) return call.reject(channel.error().text()), true;
    if (name == "probe_hold") {
      g_kept = *channel;
      return call.resolve(nullptr), true;
    }
    std::vector<size_t> sizes = call.args().value("sizes", std::vector<size_t>{});
    std::thread([channel = *channel, sizes] {
      for (size_t i = 0; i < sizes.size(); ++i) channel.send({{"n", i}, {"pad", std::string(sizes[i], 'x')}});
    }).join();
    return call.resolve(nullptr), true;
  }
  if (name == "probe_release") {
    std::thread([] { g_kept.send({{"stale", true}}); }).join();
    return call.resolve(nullptr), true;
  }
  if (name == "probe_make") {
    auto resource = std::make_shared<ProbeResource>();
    auto rid = window->resources.add(resource, 10);
    if (!rid) return call.reject(rid.error().text()), true;
    resource->rid = *rid;
    return call.resolve(*rid), true;
  }
  if (name == "probe_stored") return call.resolve(window->next_channel_data - 1), true;
  return false;
}

}  // namespace

int main() {
  auto context = tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current());
  shell::Builder builder;
  builder.invoke_handler(handle);
  builder.setup([](const shell::AppHandle& app) -> shell::Result<void> {
    auto window = app.get_webview_window("main");
    const char* page = std::getenv("PROBE_PAGE");
    if (!window || !page) return shell::fail("no window or no PROBE_PAGE");
    auto url = shell::Url::parse(page);
    if (!url) return std::unexpected(url.error());
    return window->navigate(*url);
  });
  auto result = std::move(builder).run(std::move(context));
  std::fprintf(stderr, "%s\n", result ? "ended" : result.error().text().c_str());
  return 1;
}
