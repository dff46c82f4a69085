// The tray icon against real desktop components: a StatusNotifierWatcher/host written in Python
// on a private session bus, and, without a watcher, the XEmbed icon inside trayer on Xvfb, clicked
// with xdotool.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/gobj.hpp"
#include "menu/menu.hpp"
#include "shell/menu.hpp"
#include "shell/tray.hpp"
#include "support/glib_loop.hpp"
#include "tray/tray.hpp"

using json = nlohmann::json;

namespace {

using namespace std::chrono_literals;
using testsupport::pump_until;
using testsupport::settle;

// A list of widgets that GTK hands over: the list is ours, the widgets are not.
using WidgetList = shell::c_ptr<GList, g_list_free>;

// ---- the bus ----

bool name_has_owner(const std::string& name) {
  // Uses the shared session connection with a blocking call to the bus daemon.
  shell::gobj_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  shell::variant_ptr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  gboolean owned = FALSE;
  // Any call error, such as no bus or no reply, leaves `reply` empty, and the name counts as
  // unowned.
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// The Python watcher and host of sni_host.py.
class Host {
 public:
  Host() {
    const char* argv[] = {"/usr/bin/python3", TRAY_TEST_DIR "/sni_host.py", nullptr};
    shell::gerror_ptr error;
    // Commands go to the script's stdin as JSON lines, and its messages come back on stdout as
    // JSON lines. If spawning fails, child_ stays null, so ready() is false and the destructor
    // does nothing.
    child_ = shell::gobj_ptr<GSubprocess>(g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), error.out()));
    if (!child_) {
      ADD_FAILURE() << error->message;
      return;
    }
    cancellable_ = shell::gobj_ptr<GCancellable>(g_cancellable_new());
    lines_ = shell::gobj_ptr<GDataInputStream>(g_data_input_stream_new(g_subprocess_get_stdout_pipe(child_.get())));
    // Reads are asynchronous and make progress only while the main loop is pumped. wait_for pumps
    // it.
    read_next();
    // The "ready" message is taken off the queue here, so later wait_for calls never see it.
    ready_ = !wait_for([](const json& m) { return m.value("event", "") == "ready"; }).is_null();
  }

  ~Host() {
    if (!child_) return;
    // Cancelling first makes the pending read end with G_IO_ERROR_CANCELLED. line_read returns on
    // that error before touching `this`, which is about to be destroyed.
    g_cancellable_cancel(cancellable_.get());
    // Closing stdin is the only signal sent to the script. wait_pumping kills it if it has not
    // ended within 30 s.
    g_output_stream_close(g_subprocess_get_stdin_pipe(child_.get()), nullptr, nullptr);
    testsupport::wait_pumping(child_.get());
    // The watcher's name must be gone before the next test looks for one.
    pump_until([] { return !watcher_present(); });
  }

  bool ready() const { return ready_; }

  static bool watcher_present() { return name_has_owner("org.kde.StatusNotifierWatcher"); }

  // The first message (taken off the queue) that `match` accepts, or null after `timeout`.
  json wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = 5s) {
    json found;
    pump_until(
        [&] {
          // The whole queue is searched and only the match is removed. Messages that arrived
          // earlier but were not wanted stay for later calls.
          for (auto it = messages_.begin(); it != messages_.end(); ++it)
            if (match(*it)) {
              found = *it;
              messages_.erase(it);
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }

  json registered() {
    return wait_for([](const json& m) { return m.value("event", "") == "registered"; });
  }

  // Calls `method` on the last registered item: {"ok": ..., "value" or "error": ...}.
  json call(const std::string& target, const std::string& method, const std::string& args = "") {
    // `args` is GVariant text for the method's parameters, for example "(10, 20)" for Activate.
    json command{{"cmd", "call"}, {"target", target}, {"method", method}, {"args", args}};
    std::string line = command.dump() + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(child_.get()), line.data(), line.size(), nullptr, nullptr,
                              nullptr);
    json reply = wait_for([](const json& m) { return m.value("reply", "") == "call"; });
    // A missing reply is shaped like a failed one, so callers check "ok" the same way in both
    // cases.
    if (reply.is_null()) return json{{"ok", false}, {"error", "no answer from the host"}};
    return reply;
  }

 private:
  void read_next() {
    // `this` is the user data, and the read is cancelled in the destructor.
    g_data_input_stream_read_line_async(lines_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), &Host::line_read, this);
  }

  static void line_read(GObject* source, GAsyncResult* result, gpointer self) {
    shell::gerror_ptr error;
    shell::gchar_ptr line(
        g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, nullptr, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A null line without a cancellation means end of output or another error. Reading stops then,
    // because read_next is not called again.
    if (!line) return;
    auto* host = static_cast<Host*>(self);
    // Passing false for exceptions means a line that is not JSON gives a discarded value instead
    // of throwing inside a GLib callback.
    host->messages_.push_back(json::parse(line.get(), nullptr, false));
    host->read_next();
  }

  shell::gobj_ptr<GSubprocess> child_;
  shell::gobj_ptr<GDataInputStream> lines_;
  shell::gobj_ptr<GCancellable> cancellable_;
  std::deque<json> messages_;
  bool ready_ = false;
};

// ---- the icon under test ----

constexpr uint32_t side = 32;

// Every pixel differs, and every channel differs within a pixel, so that a swap shows.
std::vector<uint8_t> test_pixels() {
  // The values stay within a byte for 32×32. For example, pixel (x=1, y=2) is R 8, G 17, B 103, A
  // 252.
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      rgba.push_back(static_cast<uint8_t>(x * 8));        // R
      rgba.push_back(static_cast<uint8_t>(y * 8 + 1));    // G
      rgba.push_back(static_cast<uint8_t>(x + y + 100));  // B
      rgba.push_back(static_cast<uint8_t>(255 - x - y));  // A
    }
  return rgba;
}

// What the icon's handlers received, in the order they were called.
struct Recorded {
  std::vector<shell::TrayIconEvent> tray;
  std::vector<std::string> menu;
  std::vector<bool> shown;
};

// True only for a click event with this button and state. Other kinds of events never match.
bool same(const shell::TrayIconEvent& e, shell::MouseButton button, shell::MouseButtonState state) {
  return e.kind == shell::TrayIconEvent::Kind::click && e.button == button && e.state == state;
}

std::vector<shell::MenuItem> items(std::vector<std::tuple<const char*, const char*, bool>> specs) {
  std::vector<shell::MenuItem> out;
  // Each spec is (id, text, enabled). The item is taken straight out of the result of create.
  for (auto [id, text, enabled] : specs) out.push_back(*shell::MenuItem::create({}, id, text, enabled, std::nullopt));
  return out;
}

struct TrayUnderTest {
  std::vector<uint8_t> pixels = test_pixels();
  Recorded seen;
  std::optional<shell::TrayIcon> icon;

  // The handlers capture `this`, so a TrayUnderTest must stay at its address while its icon lives.
  // The fixtures hold it as a member for that reason.
  shell::Result<shell::TrayIcon> build(bool menu_on_left_click = false,
                                       std::vector<std::tuple<const char*, const char*, bool>> menu_items = {
                                           {"toggle", "Toggle Window", true}, {"quit", "Quit Tolvin", true}}) {
    auto menu = shell::Menu::with_items({}, items(std::move(menu_items)));
    if (!menu) return std::unexpected(menu.error());
    auto built =
        shell::TrayIconBuilder()
            .icon(shell::Image{pixels, side, side})
            .menu(*menu)
            .show_menu_on_left_click(menu_on_left_click)
            .on_tray_icon_event(
                [this](const shell::TrayIcon&, const shell::TrayIconEvent& e) { seen.tray.push_back(e); })
            .on_menu_event([this](const shell::AppHandle&, const shell::MenuEvent& e) { seen.menu.push_back(e.id); })
            .on_shown_changed([this](const shell::TrayIcon& icon, bool shown) {
              // This checks that shown() already reports the new value when the handler runs.
              EXPECT_EQ(icon.shown(), shown);
              seen.shown.push_back(shown);
            })
            .build(shell::AppHandle{});
    // Keeping a copy in `icon` keeps the icon alive until the struct goes or `icon` is reset.
    if (built) icon = *built;
    return built;
  }
};

// ---- StatusNotifierItem ----

class StatusNotifier : public testing::Test {
 protected:
  void SetUp() override {
    // The watcher must be running before the icon is built, so that the icon registers with it.
    host_.emplace();
    ASSERT_TRUE(host_->ready());
    auto built = tray_.build();
    ASSERT_TRUE(built) << built.error().message;
    // The registration message is consumed here. Tests that build more icons wait for the next
    // one.
    registration_ = host_->registered();
    ASSERT_FALSE(registration_.is_null()) << "the item never registered";
  }
  void TearDown() override {
    // The icon goes first. The host goes next, and its destructor waits until the watcher's name
    // is off the bus before the next test starts.
    tray_.icon.reset();
    host_.reset();
  }

  // By default, from the root (id 0), all depths (-1), all properties. The reply value is
  // [revision, layout], and each layout node is [id, properties, children].
  json layout(const std::string& args = "(0, -1, @as [])") {
    json reply = host_->call("menu", "GetLayout", args);
    EXPECT_TRUE(reply["ok"]) << reply.dump();
    return reply["value"];
  }

  std::optional<Host> host_;
  TrayUnderTest tray_;
  json registration_;
};

TEST_F(StatusNotifier, RegistersWithItsPropertiesAndPixmap) {
  std::string service = registration_["service"];
  // The service name must start with the item prefix, then this process's pid, then a dash.
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-")) << service;

  json reply = host_->call("item-props", "GetAll", "('org.kde.StatusNotifierItem',)");
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  json props = reply["value"][0];
  EXPECT_EQ(props["Category"], "ApplicationStatus");
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["Id"], tray_.icon->id());
  EXPECT_FALSE(tray_.icon->id().empty());
  EXPECT_EQ(props["ItemIsMenu"], false);
  EXPECT_EQ(props["Menu"], "/MenuBar");

  ASSERT_EQ(props["IconPixmap"].size(), 1u);
  json pixmap = props["IconPixmap"][0];
  EXPECT_EQ(pixmap[0], side);
  EXPECT_EQ(pixmap[1], side);
  // The pixmap is (width, height, bytes) with bytes in ARGB order. Pixel (1,2), RGBA 8,17,103,252,
  // must arrive as 252,8,17,103.
  std::vector<int> argb = pixmap[2];
  ASSERT_EQ(argb.size(), side * side * 4);
  std::vector<int> expected;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      expected.push_back(static_cast<uint8_t>(255 - x - y));  // A
      expected.push_back(static_cast<uint8_t>(x * 8));        // R
      expected.push_back(static_cast<uint8_t>(y * 8 + 1));    // G
      expected.push_back(static_cast<uint8_t>(x + y + 100));  // B
    }
  EXPECT_EQ(argb, expected);

  json menu_props = host_->call("menu-props", "GetAll", "('com.canonical.dbusmenu',)");
  ASSERT_TRUE(menu_props["ok"]) << menu_props.dump();
  EXPECT_EQ(menu_props["value"][0]["Version"], 3);
  EXPECT_EQ(menu_props["value"][0]["Status"], "normal");
}

TEST_F(StatusNotifier, MenuLayoutListsTheItemsInOrder) {
  json value = layout();
  json root = value[1];
  EXPECT_EQ(root[0], 0);
  EXPECT_EQ(root[1]["children-display"], "submenu");
  // root[2] holds the children, which must be the two items built by TrayUnderTest, in order.
  ASSERT_EQ(root[2].size(), 2u);
  EXPECT_EQ(root[2][0][1]["label"], "Toggle Window");
  EXPECT_EQ(root[2][1][1]["label"], "Quit Tolvin");
  EXPECT_EQ(root[2][0][1]["enabled"], true);
  // The two items must carry distinct ids.
  EXPECT_NE(root[2][0][0], root[2][1][0]);

  // Depth 0: the root alone. A property filter keeps only what was asked for.
  EXPECT_TRUE(layout("(0, 0, @as [])")[1][2].empty());
  // [1][2][1][1] is the properties of the root's second child.
  json filtered = layout("(0, -1, ['label'])")[1][2][1][1];
  EXPECT_EQ(filtered, (json{{"label", "Quit Tolvin"}}));

  // A single item's layout and its properties by group.
  int quit_id = root[2][1][0];
  EXPECT_EQ(layout("(" + std::to_string(quit_id) + ", -1, @as [])")[1][1]["label"], "Quit Tolvin");
  // The group asks for a real id and for 77, which is not in the menu. Only the known item comes
  // back.
  json group = host_->call("menu", "GetGroupProperties", "([" + std::to_string(quit_id) + ", 77], ['label'])");
  ASSERT_TRUE(group["ok"]) << group.dump();
  ASSERT_EQ(group["value"][0].size(), 1u);
  EXPECT_EQ(group["value"][0][0][1]["label"], "Quit Tolvin");
}

TEST_F(StatusNotifier, ClickedItemsReachTheMenuHandlerWithTheirIds) {
  json children = layout()[1][2];
  // The ids are read from the layout rather than assumed, since the item assigns them.
  std::string toggle = std::to_string(int(children[0][0]));
  std::string quit = std::to_string(int(children[1][0]));

  EXPECT_TRUE(host_->call("menu", "Event", "(" + quit + ", 'clicked', <''>, uint32 0)")["ok"]);
  // Waiting after each click makes the order in seen.menu meaningful.
  EXPECT_TRUE(pump_until([&] { return tray_.seen.menu.size() == 1; }));
  EXPECT_TRUE(host_->call("menu", "Event", "(" + toggle + ", 'clicked', <0>, uint32 5)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return tray_.seen.menu.size() == 2; }));
  // Other events on items are not clicks.
  EXPECT_TRUE(host_->call("menu", "Event", "(" + toggle + ", 'hovered', <''>, uint32 0)")["ok"]);
  EXPECT_TRUE(host_->call("menu", "Event", "(0, 'opened', <''>, uint32 0)")["ok"]);
  // A group: the unknown id comes back as an error, the known one is clicked.
  json group = host_->call("menu", "EventGroup",
                           "([(" + toggle + ", 'clicked', <''>, uint32 0), (99, 'clicked', <''>, uint32 0)],)");
  ASSERT_TRUE(group["ok"]) << group.dump();
  // EventGroup replies with the ids it could not find, here only 99.
  EXPECT_EQ(group["value"][0], (json{99}));
  // Settling lets any late handler calls from the hovered or opened events arrive before the
  // comparison.
  settle();
  EXPECT_EQ(tray_.seen.menu, (std::vector<std::string>{"quit", "toggle", "toggle"}));
  EXPECT_TRUE(tray_.seen.tray.empty());
}

TEST_F(StatusNotifier, HostActivationsBecomeClicks) {
  struct Case {
    const char* method;
    shell::MouseButton button;
  };
  // Each host method maps to one button, and each produces exactly one click in the up state.
  for (auto [method, button] :
       {Case{"Activate", shell::MouseButton::left}, Case{"SecondaryActivate", shell::MouseButton::middle},
        Case{"ContextMenu", shell::MouseButton::right}}) {
    SCOPED_TRACE(method);
    tray_.seen.tray.clear();
    EXPECT_TRUE(host_->call("item", method, "(10, 20)")["ok"]);
    EXPECT_TRUE(pump_until([&] { return !tray_.seen.tray.empty(); }));
    settle();
    ASSERT_EQ(tray_.seen.tray.size(), 1u);
    EXPECT_TRUE(same(tray_.seen.tray[0], button, shell::MouseButtonState::up));
  }
  // Scroll is accepted, but no menu event may come from it.
  EXPECT_TRUE(host_->call("item", "Scroll", "(3, 'vertical')")["ok"]);
  EXPECT_TRUE(tray_.seen.menu.empty());
}

TEST_F(StatusNotifier, MalformedCallsAreRefusedAndTheItemKeepsWorking) {
  // Wrong signatures, unknown ids (42, -5), unknown properties and unsupported methods must each
  // get an error reply.
  for (auto [target, method, args] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"menu", "Event", "('clicked', 1)"},
           {"menu", "Event", "(42, 'clicked', <''>, uint32 0)"},
           {"menu", "GetLayout", "(42, -1, @as [])"},
           {"menu", "GetProperty", "(1, 'no-such-property')"},
           {"menu", "AboutToShow", "(-5,)"},
           {"menu", "Shutdown", ""},
           {"item", "Activate", "('x', 'y')"},
           {"item-props", "Get", "('org.kde.StatusNotifierItem', 'NoSuchProperty')"},
       }) {
    json reply = host_->call(target, method, args);
    EXPECT_FALSE(reply["ok"]) << method << " " << args << " answered " << reply.dump();
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
  }
  // Settling makes sure none of the refused calls reached a handler late.
  settle();
  EXPECT_TRUE(tray_.seen.tray.empty());
  EXPECT_TRUE(tray_.seen.menu.empty());

  // After the refusals, valid calls still work, including a click that reaches the tray handler.
  json about = host_->call("menu", "AboutToShow", "(0,)");
  EXPECT_TRUE(about["ok"]);
  EXPECT_TRUE(host_->call("item", "Activate", "(0, 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return tray_.seen.tray.size() == 1; }));
}

TEST_F(StatusNotifier, RegistersAgainWhenTheWatcherRestarts) {
  std::string service = registration_["service"];
  // The old host's destructor waits until the watcher's name is gone, so the new host starts a
  // fresh watcher.
  host_.reset();
  host_.emplace();
  ASSERT_TRUE(host_->ready());
  json again = host_->registered();
  ASSERT_FALSE(again.is_null()) << "no registration with the new watcher";
  // The item registers again under the same service name.
  EXPECT_EQ(again["service"], service);
  // And the new host can use it.
  EXPECT_TRUE(host_->call("item", "Activate", "(0, 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return tray_.seen.tray.size() == 1; }));
}

TEST_F(StatusNotifier, ShownFromTheWatchersReplyUntilTheWatcherGoes) {
  // shown becomes true only once the watcher has answered the registration.
  EXPECT_TRUE(pump_until([&] { return tray_.icon->shown(); })) << "the watcher's reply never marked the icon shown";
  host_.reset();
  EXPECT_TRUE(pump_until([&] { return !tray_.icon->shown(); })) << "the icon counts as shown without a watcher";
  host_.emplace();
  ASSERT_TRUE(host_->ready());
  ASSERT_FALSE(host_->registered().is_null());
  EXPECT_TRUE(pump_until([&] { return tray_.icon->shown(); }));
  // Exactly three changes: shown by the first watcher, lost when it went, shown again by the
  // second.
  EXPECT_EQ(tray_.seen.shown, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusNotifier, AnApplicationCountsAsShowingATrayWhileOneOfItsIconsIsShown) {
  // Each AppHandle has its own state. Only `app` gets an icon, so `other` must never count as
  // showing one.
  auto state = std::make_shared<shell::detail::AppState>();
  shell::AppHandle app(state), other(std::make_shared<shell::detail::AppState>());
  EXPECT_FALSE(shell::tray_icon_shown(app));
  auto built = shell::TrayIconBuilder().build(app);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_FALSE(host_->registered().is_null());
  EXPECT_TRUE(pump_until([&] { return shell::tray_icon_shown(app); }));
  EXPECT_FALSE(shell::tray_icon_shown(other)) << "another application's icon counted";
  host_.reset();
  EXPECT_TRUE(pump_until([&] { return !shell::tray_icon_shown(app); }));
  // Releases what the application state keeps alive for this test, including the icon.
  state->kept_alive.clear();
}

TEST_F(StatusNotifier, DroppingTheIconGivesUpItsName) {
  std::string service = registration_["service"];
  EXPECT_TRUE(name_has_owner(service));
  // `icon` holds the only handle, so resetting it drops the item and its bus name.
  tray_.icon.reset();
  EXPECT_TRUE(pump_until([&] { return !name_has_owner(service); }));
}

TEST_F(StatusNotifier, UnderscoresAndDisabledItems) {
  TrayUnderTest other;
  // A second icon registers with the same host. Labels are checked on it because the host talks to
  // the newest item.
  ASSERT_TRUE(other.build(false, {{"save", "Save_As", false}, {"x", "X", true}}));
  json service = host_->registered();
  ASSERT_FALSE(service.is_null());
  json children = layout()[1][2];  // the host now talks to the newest item
  // The label's underscore arrives doubled, because a single underscore marks a mnemonic in
  // dbusmenu labels.
  EXPECT_EQ(children[0][1]["label"], "Save__As");
  EXPECT_EQ(children[0][1]["enabled"], false);
  EXPECT_TRUE(
      host_->call("menu", "Event", "(" + std::to_string(int(children[0][0])) + ", 'clicked', <''>, uint32 0)")["ok"]);
  // A click on the disabled item reaches neither icon's handler.
  settle();
  EXPECT_TRUE(other.seen.menu.empty());
  EXPECT_TRUE(tray_.seen.menu.empty());
}

// A child process whose "quit" handler ends the process at once: through the application's exit
// ("app"), or, for an icon built without an application, with _exit straight away.
int quit_helper(bool with_app) {
  // A default AppHandle has no state, which is the "quit" mode.
  shell::AppHandle app;
  if (with_app) app = shell::AppHandle(std::make_shared<shell::detail::AppState>());
  auto menu = shell::Menu::with_items({}, items({{"toggle", "Toggle Window", true}, {"quit", "Quit Tolvin", true}}));
  auto tray = shell::TrayIconBuilder()
                  .menu(*menu)
                  .on_menu_event([](const shell::AppHandle& app, const shell::MenuEvent& e) {
                    if (e.id != "quit") return;
                    // If app.exit returns, _exit(0) ends the process in both modes without running
                    // destructors or atexit handlers.
                    if (app.state()) app.exit(0);
                    _exit(0);
                  })
                  .build(app);
  if (!tray) {
    std::fprintf(stderr, "%s\n", tray.error().message.c_str());
    return 3;
  }
  // The loop is never quit, so 4 is returned only if the loop stops some other way.
  shell::c_ptr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_main_loop_run(loop.get());
  return 4;
}

TEST_F(StatusNotifier, QuitReplyReachesTheHostBeforeTheProcessEnds) {
  for (int round = 0; round < 6; ++round) {
    // Even rounds use "quit-app" and odd rounds use "quit", three times each.
    const char* mode = round % 2 ? "quit" : "quit-app";
    SCOPED_TRACE(mode);
    shell::gerror_ptr error;
    shell::gobj_ptr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    g_subprocess_launcher_setenv(launcher.get(), "TRAY_TEST_HELPER", mode, TRUE);
    // /proc/self/exe runs this same test binary again. main sees TRAY_TEST_HELPER and runs the
    // helper instead of the tests.
    const char* argv[] = {"/proc/self/exe", nullptr};
    shell::gobj_ptr<GSubprocess> child(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
    ASSERT_TRUE(child) << error->message;
    // The child's icon registers with this host, so the layout and the click below go to the
    // child's item.
    ASSERT_FALSE(host_->registered().is_null());
    json children = layout()[1][2];
    json reply =
        host_->call("menu", "Event", "(" + std::to_string(int(children[1][0])) + ", 'clicked', <''>, uint32 0)");
    EXPECT_TRUE(reply["ok"]) << reply.dump();
    // An "ok" reply followed by exit status 0 shows that the reply left before the process ended.
    EXPECT_TRUE(testsupport::wait_pumping(child.get()));
    EXPECT_TRUE(g_subprocess_get_if_exited(child.get()));
    EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0);
  }
}

TEST_F(StatusNotifier, InAnApplicationMenuEventsGoToEveryApplicationHandler) {
  auto state = std::make_shared<shell::detail::AppState>();
  shell::AppHandle app(state);
  std::vector<std::pair<std::string, std::string>> seen;  // (handler, id)
  // An application-wide handler, registered before the menu and the icon.
  shell::detail::add_menu_event_handler(app, [&](const shell::AppHandle& h, const shell::MenuEvent& e) {
    EXPECT_EQ(h.state(), state);
    seen.emplace_back("application", e.id);
  });
  auto menu = shell::Menu::with_items(app, items({{"toggle", "Toggle Window", true}, {"quit", "Quit Tolvin", true}}));
  ASSERT_TRUE(menu);
  std::vector<shell::TrayIconEvent> clicks;
  {
    auto tray = shell::TrayIconBuilder()
                    .menu(*menu)
                    .show_menu_on_left_click(false)
                    .on_menu_event([&](const shell::AppHandle& h, const shell::MenuEvent& e) {
                      EXPECT_EQ(h.state(), state);
                      seen.emplace_back("tray", e.id);
                    })
                    .on_tray_icon_event([&](const shell::TrayIcon& icon, const shell::TrayIconEvent& e) {
                      EXPECT_EQ(icon.app_handle().state(), state);
                      clicks.push_back(e);
                    })
                    .build(app);
    ASSERT_TRUE(tray) << tray.error().message;
    registration_ = host_->registered();
    ASSERT_FALSE(registration_.is_null());
  }
  std::string service = registration_["service"];
  // The handle is gone; the application keeps the icon.
  json children = layout()[1][2];
  EXPECT_TRUE(
      host_->call("menu", "Event", "(" + std::to_string(int(children[1][0])) + ", 'clicked', <''>, uint32 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return seen.size() == 2; }));
  // The application handler runs first, then the tray's, both with the clicked item's id "quit".
  EXPECT_EQ(seen, (decltype(seen){{"application", "quit"}, {"tray", "quit"}}));

  // The application's own dispatch reaches the tray's handler too, with the id exactly as sent.
  seen.clear();
  // "Quit" is not an item id. Both handlers must still get it unchanged.
  shell::detail::dispatch_menu_event(app, {"Quit"});
  EXPECT_EQ(seen, (decltype(seen){{"application", "Quit"}, {"tray", "Quit"}}));

  EXPECT_TRUE(host_->call("item", "Activate", "(0, 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return clicks.size() == 1; }));
  EXPECT_TRUE(same(clicks[0], shell::MouseButton::left, shell::MouseButtonState::up));
  EXPECT_TRUE(tray_.seen.menu.empty());

  // The application registered a flush for its exit, and it keeps the icon until its end.
  EXPECT_FALSE(state->exit_hooks.empty());
  EXPECT_TRUE(name_has_owner(service));
  // Releasing what the state keeps lets the icon go, and with it the bus name.
  state->kept_alive.clear();
  EXPECT_TRUE(pump_until([&] { return !name_has_owner(service); }));
}

// ---- XEmbed ----

class XEmbed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One trayer serves the whole suite. It reserves a 32-pixel-high strip at the top right of the
    // screen.
    const char* argv[] = {"trayer",   "--edge", "top",           "--align", "right",    "--widthtype", "request",
                          "--height", "32",     "--SetDockType", "true",    "--expand", "true",        nullptr};
    // A failure to start leaves trayer_ null and is reported by every test's SetUp rather than
    // here.
    trayer_ = shell::gobj_ptr<GSubprocess>(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr));
  }
  static void TearDownTestSuite() {
    if (trayer_) {
      g_subprocess_force_exit(trayer_.get());
      trayer_ = {};
    }
  }

  void SetUp() override {
    ASSERT_TRUE(gdk_display_get_default()) << "needs an X display";
    ASSERT_TRUE(trayer_) << "trayer did not start";
    // With a watcher on the bus the icon would register as an item instead of embedding in trayer.
    ASSERT_FALSE(Host::watcher_present());
    Display* display = gdk_x11_get_default_xdisplay();
    // The tray must own the system tray selection of screen 0 before an icon can be embedded.
    Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(pump_until([&] { return XGetSelectionOwner(display, selection) != 0; }))
        << "trayer never became the system tray";
  }

  void TearDown() override {
    tray_.icon.reset();
    // Settling lets the unmap and destroy events of the dropped icon be handled before the next
    // test.
    settle();
  }

  // The icon's window once the tray has embedded it.
  struct Plug {
    unsigned long xid = 0;
    int width = 0, height = 0;
  };
  static std::optional<Plug> icon_plug() {
    std::optional<Plug> plug;
    pump_until([&] {
      WidgetList windows(gtk_window_list_toplevels());
      for (GList* w = windows.get(); w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        // Only plugs that are mapped and at least 4×4 count, so that an icon not yet sized by the
        // tray is skipped. If several match, the last one found wins.
        if (!GTK_IS_PLUG(widget) || !gtk_widget_get_mapped(widget)) continue;
        int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
        if (width < 4 || height < 4) continue;
        plug = Plug{GDK_WINDOW_XID(gtk_widget_get_window(widget)), width, height};
      }
      // Polls for up to 30 s.
      return plug.has_value();
    });
    return plug;
  }

  // Points at the middle of the icon where it is at this moment (the tray may still be moving
  // it), then presses, releases or clicks `button` there.
  static void on_icon(const Plug& plug, const char* action, const char* button) {
    // The coordinates are relative to the plug's window. A 32×32 plug is pressed at (16, 16).
    std::string xid = std::to_string(plug.xid), x = std::to_string(plug.width / 2), y = std::to_string(plug.height / 2);
    // run_pumping keeps this process's loop dispatching while xdotool runs, so the X events it
    // causes are handled.
    testsupport::run_pumping({"xdotool", "mousemove", "--window", xid.c_str(), x.c_str(), y.c_str(), action, button});
  }

  // The labels of the menu that is showing, if one is.
  static std::vector<std::string> open_menu(std::vector<std::pair<int, int>>* centres = nullptr) {
    std::vector<std::string> labels;
    WidgetList windows(gtk_window_list_toplevels());
    for (GList* w = windows.get(); w; w = w->next) {
      // A popup menu shows as a toplevel window whose child is a GtkMenu. Other toplevels are
      // skipped.
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
      WidgetList entries(gtk_container_get_children(GTK_CONTAINER(child)));
      for (GList* e = entries.get(); e; e = e->next) {
        GtkWidget* entry = GTK_WIDGET(e->data);
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(entry)));
        if (centres) {
          GtkAllocation a;
          gtk_widget_get_allocation(entry, &a);
          int x = 0, y = 0;
          // The window origin plus the allocation gives the entry's centre in screen coordinates,
          // which pointer() uses.
          gdk_window_get_origin(gtk_widget_get_window(entry), &x, &y);
          centres->emplace_back(x + a.x + a.width / 2, y + a.y + a.height / 2);
        }
      }
    }
    return labels;
  }

  // Presses `button` on the icon until the icon reports the press. Right after the tray embeds
  // the icon it may still map or move it, and a press aimed at the old place lands elsewhere;
  // such a press changes nothing the tests look at, so it is released and tried again at the
  // icon's place as it is then.
  bool press_icon(const char* button) {
    // Up to five attempts, each waiting up to 10 s for the press to be reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto plug = icon_plug();
      if (!plug) return false;
      on_icon(*plug, "mousedown", button);
      if (pump_until([&] { return !tray_.seen.tray.empty(); }, 10s)) return true;
      testsupport::run_pumping({"xdotool", "mouseup", button});
      settle(300ms);
      // The failed attempt's events are cleared, so the next attempt checks only its own.
      tray_.seen.tray.clear();
    }
    return false;
  }

  // Screen coordinates, unlike on_icon, which is relative to the plug.
  static void pointer(int x, int y, const char* action, const char* button) {
    std::string sx = std::to_string(x), sy = std::to_string(y);
    testsupport::run_pumping({"xdotool", "mousemove", sx.c_str(), sy.c_str(), action, button});
  }

  // The tray icon windows this process shows or is about to.
  static std::vector<GtkWidget*> visible_plugs() {
    std::vector<GtkWidget*> plugs;
    WidgetList windows(gtk_window_list_toplevels());
    for (GList* w = windows.get(); w; w = w->next)
      if (GTK_IS_PLUG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) plugs.push_back(GTK_WIDGET(w->data));
    return plugs;
  }

  static inline shell::gobj_ptr<GSubprocess> trayer_;
  TrayUnderTest tray_;
};

TEST_F(XEmbed, LeftPressDoesNothingAndItsReleaseIsTheClick) {
  ASSERT_TRUE(tray_.build(false));
  ASSERT_TRUE(icon_plug()) << "the icon was never embedded";

  // Only the press is sent here. The release follows separately, so each event can be checked on
  // its own.
  ASSERT_TRUE(press_icon("1")) << "no press reached the icon";
  settle();
  ASSERT_EQ(tray_.seen.tray.size(), 1u);
  EXPECT_TRUE(same(tray_.seen.tray[0], shell::MouseButton::left, shell::MouseButtonState::down));
  EXPECT_TRUE(open_menu().empty()) << "a left press opened the menu";

  // Button 1 is still held from press_icon. This releases it over the icon.
  testsupport::run_pumping({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(pump_until([&] { return tray_.seen.tray.size() >= 2; })) << "the release never reached the icon";
  settle();
  ASSERT_EQ(tray_.seen.tray.size(), 2u);
  EXPECT_TRUE(same(tray_.seen.tray[1], shell::MouseButton::left, shell::MouseButtonState::up));
  EXPECT_TRUE(open_menu().empty());
  EXPECT_TRUE(tray_.seen.menu.empty());
}

TEST_F(XEmbed, RightClickOpensTheMenuAndItsItemsReachTheMenuHandler) {
  ASSERT_TRUE(tray_.build(false));
  auto plug = icon_plug();
  ASSERT_TRUE(plug) << "the icon was never embedded";

  // The menu takes the pointer with the press's time; on a busy machine the release may come
  // first and the menu then cannot open. Such a click changes nothing, so it is tried again.
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    on_icon(*plug, "click", "3");
    opened = pump_until([&] { return !open_menu().empty(); }, 10s);
  }
  ASSERT_TRUE(opened) << "no right click opened the menu";
  std::vector<std::pair<int, int>> entries;
  // The 300 ms settle lets the menu finish placing its items before their centres are read.
  settle(300ms);
  EXPECT_EQ(open_menu(&entries), (std::vector<std::string>{"Toggle Window", "Quit Tolvin"}));
  ASSERT_EQ(entries.size(), 2u);
  // A right click must produce no left-button events.
  for (const auto& e : tray_.seen.tray) EXPECT_NE(e.button, shell::MouseButton::left);

  pointer(entries[0].first, entries[0].second, "click", "1");
  EXPECT_TRUE(pump_until([&] { return !tray_.seen.menu.empty(); }));
  EXPECT_EQ(tray_.seen.menu, (std::vector<std::string>{"toggle"}));
  // Choosing an item closes the menu.
  EXPECT_TRUE(open_menu().empty());
}

TEST_F(XEmbed, LeftPressOpensTheMenuOnlyWhenAskedTo) {
  ASSERT_TRUE(tray_.build(true));
  ASSERT_TRUE(icon_plug()) << "the icon was never embedded";
  EXPECT_TRUE(press_icon("1")) << "no press reached the icon";
  EXPECT_TRUE(pump_until([&] { return !open_menu().empty(); }));
  // The release and Escape close the menu, so it does not stay open into the next test.
  testsupport::run_pumping({"xdotool", "mouseup", "1", "key", "Escape"});
}

TEST_F(XEmbed, ShownOnceTheTrayHasEmbeddedIt) {
  ASSERT_TRUE(tray_.build(false));
  ASSERT_TRUE(icon_plug()) << "the icon was never embedded";
  EXPECT_TRUE(pump_until([&] { return tray_.icon->shown(); }));
  // Exactly one change: shown once embedded, never false in between.
  EXPECT_EQ(tray_.seen.shown, (std::vector<bool>{true}));
}

// ---- following the tray host ----

// A panel that starts after the client: until its watcher comes, the icon shows in trayer.
TEST_F(XEmbed, AWatcherThatComesLaterTakesTheItemFromItsStandIn) {
  ASSERT_TRUE(tray_.build(false));
  ASSERT_TRUE(icon_plug()) << "no XEmbed icon while no watcher runs";
  ASSERT_TRUE(pump_until([&] { return tray_.icon->shown(); }));

  // The watcher starts only after the icon is embedded and shown.
  Host host;
  ASSERT_TRUE(host.ready());
  ASSERT_FALSE(host.registered().is_null()) << "the item never registered with the watcher that came later";
  // Once the item is registered, the XEmbed plug must go away.
  EXPECT_TRUE(pump_until([] { return visible_plugs().empty(); })) << "the stand-in stayed beside the item";
  EXPECT_TRUE(tray_.icon->shown());
  EXPECT_EQ(tray_.seen.shown, (std::vector<bool>{true})) << "the icon counted as not shown on its way to the watcher";
  EXPECT_TRUE(host.call("item", "Activate", "(0, 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return tray_.seen.tray.size() == 1; }));
}

// A StatusNotifierItem whose watcher leaves the bus and comes back, with trayer running all along:
// while no watcher is there the XEmbed icon stands in for the item.
class WatcherComesAndGoes : public XEmbed {
 protected:
  void SetUp() override {
    XEmbed::SetUp();
    // An ASSERT failure in the base SetUp returns only from that function, so it is checked here
    // before going on.
    if (HasFatalFailure()) return;
    host_.emplace();
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(tray_.build(false));
    registration_ = host_->registered();
    ASSERT_FALSE(registration_.is_null()) << "the item never registered";
    ASSERT_TRUE(pump_until([&] { return tray_.icon->shown(); }));
    ASSERT_TRUE(visible_plugs().empty()) << "an XEmbed icon beside the registered item";
  }
  void TearDown() override {
    // The base tear-down drops the icon and settles. The host goes last.
    XEmbed::TearDown();
    host_.reset();
  }

  // Valid only after SetUp has built the icon.
  shell::TrayState& state() { return *tray_.icon->state(); }

  // The colour the screen shows at the middle of the icon's window, as 0xRRGGBB.
  static std::optional<uint32_t> colour_at_middle(const Plug& plug) {
    // A foreign GdkWindow wraps the plug's X window, so its pixels can be read from the screen.
    shell::gobj_ptr<GdkWindow> window(gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), plug.xid));
    if (!window) return std::nullopt;
    shell::gobj_ptr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(window.get(), plug.width / 2, plug.height / 2, 1, 1));
    if (!shot) return std::nullopt;
    const guchar* p = gdk_pixbuf_read_pixels(shot.get());
    // Packs the first three bytes of the 1×1 shot. Bytes f0 80 10 give 0xf08010.
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }

  std::optional<Host> host_;
  json registration_;
};

TEST_F(WatcherComesAndGoes, XEmbedStandsInWithWhatTheItemShowedAndGoesWhenAWatcherTakesTheItem) {
  // Changes made while the item is registered.
  std::vector<uint8_t> orange;
  for (uint32_t i = 0; i < side * side; ++i) orange.insert(orange.end(), {0xf0, 0x80, 0x10, 0xff});
  state().set_image({orange, side, side});
  state().set_tooltip("Two unread");
  auto menu = shell::Menu::with_items({}, items({{"open", "Open Tolvin", true}}));
  ASSERT_TRUE(menu);
  state().set_menu(shell::detail::menu_model(*menu, {}));

  host_.reset();
  auto plug = icon_plug();
  ASSERT_TRUE(plug) << "trayer never embedded an icon once the watcher had gone";
  EXPECT_TRUE(pump_until([&] { return tray_.icon->shown(); })) << "the embedded stand-in does not count as shown";
  auto plugs = visible_plugs();
  ASSERT_EQ(plugs.size(), 1u);
  shell::gchar_ptr tooltip(gtk_widget_get_tooltip_text(plugs[0]));
  EXPECT_STREQ(tooltip.get(), "Two unread");
  std::optional<uint32_t> colour;
  // The assignment in the lambda keeps the last colour read, so the failure message shows it.
  EXPECT_TRUE(pump_until([&] { return (colour = colour_at_middle(*plug)) == 0xf08010u; }))
      << "the stand-in shows " << std::hex << colour.value_or(0) << ", not the item's image";

  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    // The plug's position is asked again on every attempt.
    auto now = icon_plug();  // where the tray has the icon at this moment
    if (!now) break;
    on_icon(*now, "click", "3");
    opened = pump_until([&] { return !open_menu().empty(); }, 10s);
  }
  ASSERT_TRUE(opened) << "no right click opened the stand-in's menu";
  settle(300ms);
  std::vector<std::pair<int, int>> entries;
  EXPECT_EQ(open_menu(&entries), (std::vector<std::string>{"Open Tolvin"}));
  ASSERT_EQ(entries.size(), 1u);
  pointer(entries[0].first, entries[0].second, "click", "1");
  EXPECT_TRUE(pump_until([&] { return !tray_.seen.menu.empty(); }));
  EXPECT_EQ(tray_.seen.menu, (std::vector<std::string>{"open"}));

  host_.emplace();
  ASSERT_TRUE(host_->ready());
  json again = host_->registered();
  ASSERT_FALSE(again.is_null()) << "no registration with the returning watcher";
  // The item comes back under the same service name.
  EXPECT_EQ(again["service"], registration_["service"]);
  EXPECT_TRUE(pump_until([] { return visible_plugs().empty(); })) << "the stand-in stayed beside the item";
  EXPECT_TRUE(tray_.icon->shown());
  EXPECT_EQ(tray_.seen.shown, (std::vector<bool>{true, false, true}));

  // The item carries what changed while the stand-in showed, and answers the host again.
  json props = host_->call("item-props", "GetAll", "('org.kde.StatusNotifierItem',)");
  ASSERT_TRUE(props["ok"]) << props.dump();
  // ToolTip is (icon name, icon pixmaps, title, text), so [2] is the title.
  EXPECT_EQ(props["value"][0]["ToolTip"][2], "Two unread");
  json children = host_->call("menu", "GetLayout", "(0, -1, @as [])")["value"][1][2];
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0][1]["label"], "Open Tolvin");
  tray_.seen.tray.clear();
  EXPECT_TRUE(host_->call("item", "Activate", "(0, 0)")["ok"]);
  EXPECT_TRUE(pump_until([&] { return tray_.seen.tray.size() == 1; }));
}

TEST_F(WatcherComesAndGoes, AHiddenItemsStandInStaysHiddenUntilShown) {
  state().set_visible(false);
  host_.reset();
  ASSERT_TRUE(pump_until([&] { return state().fallback != nullptr; })) << "no stand-in once the watcher had gone";
  EXPECT_TRUE(visible_plugs().empty()) << "a hidden item's stand-in asked the tray for a place";
  EXPECT_FALSE(tray_.icon->shown());

  state().set_visible(true);
  // Making it visible must get it embedded and counted as shown.
  ASSERT_TRUE(icon_plug()) << "the stand-in was not embedded once shown";
  EXPECT_TRUE(pump_until([&] { return tray_.icon->shown(); }));
  EXPECT_EQ(tray_.seen.shown, (std::vector<bool>{true, false, true}));
}

// ---- building ----

TEST(TrayBuild, ImageThatDoesNotMatchItsSizeIsAnError) {
  // A 32×32 image needs 4096 bytes, and only 10 are given.
  std::vector<uint8_t> short_pixels(10);
  auto built = shell::TrayIconBuilder().icon(shell::Image{short_pixels, 32, 32}).build(shell::AppHandle{});
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().message.find("32x32"), std::string::npos) << built.error().message;
  EXPECT_EQ(built.error().kind, shell::ErrorKind::bad_argument) << built.error().message;
  // No pixels at all: the size is out of range, the caller's fault as well.
  auto empty = shell::TrayIconBuilder().icon(shell::Image{{}, 0, 0}).build(shell::AppHandle{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, shell::ErrorKind::bad_argument) << empty.error().message;
}

TEST(TrayBuild, WithoutBusOrDisplayIsAnError) {
  shell::gerror_ptr error;
  shell::gobj_ptr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE)));
  g_subprocess_launcher_setenv(launcher.get(), "TRAY_TEST_HELPER", "build", TRUE);
  // The broken bus address and the missing DISPLAY apply only in the child, so this process keeps
  // its bus and display.
  g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  g_subprocess_launcher_unsetenv(launcher.get(), "DISPLAY");
  const char* argv[] = {"/proc/self/exe", nullptr};
  shell::gobj_ptr<GSubprocess> child(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
  ASSERT_TRUE(child) << error->message;
  char* err_out = nullptr;
  // Reads stderr to its end and waits for the child to exit.
  bool communicated = g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, nullptr, &err_out, nullptr);
  shell::gchar_ptr err_text(err_out);
  ASSERT_TRUE(communicated);
  EXPECT_TRUE(g_subprocess_get_if_exited(child.get()));
  // 3 is build_helper's exit code for a failed build.
  EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 3) << err_text.get();
  EXPECT_NE(std::string(err_text.get()).find("cannot create the tray icon"), std::string::npos) << err_text.get();
}

int build_helper() {
  // Builds with no application, image or menu. Only the environment can make it fail.
  auto tray = shell::TrayIconBuilder().build(shell::AppHandle{});
  if (!tray) {
    std::fprintf(stderr, "%s\n", tray.error().message.c_str());
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // In helper mode no tests run. An unknown helper name exits with 2.
  if (const char* helper = std::getenv("TRAY_TEST_HELPER")) {
    // The result is ignored, so without a display the helper still runs, and the build reports its
    // own error.
    gtk_init_check(&argc, &argv);
    if (std::string(helper) == "quit") return quit_helper(false);
    if (std::string(helper) == "quit-app") return quit_helper(true);
    if (std::string(helper) == "build") return build_helper();
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags, so GTK sees only the rest. Without a
  // display, gtk_init_check fails, and the XEmbed tests fail in SetUp.
  gtk_init_check(&argc, &argv);
  return RUN_ALL_TESTS();
}
