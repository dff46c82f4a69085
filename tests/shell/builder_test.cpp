// The application's lifecycle. Each case runs the application in a child process (it ends its
// process through exit or a fatal report) and reads what the child printed and its status.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "shell/app.hpp"
#include "support/process.hpp"

namespace {

// Set by main from argv[0], so each test can start this same binary again as the child that runs
// the application.
std::string g_self;

// This plugin only prints. Its init line records how many windows exist when it initialises, and
// its exit line lets the parent count how often the exit work ran.
class RecordingPlugin final : public shell::Plugin {
 public:
  explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  shell::Result<void> initialize(const shell::AppHandle& app, const nlohmann::ordered_json&) override {
    // The parent expects windows=0 from all four plugins, which shows that plugins initialise
    // before any window exists.
    std::printf("init %s windows=%zu\n", name_.c_str(), app.webview_windows().size());
    return {};
  }
  void on_exit(const shell::AppHandle&) override {
    std::printf("exit work %s\n", name_.c_str());
    // Flushed at once so the line reaches the parent's pipe before the child ends, however it
    // ends. The quit test reads this text only after the process is gone.
    std::fflush(stdout);
  }

 private:
  std::string name_;
};

// One window labelled "main". The identifier is also the bus name the quit test calls, and both
// build URLs are about:blank, so no page content is needed. Because drag_drop_enabled is false,
// the first test expects no drop target.
shell::AppContext test_context() {
  shell::AppContext context;
  shell::WindowConfig window;
  window.label = "main";
  window.title = "Probe";
  window.width = 640;
  window.height = 480;
  window.min_width = 300;
  window.min_height = 200;
  window.drag_drop_enabled = false;
  window.title_bar_style = shell::TitleBarStyle::overlay;
  window.hidden_title = true;
  context.config.app.windows.push_back(window);
  context.config.identifier = "example.tolvin.probe";
  context.config.build.frontend_dist = *shell::Url::parse("about:blank");
  context.config.build.dev_url = context.config.build.frontend_dist;
  return context;
}

// The child: runs the application in the named mode.
int run_app(const std::string& mode) {
  shell::Builder builder;
  // The four plugins are registered in this order, and the parent checks that their init lines
  // come out in the same order.
  for (auto name : {"first", "second", "third", "fourth"}) builder.plugin(std::make_unique<RecordingPlugin>(name));
  // The mode picks how setup ends. "fail" returns an error, "throw" throws, "run" keeps the
  // application running until quit, and any other mode (the tests pass "exit") ends it with status
  // 7.
  builder.setup([mode](const shell::AppHandle& app) -> shell::Result<void> {
    auto window = app.get_webview_window("main");
    std::printf("setup window=%s\n", window ? "yes" : "no");
    if (window) {
      auto* view = window->state()->webview;
      // Without a drop target a dropped link can never navigate the application.
      std::printf("drop-target=%s\n", gtk_drag_dest_get_target_list(GTK_WIDGET(view)) ? "yes" : "no");
    }
    std::fflush(stdout);
    if (mode == "fail") return shell::fail("the tray icon could not be created");
    if (mode == "throw") throw std::runtime_error("the tray menu could not be built");
    if (mode == "run") return {};  // until the application's "quit"
    app.exit(7);
  });
  // Control comes back here only when run itself gives up, as with no display. A setup failure or
  // app.exit ends the process before this line.
  auto result = std::move(builder).run(test_context());
  std::printf("run returned: %s\n", result ? "ok" : result.error().text().c_str());
  // Status 3 marks a return from run, so it differs from the 7 set through exit and the 101 of a
  // failed setup.
  return 3;
}

testsupport::Outcome run_child(const std::string& mode) {
  auto outcome = testsupport::run_to_end({g_self, "--app=" + mode});
  // EXPECT rather than ASSERT, so the caller still reads whatever the child printed.
  EXPECT_TRUE(outcome.ended);
  return outcome;
}

TEST(Builder, PluginsInitialiseInRegistrationOrderBeforeAnyWindow) {
  auto outcome = run_child("exit");
  EXPECT_EQ(outcome.status, 7) << outcome.err;
  auto first = outcome.out.find("init first windows=0");
  auto second = outcome.out.find("init second windows=0");
  auto third = outcome.out.find("init third windows=0");
  auto fourth = outcome.out.find("init fourth windows=0");
  ASSERT_NE(fourth, std::string::npos) << outcome.out;
  // A missing earlier line gives npos, which is larger than any found position. It breaks the
  // chain of comparisons, so the check fails.
  EXPECT_TRUE(first < second && second < third && third < fourth) << outcome.out;
  EXPECT_NE(outcome.out.find("setup window=yes"), std::string::npos) << "the window exists when setup runs";
  EXPECT_NE(outcome.out.find("drop-target=no"), std::string::npos) << outcome.out;
}

TEST(Builder, AFailingSetupEndsWithStatus101AfterTheWindowWasCreated) {
  auto outcome = run_child("fail");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.out.find("setup window=yes"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find("the tray icon could not be created"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("run returned"), std::string::npos) << "a setup failure never returns to the caller";
}

// Thrown through the main loop's dispatch, it would otherwise be reported and the application
// would run on without what setup makes.
TEST(Builder, ASetupHookThatThrowsEndsWithStatus101LikeOneThatFails) {
  auto outcome = run_child("throw");
  EXPECT_EQ(outcome.status, 101) << outcome.err;
  EXPECT_NE(outcome.err.find("failed to set up the application: the tray menu could not be built"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out.find("run returned"), std::string::npos);
}

TEST(Builder, NoDisplayIsABuildErrorReturnedToTheCaller) {
  // Both display variables are removed from the child's environment so GTK cannot start. The
  // 30-second limit lets a hang show up as status -1 instead of blocking the test.
  auto outcome = testsupport::run_to_end(
      {g_self, "--app=exit"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, std::chrono::seconds(30));
  ASSERT_NE(outcome.status, -1) << "it did not exit";
  EXPECT_EQ(outcome.status, 3);
  EXPECT_NE(outcome.out.find("run returned: failed to initialise GTK"), std::string::npos) << outcome.out;
}

// The application's "quit", as the desktop's Quit calls it over the bus and as Ctrl+Q in the
// window activates it, ends the application through its exit work, once, with status 0.
TEST(Builder, TheApplicationsQuitRunsTheExitWorkOnceAndEndsWithStatusZero) {
  // The bus command activates the application's "quit" action at the object path made from the
  // identifier, with its dots turned into slashes.
  const std::vector<std::pair<std::string, std::string>> ways = {
      {"the bus",
       "gdbus call --session --dest example.tolvin.probe --object-path /example/tolvin/probe "
       "--method org.gtk.Actions.Activate quit '[]' '{}'"},
      {"Ctrl+Q", "xdotool windowactivate --sync {window} key ctrl+q"},
  };
  for (const auto& [way, command] : ways) {
    SCOPED_TRACE("quit through " + way);
    testsupport::Process child({g_self, "--app=run"});
    // Setup's output means the application and its window exist, so quit is sent only after that.
    ASSERT_TRUE(testsupport::wait_until([&] { return child.stdout_text().find("setup") != std::string::npos; },
                                        std::chrono::seconds(60)))
        << child.stderr_text();
    std::string line = command;
    // Only the Ctrl+Q command needs a window id. The id is looked up from the child's pid and may
    // take time to appear, so it is polled.
    if (auto at = line.find("{window}"); at != std::string::npos) {
      std::string id;
      ASSERT_TRUE(testsupport::wait_until(
          [&] {
            id = testsupport::window_of(child.pid());
            return !id.empty();
          },
          std::chrono::seconds(30)));
      // 8 is the length of "{window}".
      line.replace(at, 8, id);
    }
    // The command's own output is discarded. A nonzero status from system means the command itself
    // failed.
    EXPECT_EQ(std::system((line + " >/dev/null").c_str()), 0) << line;
    auto status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the application is still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    std::string out = child.stdout_text();
    for (auto name : {"first", "second", "third", "fourth"}) {
      std::string work = std::string("exit work ") + name + "\n";
      auto at = out.find(work);
      EXPECT_NE(at, std::string::npos) << out;
      // Searching again from one past the first match finds a second copy only if the exit work
      // ran twice.
      EXPECT_EQ(out.find(work, at + 1), std::string::npos) << "exit work ran twice:\n" << out;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  // A first argument starting with "--app=" makes this process the child. The text after the
  // six-character prefix is the mode, and no tests run.
  if (argc > 1 && std::strncmp(argv[1], "--app=", 6) == 0) return run_app(argv[1] + 6);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
