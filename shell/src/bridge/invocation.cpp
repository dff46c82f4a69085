// Invocation: a call's arguments as the commands read them, and its answers, which go to the
// transport's reply (bridge/reply.hpp). Any thread, except window() (main thread).
#include "shell/invocation.hpp"

#include "app/app.hpp"
#include "bridge/reply.hpp"

namespace shell {

// Every part is moved in as given. `reply` may be null, in which case answers go nowhere.
Invocation::Invocation(std::string command, nlohmann::json args, std::optional<std::string> raw_body,
                       std::string window_label, std::string webview_label, acl::CallOrigin origin,
                       std::vector<const acl::ResolvedCommand*> acl, std::shared_ptr<detail::AppState> app,
                       std::shared_ptr<detail::Reply> reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      raw_body_(std::move(raw_body)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      origin_(std::move(origin)),
      acl_(std::move(acl)),
      app_(std::move(app)),
      reply_(std::move(reply)) {}

Invocation::~Invocation() = default;

namespace {

// Words the found type for error messages. All numeric kinds, whether signed, unsigned or float,
// fall through to "a number".
const char* type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "bytes";
    default: return "a number";
  }
}

// When a raw body is present, every named-argument read fails with this reason.
constexpr std::string_view kRawBody = "the call carried a raw byte body instead of named arguments";

// The replace handler puts U+FFFD in place of invalid UTF-8 inside strings instead of throwing.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// For example, key "rid" on command "close" gives "invalid argument `rid` for command `close`:
// <reason>", with the kind bad_argument.
std::unexpected<Error> Invocation::bad_argument(std::string_view key, std::string_view reason) const {
  return fail("invalid argument `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason),
              ErrorKind::bad_argument);
}

// Answers a pointer into args_, which stays valid while this invocation lives. A key that is
// present with a null value counts as found, and the typed readers then reject it by its type.
Result<const nlohmann::json*> Invocation::arg_value(std::string_view key) const {
  if (raw_body_) return bad_argument(key, kRawBody);
  auto it = args_.find(key);
  if (it == args_.end()) return bad_argument(key, "the required key is missing");
  return &*it;
}

// A failure from arg_value, such as a raw body or a missing key, passes through unchanged.
// Otherwise the value's type is checked and the type actually found is named.
Result<bool> Invocation::arg_bool(std::string_view key) const {
  return arg_value(key) | and_then([&](const nlohmann::json* v) -> Result<bool> {
           if (!v->is_boolean()) return bad_argument(key, std::string("expected a boolean, found ") + type_name(*v));
           return v->get<bool>();
         });
}

Result<std::string> Invocation::arg_string(std::string_view key) const {
  return arg_value(key) | and_then([&](const nlohmann::json* v) -> Result<std::string> {
           if (!v->is_string()) return bad_argument(key, std::string("expected a string, found ") + type_name(*v));
           return v->get<std::string>();
         });
}

// Integers are accepted too and converted to double, so values beyond 2^53 lose precision.
Result<double> Invocation::arg_number(std::string_view key) const {
  return arg_value(key) | and_then([&](const nlohmann::json* v) -> Result<double> {
           if (!v->is_number()) return bad_argument(key, std::string("expected a number, found ") + type_name(*v));
           return v->get<double>();
         });
}

// Unlike the required readers, a missing or null key answers an empty optional. Any other
// non-string value is still an error.
Result<std::optional<std::string>> Invocation::arg_optional_string(std::string_view key) const {
  if (raw_body_) return bad_argument(key, kRawBody);
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return bad_argument(key, std::string("expected a string, found ") + type_name(*it));
  return std::optional<std::string>(it->get<std::string>());
}

Result<AppHandle> Invocation::app() const {
  if (!app_) return fail("the application is gone", ErrorKind::not_found);
  return AppHandle(app_);
}

// Looks the window up by the window label, not the web-view label, and refuses a window that is no
// longer alive.
Result<Window> Invocation::window() const {
  if (!app_) return fail("the application is gone", ErrorKind::not_found);
  auto w = detail::find_window(*app_, window_label_);
  if (!w || !w->alive) return fail("the calling window is gone", ErrorKind::not_found);
  return Window(w);
}

void Invocation::resolve(const nlohmann::json& value) {
  detail::send_answer(reply_, detail::Answer::json(dump(value)));
}

void Invocation::resolve_json(std::string json_text) {
  detail::send_answer(reply_, detail::Answer::json(std::move(json_text)));
}

void Invocation::resolve_bytes(std::string bytes) {
  detail::send_answer(reply_, detail::Answer::bytes(std::move(bytes)));
}

// Like every answer, this reaches the page only if no answer was sent before it.
void Invocation::reject(const Error& error) { detail::send_answer(reply_, detail::Answer::error(error)); }

void Invocation::respond(const Result<nlohmann::json>& answer) {
  if (answer) resolve(*answer);
  else reject(answer.error());
}

// ordered_json keeps the keys in insertion order. It is dumped with the same replacing handler as
// resolve.
void Invocation::respond_ordered(const Result<nlohmann::ordered_json>& answer) {
  if (answer) resolve_json(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  else reject(answer.error());
}

void Invocation::respond_bytes(Result<std::string> answer) {
  if (answer) resolve_bytes(std::move(*answer));
  else reject(answer.error());
}

bool Invocation::answered() const noexcept { return detail::reply_answered(reply_); }

}  // namespace shell
