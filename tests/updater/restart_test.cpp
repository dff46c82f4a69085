// The in-place restart that follows an installation. Each case runs an application in a child
// process (the restart replaces its image, which then reports and ends): asked from the main
// thread or from another thread (as the updater's automatic installation asks), the exit work
// runs on the main thread, the new image holds none of the old one's descriptors, and it comes
// up as the application even while the bus still holds the old image's connection.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/gobj.hpp"
#include "shell/app.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRestartedVariable = "RESTART_TEST_RESTARTED";
constexpr const char* kHeldVariable = "RESTART_TEST_HELD";
std::string g_self;
std::thread::id g_main_thread;

// "fd -> target" for each open descriptor, the listing's own left out.
std::vector<std::string> open_descriptors() {
  std::vector<std::string> out;
  std::error_code error;
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
       it.increment(error))
    entries.push_back(it->path());
  for (const auto& entry : entries) {
    auto target = fs::read_symlink(entry, error);
    if (error) continue;  // the listing's own descriptor, closed by now
    out.push_back(entry.filename().string() + " -> " + target.string());
  }
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  return out;
}

class ExitProbe final : public shell::Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  shell::Result<void> initialize(const shell::AppHandle&, const nlohmann::ordered_json&) override { return {}; }
  void on_exit(const shell::AppHandle&) override {
    std::printf("exit work on the %s thread\n", std::this_thread::get_id() == g_main_thread ? "main" : "other");
    std::fflush(stdout);
  }
};

shell::AppContext test_context() {
  shell::AppContext context;
  shell::WindowConfig window;
  window.label = "main";
  window.title = "Restart probe";
  window.width = 320;
  window.height = 240;
  context.config.app.windows.push_back(window);
  context.config.identifier = "example.tolvin.restart";
  context.config.build.frontend_dist = *shell::Url::parse("about:blank");
  context.config.build.dev_url = context.config.build.frontend_dist;
  return context;
}

// The child: runs the application and restarts it from the thread `from` names.
int run_app(const std::string& from) {
  g_main_thread = std::this_thread::get_id();
  shell::Builder builder;
  builder.plugin(std::make_unique<ExitProbe>());
  builder.setup([from](const shell::AppHandle& app) -> shell::Result<void> {
    // What libraries leave behind: descriptors opened without close-on-exec.
    int leaked[4] = {::open("/dev/urandom", O_RDONLY), ::eventfd(0, 0), -1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, leaked + 2) != 0) return shell::fail("socketpair failed");
    std::printf("leaked %d %d %d %d\n", leaked[0], leaked[1], leaked[2], leaked[3]);
    std::fflush(stdout);
    ::setenv(kRestartedVariable, "1", 1);
    if (from == "main") app.restart();
    std::thread([app] { app.restart(); }).detach();
    return {};
  });
  auto result = std::move(builder).run(test_context());
  std::printf("run returned: %s\n", result ? "ok" : result.error().text().c_str());
  return 3;
}

// Whether this process's session bus connection owns the application's name.
bool owns_the_name(const shell::AppHandle& app) {
  shell::gobj_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  shell::variant_ptr reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", (*app.config()).get().identifier.c_str()),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!reply) return false;
  const char* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::strcmp(owner, g_dbus_connection_get_unique_name(bus.get())) == 0;
}

// The child that restarts while its bus connection lingers: a process of its own keeps the
// connection's socket open for a few seconds, as a bus daemon that has not yet read the closed
// socket would see it. The restarted image reports whether it became the application.
int run_held_app(bool restarted) {
  shell::Builder builder;
  builder.setup([restarted](const shell::AppHandle& app) -> shell::Result<void> {
    std::printf("%s owns the name: %s\n", restarted ? "restarted image" : "first image",
                owns_the_name(app) ? "yes" : "no");
    std::fflush(stdout);
    if (restarted) app.exit(0);
    shell::gobj_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return shell::fail("no session bus");
    int fd =
        g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(g_dbus_connection_get_stream(bus.get()))));
    if (::fork() == 0) {
      (void)fd;  // held by this copy of the descriptor table until the child ends
      struct timespec linger {
        5, 0
      };
      ::nanosleep(&linger, nullptr);
      ::_exit(0);
    }
    ::setenv(kHeldVariable, "1", 1);
    app.restart();
  });
  auto result = std::move(builder).run(test_context());
  std::printf("run returned: %s\n", result ? "ok" : result.error().text().c_str());
  return 3;
}

testsupport::Outcome restart_from(const std::string& from) {
  auto outcome = testsupport::run_to_end({g_self, "--restart-from=" + from}, {{kRestartedVariable, std::nullopt}},
                                         std::chrono::seconds(90));
  EXPECT_TRUE(outcome.ended) << "the application never ended";
  return outcome;
}

TEST(Restart, TheExitWorkRunsOnTheMainThreadWhicheverThreadAsks) {
  for (const char* from : {"main", "other"}) {
    SCOPED_TRACE(std::string("restart asked from the ") + from + " thread");
    auto outcome = restart_from(from);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("exit work on the main thread\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("exit work on the other thread"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("restarted\n"), std::string::npos) << outcome.out;
  }
}

TEST(Restart, TheNewImageHoldsOnlyTheStandardDescriptors) {
  for (const char* from : {"main", "other"}) {
    SCOPED_TRACE(std::string("restart asked from the ") + from + " thread");
    auto outcome = restart_from(from);
    ASSERT_NE(outcome.out.find("leaked "), std::string::npos) << outcome.out << outcome.err;
    auto listing = outcome.out.find("restarted\n");
    ASSERT_NE(listing, std::string::npos) << outcome.out << outcome.err;
    std::vector<std::string> fds;
    std::string rest = outcome.out.substr(listing + 10);
    for (size_t start = 0, end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
      fds.push_back(rest.substr(start, end - start));
    ASSERT_GE(fds.size(), 3u) << rest;
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(fds[i].starts_with(std::to_string(i) + " -> ")) << fds[i];
    EXPECT_EQ(fds.size(), 3u) << "descriptors of the old image live on:\n" << rest;
  }
}

TEST(Restart, TheRestartedImageBecomesTheApplicationWhileTheOldConnectionLingers) {
  auto outcome =
      testsupport::run_to_end({g_self, "--restart-held"}, {{kHeldVariable, std::nullopt}}, std::chrono::seconds(90));
  ASSERT_TRUE(outcome.ended) << "the application never ended";
  ASSERT_NE(outcome.status, -1) << "it did not exit";
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("first image owns the name: yes\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("restarted image owns the name: yes\n"), std::string::npos) << outcome.out << outcome.err;
}

}  // namespace

int main(int argc, char** argv) {
  // The restarted image: list what it holds before anything of its own is opened.
  if (std::getenv(kRestartedVariable)) {
    std::string text = "restarted\n";
    for (const auto& line : open_descriptors()) text += line + "\n";
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  g_self = argv[0];
  if (std::getenv(kHeldVariable)) {
    ::unsetenv(kHeldVariable);
    return run_held_app(true);
  }
  if (argc > 1 && std::strcmp(argv[1], "--restart-held") == 0) return run_held_app(false);
  if (argc > 1 && std::strncmp(argv[1], "--restart-from=", 15) == 0) return run_app(argv[1] + 15);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
