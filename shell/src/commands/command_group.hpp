// What the shell's core command groups ("plugin:<group>|<command>") share. A group is a
// CommandTable (shell/invocation.hpp), as the application's own commands and the plugins' are,
// in a namespace of its own (shell::detail::<name>_group) whose commands() gives the table; most
// entries answer at once with answer_with. A command reaches the application through its call
// (app_of), and the page that made the call through calling_page.
//
// A command owns the call it is given: it answers before it returns, or keeps the call and
// answers later. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace shell::detail {

struct AppState;
struct WindowState;

// What the shell reads of a call that the public interface keeps from applications.
struct CallAccess {
  static const std::shared_ptr<AppState>& app(const Invocation& call) noexcept { return call.app_; }
};

// The application a call belongs to. The bridge makes every call with its application, and the
// router hands a core command no call without one, so a core command finds it there.
inline const std::shared_ptr<AppState>& app_of(const Invocation& call) noexcept { return CallAccess::app(call); }

// What a command of the calling page's objects works with: the application, the calling page's
// window (alive when the call began) and the call.
struct PageCall {
  const std::shared_ptr<AppState>& app;
  std::shared_ptr<WindowState> window;
  const Invocation& call;
};

// The page that made the call, for a command that acts on that page's objects; not_found when the
// page is gone.
Result<PageCall> calling_page(const Invocation& call);

// The answer of a command about the calling page's objects, for that page.
using PageCommand = std::function<Result<nlohmann::json>(const PageCall&)>;

// A group whose every command acts on the calling page's objects: each finds that page
// (calling_page) and answers with what its body returns for it.
CommandTable page_commands(std::unordered_map<std::string_view, PageCommand> bodies);

}  // namespace shell::detail
