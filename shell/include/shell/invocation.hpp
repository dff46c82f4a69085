// One command call from a page, and the application's own command table.
//
// A command takes the call it is given: it answers at once, or keeps the call and answers later
// from any thread (an asynchronous command). The shell never touches a call again once it has
// handed it to a command, so a command's contract does not depend on what it returns.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"
#include "shell/permissions.hpp"

namespace shell {

namespace detail {
struct AppState;
struct Reply;
struct CallAccess;  // the shell's own way into a call; defined only inside the shell
}  // namespace detail

class AppHandle;
class Window;

// The name, the arguments, where the call came from, and the way to answer. Movable; answering is
// allowed from any thread, once (later answers are ignored). An invocation dropped without an
// answer leaves the page's promise pending (a restart, for instance, answers nothing).
class Invocation {
 public:
  Invocation(std::string command, nlohmann::json args, std::optional<std::string> raw_body, std::string window_label,
             std::string webview_label, acl::CallOrigin origin, std::vector<const acl::ResolvedCommand*> acl,
             std::shared_ptr<detail::AppState> app, std::shared_ptr<detail::Reply> reply);
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;
  ~Invocation();

  const std::string& command() const noexcept { return command_; }
  // The named arguments: always a JSON object (empty when the page sent none).
  const nlohmann::json& args() const noexcept { return args_; }
  // Set when the page sent bytes instead of named arguments.
  bool has_raw_body() const noexcept { return raw_body_.has_value(); }
  const std::string& window_label() const noexcept { return window_label_; }
  const std::string& webview_label() const noexcept { return webview_label_; }
  const acl::CallOrigin& origin() const noexcept { return origin_; }
  const std::vector<const acl::ResolvedCommand*>& acl() const noexcept { return acl_; }

  // Named arguments, by exact key. The error (ErrorKind::bad_argument) names the key, the command
  // and the reason (missing, the type found, or a raw byte body).
  Result<bool> arg_bool(std::string_view key) const;
  Result<std::string> arg_string(std::string_view key) const;
  Result<std::optional<std::string>> arg_optional_string(std::string_view key) const;
  Result<double> arg_number(std::string_view key) const;
  Result<const nlohmann::json*> arg_value(std::string_view key) const;  // present, any type

  // The shell's argument error for this call: "invalid argument `key` for command `name`: reason",
  // of kind bad_argument. For commands that check an argument's value further.
  std::unexpected<Error> bad_argument(std::string_view key, std::string_view reason) const;

  // The application handle for this call (the shell's, never the page's).
  Result<AppHandle> app() const;
  // The calling window (main thread).
  Result<Window> window() const;

  void resolve(const nlohmann::json& value);
  // Resolves with JSON text the caller wrote, for answers whose key order is part of the contract
  // (nlohmann::json sorts keys; an ordered_json's dump keeps them). Not checked again.
  void resolve_json(std::string json_text);
  // Answers raw bytes: the page receives an ArrayBuffer.
  void resolve_bytes(std::string bytes);
  // Rejects with the error's text; its kind decides how the transport reports it.
  void reject(const Error& error);

  // Resolves with the value, or rejects with the error.
  void respond(const Result<nlohmann::json>& answer);
  // The same for an answer whose key order is part of the contract.
  void respond_ordered(const Result<nlohmann::ordered_json>& answer);
  // The same for an answer of raw bytes.
  void respond_bytes(Result<std::string> answer);

  bool answered() const noexcept;

 private:
  friend struct detail::CallAccess;

  std::string command_;
  nlohmann::json args_;
  std::optional<std::string> raw_body_;
  std::string window_label_;
  std::string webview_label_;
  acl::CallOrigin origin_;
  std::vector<const acl::ResolvedCommand*> acl_;
  std::shared_ptr<detail::AppState> app_;
  std::shared_ptr<detail::Reply> reply_;
};

// One command. It owns the call from the moment it is called: it answers before it returns, or
// keeps the call and answers later from any thread. Main thread.
using Command = std::function<void(Invocation)>;

// Commands by name. The application's own table takes every admitted call whose name does not
// begin "plugin:", and a name that is not in it is rejected as not found; a plugin's table (as
// each of the shell's own groups) takes "plugin:<its name>|<command>", and a command that is not
// in it is rejected as unsupported. Neither calls anything for a name it lacks.
using CommandTable = std::map<std::string, Command, std::less<>>;

// A command that answers at once with what `body(const Invocation&)` returns: a
// Result<nlohmann::json>, or a Result<nlohmann::ordered_json> for an answer whose key order is
// part of the contract.
template <class F>
Command answer_with(F body) {
  return [body = std::move(body)](Invocation call) {
    using Answer = std::invoke_result_t<const F&, const Invocation&>;
    if constexpr (std::is_same_v<Answer, Result<nlohmann::ordered_json>>)
      call.respond_ordered(body(std::as_const(call)));
    else call.respond(body(std::as_const(call)));
  };
}

}  // namespace shell
