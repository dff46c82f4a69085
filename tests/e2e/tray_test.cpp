// The client in the tray, over a real session bus and with real XEmbed trays: the icon registers
// with the watcher, its activation and its menu toggle the window, and "Quit Tolvin" ends the
// client with status 0 after its caller got the reply. The client follows its tray hosts as they
// come and go: a watcher that starts after the client, an XEmbed tray that dies.
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "client_fixture.hpp"

namespace e2e {
namespace {

constexpr auto kLong = std::chrono::seconds(30);

bool viewable(const std::string& id) { return run("xwininfo -id " + id).find("IsViewable") != std::string::npos; }
bool becomes(const std::string& id, bool shown) {
  return testsupport::wait_until([&] { return viewable(id) == shown; }, kLong);
}

std::string call(const std::string& dest, const std::string& path, const std::string& method, const std::string& args) {
  return run("gdbus call --session --dest " + dest + " --object-path " + path + " --method " + method + " " + args +
             " 2>&1");
}

// watcher.py on the session bus, with the file where it writes each registration as a line
// "<bus name> <object path>".
class Watcher {
 public:
  Watcher()
      : process_(std::vector<std::string>{"/usr/bin/python3", TEST_SOURCE_DIR "/e2e/watcher.py", registrations_}) {}
  bool ready() const {
    return testsupport::wait_until(
        [&] { return testsupport::read_file(registrations_).find("ready") != std::string::npos; }, kLong);
  }
  // The bus names of the registered items, in the order they registered.
  std::vector<std::string> items() const {
    std::vector<std::string> names;
    std::string text = testsupport::read_file(registrations_);
    std::regex line(R"((\S+) /StatusNotifierItem)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      names.push_back((*it)[1]);
    return names;
  }

 private:
  testsupport::TempDir dir_{"watcher"};
  std::string registrations_ = dir_.path() / "registrations";
  testsupport::Process process_;
};

// The minimal XEmbed tray of tests/tray (xembed_tray.cpp), which prints "ready", "docked <window>"
// and "gone <window>" lines.
class XembedTray {
 public:
  explicit XembedTray(bool save_set)
      : process_(save_set ? std::vector<std::string>{XEMBED_TRAY, "--save-set"}
                          : std::vector<std::string>{XEMBED_TRAY}) {}
  bool ready() const {
    return testsupport::wait_until([&] { return process_.stdout_text().starts_with("ready "); }, kLong);
  }
  // The icon windows of its lines that start with `verb`, in order.
  std::vector<std::string> windows(const std::string& verb) const {
    std::vector<std::string> found;
    std::istringstream lines(process_.stdout_text());
    for (std::string word, window; lines >> word >> window;)
      if (word == verb) found.push_back(window);
    return found;
  }
  // Waits until it has docked an icon; that icon's window, or empty.
  std::string docked() const {
    std::string window;
    testsupport::wait_until(
        [&] {
          auto all = windows("docked");
          if (!all.empty()) window = all.back();
          return !window.empty();
        },
        kLong);
    return window;
  }
  void kill() { process_.kill(); }
  std::string output() const { return process_.stdout_text(); }

 private:
  testsupport::Process process_;
};

class TrayTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    start_watcher();
  }
  void TearDown() override {
    stop_watcher();
    ClientTest::TearDown();
  }
  // A tray host comes (a watcher with a registration file of its own) or goes.
  void start_watcher() {
    watcher_.emplace();
    ASSERT_TRUE(watcher_->ready());
  }
  void stop_watcher() { watcher_.reset(); }
  // The registered item's bus name, once the client has registered it.
  std::string item() {
    std::string name;
    testsupport::wait_until(
        [&] {
          auto items = watcher_->items();
          if (!items.empty()) name = items.front();
          return !name.empty();
        },
        kLong);
    return name;
  }
  // Starts the client and waits until it knows that its icon is shown, with its window's id and
  // its item's bus name. Two activations through the same bus as the registration's reply: once
  // they have acted, the client has taken the reply in. The window is shown at the end.
  void start_client_in_tray(std::string& id, std::string& service) {
    start_client();
    ASSERT_FALSE(wait_report("load").is_null());
    id = window_id();
    ASSERT_FALSE(id.empty());
    service = item();
    ASSERT_FALSE(service.empty()) << "the client's tray icon never registered";
    for (bool shown : {false, true}) {
      call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
      ASSERT_TRUE(becomes(id, shown));
    }
  }
  // The dbusmenu id of the item labelled `label`.
  int menu_id(const std::string& service, const std::string& label) {
    std::string layout = call(service, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 'int32 -1' '@as []'");
    std::smatch m;
    std::regex item(R"(\((\d+), \{[^}]*'label': <')" + label + R"('>)");
    if (std::regex_search(layout, m, item)) return std::stoi(m[1]);
    ADD_FAILURE() << "no menu item " << label << " in " << layout;
    return -1;
  }

  std::optional<Watcher> watcher_;
};

TEST_F(TrayTest, ActivationAndTheMenuToggleTheWindow) {
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  std::string id = window_id();
  std::string service = item();
  ASSERT_FALSE(service.empty()) << "the client's tray icon never registered";
  std::string menu_path =
      call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Menu");
  EXPECT_NE(menu_path.find("/MenuBar"), std::string::npos) << menu_path;

  ASSERT_TRUE(viewable(id));
  call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(becomes(id, false)) << "Activate on a shown window hides it";
  call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(becomes(id, true)) << "Activate on a hidden window shows it";
  EXPECT_TRUE(
      testsupport::wait_until([&] { return run("xdotool getactivewindow").starts_with(id); }, std::chrono::seconds(30)))
      << "and gives it the focus";

  int toggle = menu_id(service, "Toggle Window");
  menu_id(service, "Quit Tolvin");
  call(service, "/MenuBar", "com.canonical.dbusmenu.Event", std::to_string(toggle) + " clicked '<int32 0>' 0");
  EXPECT_TRUE(becomes(id, false));
  call(service, "/MenuBar", "com.canonical.dbusmenu.Event", std::to_string(toggle) + " clicked '<int32 0>' 0");
  EXPECT_TRUE(becomes(id, true));
  // The page survived being hidden: it is the same load.
  int loads = 0;
  for (auto& r : server->reports())
    if (r.value("name", "") == "load") ++loads;
  EXPECT_EQ(loads, 1);
}

TEST_F(TrayTest, WithATrayHostClosingHidesAndTheWindowReturnsWhenTheHostQuits) {
  std::string id, service;
  ASSERT_NO_FATAL_FAILURE(start_client_in_tray(id, service));

  request_close(id);
  EXPECT_TRUE(becomes(id, false)) << "the window is still shown after a close request";
  EXPECT_TRUE(testsupport::wait_until([&] { return !listed_by_window_manager(id); }, std::chrono::seconds(30)))
      << "a closed window is hidden, not minimized, while the tray can bring it back";
  EXPECT_NE(icccm_state(id), "Iconic");
  EXPECT_TRUE(client->running());

  stop_watcher();
  EXPECT_TRUE(becomes(id, true)) << "the tray host went away and left the window hidden";
  EXPECT_TRUE(listed_by_window_manager(id));
}

// Without a tray host, closing minimises; a host that comes afterwards must bring the window back
// with one toggle, not hide the minimised window first.
TEST_F(TrayTest, AWindowMinimisedWithoutATrayHostComesBackWithOneToggleOnceAHostAppears) {
  std::string id, service;
  ASSERT_NO_FATAL_FAILURE(start_client_in_tray(id, service));
  // Hidden from the tray, the window comes back when the host goes: then the client knows that
  // there is no host, and a close request minimises.
  call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  ASSERT_TRUE(becomes(id, false));
  stop_watcher();
  ASSERT_TRUE(becomes(id, true)) << "the tray host went away and left the window hidden";
  request_close(id);
  ASSERT_TRUE(testsupport::wait_until([&] { return icccm_state(id) == "Iconic"; }, std::chrono::seconds(30)))
      << "without a tray host a close request minimises";

  start_watcher();
  ASSERT_FALSE(item().empty()) << "the icon never registered with the new host";
  call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(
      testsupport::wait_until([&] { return icccm_state(id) == "Normal" && viewable(id); }, std::chrono::seconds(30)))
      << "one toggle must bring the minimised window back; its state is " << icccm_state(id);
  EXPECT_TRUE(
      testsupport::wait_until([&] { return run("xdotool getactivewindow").starts_with(id); }, std::chrono::seconds(30)))
      << "and give it the focus";
}

TEST_F(TrayTest, ASecondLaunchShowsTheWindowHiddenInTheTrayAndEnds) {
  std::string id, service;
  ASSERT_NO_FATAL_FAILURE(start_client_in_tray(id, service));
  request_close(id);
  ASSERT_TRUE(becomes(id, false));

  auto second = launch_client();
  auto status = second->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the second launch runs on as a client of its own";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << second->stderr_text();
  EXPECT_TRUE(becomes(id, true)) << "the second launch did not bring the hidden window back";
  EXPECT_TRUE(client->running());
}

TEST_F(TrayTest, QuitEndsTheClientWithStatusZeroAfterReplying) {
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  std::string service = item();
  ASSERT_FALSE(service.empty());
  int quit = menu_id(service, "Quit Tolvin");
  std::string reply =
      call(service, "/MenuBar", "com.canonical.dbusmenu.Event", std::to_string(quit) + " clicked '<int32 0>' 0");
  EXPECT_EQ(reply.find("Error"), std::string::npos) << "the caller must get its reply: " << reply;
  auto status = client->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the client is still running";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The Id property of the item that `service` exports.
std::string item_id(const std::string& service) {
  std::smatch m;
  std::string reply =
      call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Id");
  return std::regex_search(reply, m, std::regex(R"(<'([^']*)'>)")) ? m[1].str() : reply;
}

class TrayHostTest : public ClientTest {};

// A panel that starts after an autostarted client: until then its icons show in an XEmbed tray.
TEST_F(TrayHostTest, AWatcherThatStartsLaterTakesTheClientsAndThePagesIconsFromTheirXEmbedStandIns) {
  XembedTray tray(false);
  ASSERT_TRUE(tray.ready());
  start_client({"--server=" + local("/tray_icon.html")});
  ASSERT_FALSE(wait_report("tray").is_null()) << wait_report("error", std::chrono::seconds(1));
  std::vector<std::string> stand_ins;
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        stand_ins = tray.windows("docked");
        return stand_ins.size() == 2;
      },
      kLong))
      << "the XEmbed tray holds " << stand_ins.size() << " of the two icons:\n"
      << tray.output();

  Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  std::set<std::string> ids;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        ids.clear();
        for (const auto& service : watcher.items()) ids.insert(item_id(service));
        return ids == std::set<std::string>{"tray-icon-1", "page-icon"};
      },
      kLong))
      << "registered: " << testing::PrintToString(ids);
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        auto gone = tray.windows("gone");
        return std::set(gone.begin(), gone.end()) == std::set(stand_ins.begin(), stand_ins.end());
      },
      kLong))
      << "the XEmbed stand-ins stayed beside the registered items:\n"
      << tray.output();
  EXPECT_TRUE(client->running());
}

// An XEmbed tray killed while the client's window is hidden, one that keeps the icon's window
// (save-set) and one that takes it to its grave, as small trays and panels do.
class XembedTrayDies : public ClientTest, public testing::WithParamInterface<bool> {};

TEST_P(XembedTrayDies, TheClientLivesOnShowsItsHiddenWindowAndDocksInTheNextTray) {
  bool save_set = GetParam();
  start_client();
  ASSERT_FALSE(wait_report("load").is_null());
  // Looked up before a tray shows the icon, whose window belongs to the client too.
  std::string id = window_id();
  ASSERT_FALSE(id.empty());

  auto tray = std::make_unique<XembedTray>(save_set);
  ASSERT_TRUE(tray->ready());
  ASSERT_FALSE(tray->docked().empty()) << "the icon never docked:\n" << tray->output();
  // The tray says "docked" once the server has reparented the icon, so the client reads that
  // before the close request.
  request_close(id);
  ASSERT_TRUE(becomes(id, false)) << "the window is still shown after a close request";
  ASSERT_TRUE(testsupport::wait_until([&] { return !listed_by_window_manager(id); }, kLong))
      << "a closed window is minimized, although a tray shows the icon";

  tray->kill();
  EXPECT_TRUE(becomes(id, true)) << "the tray died and left the window hidden";
  EXPECT_TRUE(client->running()) << "the client ended with its tray";

  tray = std::make_unique<XembedTray>(save_set);
  ASSERT_TRUE(tray->ready());
  EXPECT_FALSE(tray->docked().empty()) << "the icon never docked in the next tray";
  request_close(id);
  EXPECT_TRUE(becomes(id, false));
  EXPECT_TRUE(testsupport::wait_until([&] { return !listed_by_window_manager(id); }, kLong))
      << "the icon in the next tray does not count as shown";
  EXPECT_TRUE(client->running());
}

INSTANTIATE_TEST_SUITE_P(Trays, XembedTrayDies, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "KeepingTheIconsWindow" : "TakingTheIconsWindow";
                         });

}  // namespace
}  // namespace e2e
