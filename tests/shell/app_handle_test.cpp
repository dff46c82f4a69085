// An application handle with no application behind it (default-constructed, or made from a weak
// reference to an application that is gone) answers errors, never a dereference of nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace {

template <class T>
void expect_no_application(const shell::Result<T>& answer, const char* accessor) {
  SCOPED_TRACE(accessor);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, shell::ErrorKind::not_found);
  EXPECT_NE(answer.error().text().find("no running application"), std::string::npos) << answer.error().text();
}

TEST(AppHandle, AnEmptyHandleAnswersAClearErrorFromEveryContextAccessor) {
  std::weak_ptr<shell::detail::AppState> gone;
  {
    auto app = std::make_shared<shell::detail::AppState>();
    gone = app;
  }
  for (const shell::AppHandle& empty : {shell::AppHandle(), shell::AppHandle(gone.lock())}) {
    expect_no_application(empty.context(), "context");
    expect_no_application(empty.config(), "config");
    expect_no_application(empty.package_info(), "package_info");
    expect_no_application(empty.default_window_icon(), "default_window_icon");
    // What is built from the context fails the same way.
    expect_no_application(shell::updater::updater(empty), "updater");
    // The rest of the handle has nothing to act on, and says so or does nothing.
    EXPECT_FALSE(empty.emit("an-event", nullptr));
    EXPECT_FALSE(empty.get_webview_window("main"));
    EXPECT_TRUE(empty.webview_windows().empty());
    empty.manage(std::make_shared<int>(7));
    EXPECT_EQ(empty.try_state<int>(), nullptr);
  }
}

// A window that is gone is not found, whichever handle asks: the same kind the calls from its
// page get, so a caller can act on the kind alone.
TEST(AppHandle, WhatIsGoneIsNotFoundFromEveryOperation) {
  auto closed = std::make_shared<shell::detail::WindowState>();
  closed->label = "closed";
  closed->alive = false;
  auto url = shell::Url::parse("https://example.com/");
  ASSERT_TRUE(url);
  for (const shell::Window& gone : {shell::Window(), shell::Window(closed)}) {
    SCOPED_TRACE(gone.label());
    const std::pair<const char*, shell::Result<void>> cases[] = {
        {"is_visible", gone.is_visible() | shell::transform([](bool) {})},
        {"is_minimized", gone.is_minimized() | shell::transform([](bool) {})},
        {"show", gone.show()},
        {"hide", gone.hide()},
        {"minimize", gone.minimize()},
        {"set_focus", gone.set_focus()},
        {"navigate", gone.navigate(*url)},
        {"close", gone.close()},
        {"destroy", gone.destroy()},
        {"eval", gone.eval("1")},
    };
    for (const auto& [operation, answer] : cases) {
      ASSERT_FALSE(answer) << operation;
      EXPECT_EQ(answer.error().kind, shell::ErrorKind::not_found) << operation << ": " << answer.error().text();
    }
  }
  const shell::AppHandle empty;
  for (auto answer : {empty.emit("an-event", nullptr), empty.emit_json("an-event", "null")}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, shell::ErrorKind::not_found) << answer.error().text();
  }
}

TEST(AppHandle, ALiveHandleLendsTheApplicationsOwnContext) {
  static const uint8_t kPixel[4] = {1, 2, 3, 4};
  auto app = std::make_shared<shell::detail::AppState>();
  app->context.config.product_name = "Handle Test";
  app->context.package_info.name = "handle-test";
  app->context.default_window_icon = shell::Image{kPixel, 1, 1};
  shell::AppHandle handle(app);

  auto context = handle.context();
  ASSERT_TRUE(context);
  EXPECT_EQ(&context->get(), &app->context);
  auto config = handle.config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->get().product_name, "Handle Test");
  auto info = handle.package_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get().name, "handle-test");
  auto icon = handle.default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get().rgba.data(), kPixel);
}

}  // namespace
