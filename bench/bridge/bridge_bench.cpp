// Run inside a desktop: tests/support/with-desktop.sh build/bench/bridge/bridge_bench
//
// A page served from this process (libsoup, 127.0.0.1) times batches of calls: "ping" through the
// whole bridge (origin, key, permission check, routing, JSON answer) and a bare echo on a scheme
// of its own that skips all of it. Then native threads emit bursts of events, beside the same
// number of bare script evaluations from the main thread. Then the page creates and closes 10,000
// menu items (per call, beside a bare command), and times set_text on an item of a tray icon's
// menu until this process, acting as the StatusNotifier host, sees ItemsPropertiesUpdated. Figures
// go to standard output.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.hpp"
#include "lib/lib.hpp"
#include "shell/app.hpp"

namespace {

// Number of events in the native burst and of bare script evaluations. kPage spells the same count
// as the literal "50000" in two places, so a change here must be made there too, or the page never
// sees its last tick and the run stalls.
constexpr int kEvents = 50000;
// Number of create-and-close pairs the page times; kPage repeats it as the literal "10000". Each
// item is closed right after it is made, so the page holds only a couple of native objects at
// once, far under the configured per-page resource limit.
constexpr int kMenuItems = 10000;

// The page runs its stages as a chain: round trips, then the event burst, then eval_burst, then
// menuBench. The last listener call invokes eval_burst, the last tick starts menuBench, and the
// set-text report ends the process. timeBatches(…, 60, 20) sorts 60 batch means and takes the
// median at index 30 and the p95 at index 57.
const char* kPage =
    R"(<!doctype html><html><body><script>
const post = (name, value) => fetch('/result', {method: 'POST', body: JSON.stringify({name, value})});
async function timeBatches(call, batches, perBatch) {
  // performance.now() is coarse here: time batches, not single calls.
  const samples = [];
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < perBatch; i++) await call();
    samples.push((performance.now() - t0) / perBatch);
  }
  samples.sort((a, b) => a - b);
  return { median: samples[Math.floor(samples.length / 2)], p95: samples[Math.floor(samples.length * 0.95)] };
}
const echo = () => fetch('bench-echo://localhost/ping', { method: 'POST',
  headers: { 'Content-Type': 'application/json', 'Shell-Invoke-Key': 'x' }, body: '{}' }).then(r => r.text());
const ping = () => window.__SHELL__.invoke('ping', {});
let received = 0, t0 = 0;
window.__tick = () => { if (++received === 1) t0 = performance.now();
  if (received === )"
    "50000"
    R"() post('eval', performance.now() - t0).then(menuBench); };
async function menuBench() {
  const invoke = window.__SHELL__.invoke;
  const items = )"
    "10000"
    R"(;
  let t = performance.now();
  for (let i = 0; i < items; i++) await ping();
  const ping_ms = (performance.now() - t) / items;
  t = performance.now();
  for (let i = 0; i < items; i++) {
    const item = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'item ' + i } });
    await invoke('plugin:resources|close', { rid: item.rid });
  }
  const pair_ms = (performance.now() - t) / items;
  await post('menu-items', { ping: ping_ms, pair: pair_ms });
  // The host (this process) calls window.__seen when it sees the item's properties change.
  const item = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'start' } });
  const menu = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [item.rid] } });
  await invoke('plugin:tray|new', { options: { id: 'bench', menu: menu.rid } });
  const samples = [];
  for (let i = 0; i < 300; i++) {
    const seen = new Promise((resolve) => { window.__seen = resolve; });
    const start = performance.now();
    invoke('plugin:menu|set_text', { rid: item.rid, text: 'text ' + i });
    await seen;
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  await post('set-text', { median: samples[samples.length >> 1], p95: samples[Math.floor(samples.length * 0.95)] });
}
(async () => {
  for (let i = 0; i < 50; i++) { await echo(); await ping(); }  // warm up
  const bare = await timeBatches(echo, 60, 20);
  const bridge = await timeBatches(ping, 60, 20);
  await post('roundtrip', { bare, bridge });
  let count = 0, start = 0;
  await window.__SHELL__.event.listen('bench:tick', () => { if (++count === 1) start = performance.now();
    if (count === )"
    "50000"
    R"() { post('events', performance.now() - start).then(() => window.__SHELL__.invoke('eval_burst', {})); } });
  window.__SHELL__.invoke('emit_burst', {});
})();
</script></body></html>)";

// Set in the setup hook and read by the HTTP and D-Bus callbacks, which reach the application only
// through this global.
std::shared_ptr<shell::detail::AppState> g_app;
SoupServer* g_server = nullptr;

// Answers every bench-echo request with the four bytes "null" and does no parsing or checks, as
// the baseline for ping. The page's origin is the HTTP server, so this fetch is cross-origin with
// a custom header. The browser therefore first sends an OPTIONS preflight, answered 204, and both
// answers echo the Origin and allow the two request headers.
void on_echo(WebKitURISchemeRequest* request, gpointer) noexcept {
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GInputStream* stream = g_memory_input_stream_new_from_data("null", 4, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 4);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (origin) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
  soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type, Shell-Invoke-Key");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, method && std::string_view(method) == "OPTIONS" ? 204 : 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Serves the page for every path except /result, where the page posts {name, value} reports. Each
// report is printed as it arrives; set-text, the last one the page sends, ends the process.
void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) noexcept {
  if (std::string_view(path) == "/result") {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    auto data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    auto result = nlohmann::json::parse(std::string(data, size));
    g_bytes_unref(bytes);
    std::string name = result["name"];
    if (name == "roundtrip") {
      auto bare = result["value"]["bare"], bridge = result["value"]["bridge"];
      std::printf("round trip, bare scheme echo: median %.3f ms  p95 %.3f ms\n", bare["median"].get<double>(),
                  bare["p95"].get<double>());
      // Ratio of the bridge median to the bare median: 0.060 ms against 0.050 ms prints 1.20x.
      std::printf("round trip, bridge command:   median %.3f ms  p95 %.3f ms   ratio %.2fx (target within 1.2x)\n",
                  bridge["median"].get<double>(), bridge["p95"].get<double>(),
                  bridge["median"].get<double>() / bare["median"].get<double>());
    } else if (name == "events") {
      double ms = result["value"];
      // ms runs from the first to the last tick the page saw, so 50,000 events in 2,500 ms print
      // 20000 events/s.
      std::printf("events native->page: %d in %.1f ms = %.0f events/s (target at least 20,000)\n", kEvents, ms,
                  kEvents / ms * 1000);
    } else if (name == "eval") {
      double ms = result["value"];
      std::printf("bare script evaluations: %d in %.1f ms = %.0f per s\n", kEvents, ms, kEvents / ms * 1000);
    } else if (name == "menu-items") {
      double ping = result["value"]["ping"], pair = result["value"]["pair"];
      // pair covers two invocations, new and close, so pair / 2 is one call. With pair 0.4 ms and
      // ping 0.1 ms this prints 0.200 ms a call and ratio 2.00x.
      std::printf(
          "menu items created and closed: %d, %.3f ms a pair, %.3f ms a call; bare command %.3f ms "
          "(ratio %.2fx)\n",
          kMenuItems, pair, pair / 2, ping, pair / 2 / ping);
    } else if (name == "set-text") {
      std::printf(
          "set_text until the host sees ItemsPropertiesUpdated (and calls the page back): median %.3f ms  "
          "p95 %.3f ms\n",
          result["value"]["median"].get<double>(), result["value"]["p95"].get<double>());
      // Flushed here because exit does not return, so the flush after the chain never runs for
      // this report.
      std::fflush(stdout);
      shell::AppHandle(g_app).exit(0);
    }
    std::fflush(stdout);
    soup_server_message_set_status(msg, 204, nullptr);
    return;
  }
  // Any other path, including the front-end root the window loads, gets the page.
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage, std::strlen(kPage));
}

// The StatusNotifier host's part: the watcher name (so that tray icons use the bus) and the
// menus' property signals, each of which calls the page back.
void watcher_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) noexcept {
  // Every watcher call, RegisterStatusNotifierItem included, gets an empty reply. No item is
  // tracked; only the name and object have to exist.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void properties_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer) noexcept {
  // Runs for every ItemsPropertiesUpdated from any sender. The check on window.__seen covers
  // signals that arrive before the set_text loop installs it. The page replaces __seen before each
  // set_text, so the next signal resolves the sample being waited on.
  if (auto window = shell::AppHandle(g_app).get_webview_window("main"))
    (void)window->eval("window.__seen && window.__seen()");
}

// Makes this process act as the StatusNotifier watcher on the session bus. It exports the watcher
// interface, asks for the watcher's well-known name, and subscribes to menu property signals.
void become_host() {
  static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface></node>)";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable{watcher_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  // Subscribed with no sender or path filter, so property updates of any menu on the bus reach
  // properties_updated.
  g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, properties_updated, nullptr, nullptr);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  g_server = soup_server_new(nullptr, nullptr);
  // A handler with a null path receives every request to the server.
  soup_server_add_handler(g_server, nullptr, on_http, nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(g_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "cannot listen: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(g_server);
  // The first listening URI becomes the base of the front-end location.
  char* base = g_uri_to_string(static_cast<GUri*>(uris->data));

  // The product's context (its page scripts and window), pointed at this process's page.
  shell::AppContext context = tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current());
  // The shell allows one instance per identifier on the session bus. A separate identifier keeps
  // the bench from handing off to a running instance of the product and ending with status 0.
  context.config.identifier = "example.tolvin.bench";
  // Both locations point at the soup server, so the main window loads kPage whichever one the
  // shell uses.
  context.config.build.frontend_dist = *shell::Url::parse(base);
  context.config.build.dev_url = context.config.build.frontend_dist;

  shell::Builder builder;
  builder.invoke_handler({
      {"ping", [](shell::Invocation call) { call.resolve(nullptr); }},
      {"emit_burst",
       [](shell::Invocation call) {
         // Resolved before the burst so the page's invoke returns at once. The events come from a
         // detached thread, which emit_json allows from any thread, and each payload is the index
         // written as a JSON number.
         call.resolve(nullptr);
         auto app = *call.app();
         std::thread([app] {
           for (int i = 0; i < kEvents; ++i) (void)app.emit_json("bench:tick", std::to_string(i));
         }).detach();
       }},
      {"eval_burst",
       [](shell::Invocation call) {
         // Runs on the main thread, so the 50,000 evals are issued back to back. Each one calls
         // window.__tick, and the 50,000th starts the menu stage.
         call.resolve(nullptr);
         auto window = call.window();
         for (int i = 0; i < kEvents; ++i) (void)window->eval("window.__tick(" + std::to_string(i) + ")");
       }},
  });
  builder.setup([](const shell::AppHandle& app) -> shell::Result<void> {
    g_app = app.state();
    webkit_web_context_register_uri_scheme(g_app->web_context.get(), "bench-echo", on_echo, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(g_app->web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench-echo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench-echo");
    become_host();
    return {};
  });
  // run answers only if building fails; a full run ends inside on_http through AppHandle::exit.
  // Reaching the next line is therefore a failure, and the status is 1.
  auto result = std::move(builder).run(std::move(context));
  std::fprintf(stderr, "%s\n", result ? "ended" : result.error().text().c_str());
  return 1;
}
