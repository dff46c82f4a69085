// The shape of the shell's core command groups ("plugin:<group>|<command>"): each group is a table
// of name -> handler, and most handlers are functions of the call that return the answer.
//
// A handler owns the call it is given, as the application's own commands do (shell/invocation.hpp):
// it answers before it returns, or keeps the call and answers later. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace shell::detail {

struct AppState;
struct WindowState;

using CoreCommand = std::function<void(const std::shared_ptr<AppState>&, Invocation)>;
using CommandGroup = std::unordered_map<std::string_view, CoreCommand>;

// What a command of the calling page's objects works with: the application, the calling page's
// window (alive when the call began) and the call.
struct PageCall {
  const std::shared_ptr<AppState>& app;
  const std::shared_ptr<WindowState>& window;
  const Invocation& call;
};

// The window of the page that made the call; not_found when that page is gone.
Result<std::shared_ptr<WindowState>> calling_page(const AppState& app, const Invocation& call);

// A handler that answers at once with `body(app, call)`, a Result<nlohmann::json>.
template <class F>
CoreCommand answering(F body) {
  return [body = std::move(body)](const std::shared_ptr<AppState>& app, Invocation call) {
    call.respond(body(app, std::as_const(call)));
  };
}

// A handler that answers at once with `body(PageCall)`, after finding the calling page.
template <class F>
CoreCommand page_answering(F body) {
  return [body = std::move(body)](const std::shared_ptr<AppState>& app, Invocation call) {
    call.respond(calling_page(*app, call) | and_then([&](const std::shared_ptr<WindowState>& window) {
                   return Result<nlohmann::json>(body(PageCall{app, window, call}));
                 }));
  };
}

}  // namespace shell::detail
