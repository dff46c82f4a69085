// The page bridge: commands come in over the shell's URI scheme as POST requests, are checked by
// the permission authority, routed, and answered on the same request.
//
// The caller is known by the request's Origin header, which the engine sets from the calling
// frame (an iframe sends its own origin); the view's current URI is never used for this, since it
// changes mid-navigation and says nothing about frames.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "app/app_state.hpp"

namespace shell {

using detail::AppState;
using detail::WindowState;

namespace detail {

// One pending answer. Created and finished on the main thread; resolve/reject may come from any
// thread and are marshalled there.
struct Reply {
  gobj_ptr<WebKitURISchemeRequest> request;
  std::string allow_origin;
  WebKitWebView* view = nullptr;  // weak pointer: nulled by GObject when the view goes
  std::atomic<bool> answered{false};

  ~Reply() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

namespace {

SoupMessageHeaders* response_headers(const std::string& allow_origin) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_replace(headers, "Vary", "Origin");
  }
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  return headers;
}

void finish(WebKitURISchemeRequest* request, const std::string& allow_origin, int status, const char* content_type,
            std::string body) {
  gsize size = body.size();
  auto* bytes = g_bytes_new(body.data(), size);
  gobj_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // The header set replaces the response's headers: the page reads the type from it (raw bytes).
  SoupMessageHeaders* headers = response_headers(allow_origin);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

constexpr const char* kJson = "application/json";
constexpr const char* kBytes = "application/octet-stream";
constexpr const char* kText = "text/plain";

void finish_reply(const std::shared_ptr<Reply>& reply, int status, const char* content_type, std::string body) {
  // The page (or its view) may be gone by the time an asynchronous command finishes.
  if (!reply->view || !reply->request) return;
  finish(reply->request.get(), reply->allow_origin, status, content_type, std::move(body));
  reply->request = gobj_ptr<WebKitURISchemeRequest>();
}

void answer(const std::shared_ptr<Reply>& reply, int status, const char* content_type, std::string body) {
  if (!reply || reply->answered.exchange(true)) return;
  if (g_main_context_is_owner(g_main_context_default())) {
    finish_reply(reply, status, content_type, std::move(body));
    return;
  }
  auto* task = new std::function<void()>([reply, status, content_type, body = std::move(body)]() mutable {
    finish_reply(reply, status, content_type, std::move(body));
  });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

// WebKit objects must be released on the main thread, whichever thread drops the last answer.
std::shared_ptr<Reply> make_reply(WebKitURISchemeRequest* request, WebKitWebView* view, std::string allow_origin) {
  auto* reply = new Reply;
  reply->request = gobj_ptr<WebKitURISchemeRequest>::ref(request);
  reply->allow_origin = std::move(allow_origin);
  reply->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&reply->view));
  return std::shared_ptr<Reply>(reply, [](Reply* r) {
    if (g_main_context_is_owner(g_main_context_default())) {
      delete r;
      return;
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, r,
        [](gpointer data) noexcept { delete static_cast<Reply*>(data); });
  });
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[16384];
  while (true) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

void refuse(WebKitURISchemeRequest* request, const std::string& allow_origin, int status, const std::string& why) {
  finish(request, allow_origin, status, "text/plain", why);
}

void route(const std::shared_ptr<AppState>& app, Invocation call) {
  const std::string name = call.command();
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    if (bar == std::string::npos) {
      call.reject("command " + name + " not found");
      return;
    }
    std::string_view group = std::string_view(name).substr(7, bar - 7);
    std::string_view command = std::string_view(name).substr(bar + 1);
    for (auto& plugin : app->plugins)
      if (plugin->name() == group) {
        if (!plugin->handle(command, call) && !call.answered())
          call.reject("command " + name + " is not supported by this shell");
        return;
      }
    if (!detail::handle_core_command(app, group, command, call) && !call.answered())
      call.reject("command " + name + " is not supported by this shell");
    return;
  }
  if (!app->invoke_handler || !app->invoke_handler(std::move(call))) {
    // Not handled: the call was not consumed, so it can still be answered.
    call.reject("command " + name + " not found");
  }
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!app) {
    refuse(request, "", 503, "the application is shutting down");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string origin_text = origin_header ? origin_header : "";
  // Only a real origin may be echoed back; "null" (sandboxed frames, opaque origins) never.
  bool has_origin = !origin_text.empty() && origin_text != "null";
  std::string allow_origin = has_origin ? origin_text : "";

  if (method && std::strcmp(method, "OPTIONS") == 0 && has_origin) {
    SoupMessageHeaders* h = response_headers(allow_origin);
    soup_message_headers_replace(h, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(h, "Access-Control-Allow-Headers", "Content-Type, Shell-Invoke-Key");
    soup_message_headers_replace(h, "Access-Control-Max-Age", "600");
    auto* bytes = g_bytes_new_static("", 0);
    gobj_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream.get(), 0);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    refuse(request, allow_origin, 405, "commands are sent with POST");
    return;
  }
  if (!has_origin) {
    refuse(request, "", 403, "a call without an origin is refused");
    return;
  }
  const char* content_type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  bool json = content_type && std::strcmp(content_type, "application/json") == 0;
  bool raw = content_type && std::strcmp(content_type, "application/octet-stream") == 0;
  if (!json && !raw) {
    refuse(request, allow_origin, 415, "commands carry application/json or application/octet-stream");
    return;
  }
  const char* key = headers ? soup_message_headers_get_one(headers, "Shell-Invoke-Key") : nullptr;
  if (!key || app->invoke_key != key) {
    refuse(request, allow_origin, 403, "the call does not come from the application's page script");
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = view ? detail::find_window_by_view(*app, view) : nullptr;
  if (!window) {
    refuse(request, allow_origin, 403, "the call comes from no window of the application");
    return;
  }
  auto origin_url = Url::parse(origin_text);
  if (!origin_url) {
    refuse(request, allow_origin, 403, "the call's origin is not a valid URL");
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar_ptr decoded(g_uri_unescape_string(path && path[0] == '/' ? path + 1 : "", nullptr));
  if (!decoded || !*decoded.get()) {
    refuse(request, allow_origin, 400, "the call names no command");
    return;
  }
  std::string command = decoded.get();

  acl::CallOrigin origin{detail::is_local_origin(*app, *origin_url), *origin_url};
  auto admitted = app->context.authority.check(command, window->label, window->label, origin);
  if (!admitted) {
    refuse(request, allow_origin, 403, admitted.error().text());
    return;
  }

  auto arguments = parse_arguments(command, raw, read_body(request));
  if (!arguments) {
    refuse(request, allow_origin, 400, arguments.error().text());
    return;
  }
  auto& [args, raw_body] = *arguments;

  auto reply = make_reply(request, view, allow_origin);
  Invocation call(command, std::move(args), std::move(raw_body), window->label, window->label, std::move(origin),
                  std::move(*admitted), app, reply);
  route(app, std::move(call));
}

}  // namespace

namespace {
// Deeper JSON than any real call needs would make later recursive work on it (writing it out for
// an event) exhaust the stack.
constexpr int kMaxNesting = 512;

bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
}  // namespace

Result<CallArguments> parse_arguments(const std::string& command, bool raw, std::string body) {
  if (raw) return CallArguments{nlohmann::json::object(), std::move(body)};
  if (body.empty()) return CallArguments{nlohmann::json::object(), std::nullopt};
  if (nested_too_deep(body))
    return fail("the arguments of " + command + " nest deeper than " + std::to_string(kMaxNesting) + " levels");
  auto args = nlohmann::json::parse(body, nullptr, false);
  if (args.is_discarded()) return fail("the arguments of " + command + " are not valid JSON");
  if (!args.is_object()) return fail("the arguments of " + command + " must be a JSON object");
  return CallArguments{std::move(args), std::nullopt};
}

bool is_local_origin(const AppState& app, const Url& url) {
  if (url.scheme() == kIpcScheme) return true;
  return url.same_origin(app.context.config.build.frontend_dist);
}

void register_ipc_scheme(const std::shared_ptr<AppState>& app) {
  const auto& id = app->context.config.identifier;
  gchar_ptr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  gchar_ptr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  // Persistent storage, so that the chat keeps its login between runs.
  gobj_ptr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  app->web_context = gobj_ptr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* context = app->web_context.get();
  webkit_web_context_register_uri_scheme(
      context, kIpcScheme, on_ipc_request, new std::weak_ptr<AppState>(app),
      [](gpointer data) noexcept { delete static_cast<std::weak_ptr<AppState>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

}  // namespace detail

// ---- Invocation -------------------------------------------------------------------------------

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

std::unexpected<Error> arg_error(const std::string& command, std::string_view key, const std::string& reason) {
  return fail("invalid argument `" + std::string(key) + "` for command `" + command + "`: " + reason);
}

}  // namespace

Result<const nlohmann::json*> Invocation::arg_value(std::string_view key) const {
  if (raw_body_) return arg_error(command_, key, "the call carried a raw byte body instead of named arguments");
  auto it = args_.find(key);
  if (it == args_.end()) return arg_error(command_, key, "the required key is missing");
  return &*it;
}

Result<bool> Invocation::arg_bool(std::string_view key) const {
  auto v = arg_value(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return arg_error(command_, key, std::string("expected a boolean, found ") + type_name(**v));
  return (*v)->get<bool>();
}

Result<std::string> Invocation::arg_string(std::string_view key) const {
  auto v = arg_value(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return arg_error(command_, key, std::string("expected a string, found ") + type_name(**v));
  return (*v)->get<std::string>();
}

Result<double> Invocation::arg_number(std::string_view key) const {
  auto v = arg_value(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_number()) return arg_error(command_, key, std::string("expected a number, found ") + type_name(**v));
  return (*v)->get<double>();
}

Result<std::optional<std::string>> Invocation::arg_optional_string(std::string_view key) const {
  if (raw_body_) return arg_error(command_, key, "the call carried a raw byte body instead of named arguments");
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return arg_error(command_, key, std::string("expected a string, found ") + type_name(*it));
  return std::optional<std::string>(it->get<std::string>());
}

Result<AppHandle> Invocation::app() const {
  if (!app_) return fail("the application is gone");
  return AppHandle(app_);
}

Result<Window> Invocation::window() const {
  if (!app_) return fail("the application is gone");
  auto w = detail::find_window(*app_, window_label_);
  if (!w || !w->alive) return fail("the calling window is gone");
  return Window(w);
}

void Invocation::resolve(const nlohmann::json& value) {
  detail::answer(reply_, 200, detail::kJson, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Invocation::resolve_json(std::string json) { detail::answer(reply_, 200, detail::kJson, std::move(json)); }

void Invocation::resolve_bytes(std::string bytes) { detail::answer(reply_, 200, detail::kBytes, std::move(bytes)); }

void Invocation::reject(std::string message) { detail::answer(reply_, 400, detail::kText, std::move(message)); }

void Invocation::respond(const Result<nlohmann::json>& answer) {
  if (answer)
    resolve(*answer);
  else
    reject(answer.error().text());
}

bool Invocation::answered() const noexcept { return !reply_ || reply_->answered; }

}  // namespace shell
