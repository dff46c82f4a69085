// The page bridge's transport: commands come in over the shell's URI scheme as POST requests, are
// checked by the permission authority and handed on as Invocations (commands/commands.hpp
// routes them); each is answered on the same request through its Reply (bridge/webkit_reply.cpp).
//
// The caller is known by the request's Origin header, which the engine sets from the calling
// frame (an iframe sends its own origin); the view's current URI is never used for this, since it
// changes mid-navigation and says nothing about frames.
#include <libsoup/soup.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "bridge/arguments.hpp"
#include "bridge/bridge.hpp"
#include "bridge/webkit_page_scripts.hpp"
#include "bridge/webkit_reply.hpp"
#include "commands/commands.hpp"

namespace shell {

using detail::AppState;
using detail::WindowState;

namespace detail {
namespace {

constexpr const char* kIpcScheme = "shell-ipc";

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  gobj_ptr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char chunk[16384];
  while (true) {
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  return body;
}

// Refusals of the transport itself. Those about HTTP (method, media type, shutting down) carry
// their own status; the others are errors with a kind, reported as command errors are.
void refuse(WebKitURISchemeRequest* request, const std::string& allow_origin, int status, std::string why) {
  finish_request(request, response_headers(allow_origin), status, kTextType, std::move(why));
}

void refuse(WebKitURISchemeRequest* request, const std::string& allow_origin, const Error& error) {
  refuse(request, allow_origin, http_status(error.kind), error.text());
}

// The answer to a preflight: which methods and headers a call may use.
void allow_preflight(WebKitURISchemeRequest* request, const std::string& allow_origin) {
  soup_headers_ptr headers = response_headers(allow_origin);
  soup_message_headers_replace(headers.get(), "Access-Control-Allow-Methods", "POST");
  soup_message_headers_replace(headers.get(), "Access-Control-Allow-Headers", "Content-Type, Shell-Invoke-Key");
  soup_message_headers_replace(headers.get(), "Access-Control-Max-Age", "600");
  bytes_ptr nothing(g_bytes_new_static("", 0));
  gobj_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(nothing.get()));
  gobj_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), 204, nullptr);
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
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

  if (method && std::strcmp(method, "OPTIONS") == 0 && has_origin) return allow_preflight(request, allow_origin);
  if (!method || std::strcmp(method, "POST") != 0) {
    refuse(request, allow_origin, 405, "commands are sent with POST");
    return;
  }
  if (!has_origin) {
    refuse(request, "", Error("a call without an origin is refused", ErrorKind::refused));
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
  if (!key || app->bridge->invoke_key != key) {
    refuse(request, allow_origin,
           Error("the call does not come from the application's page script", ErrorKind::refused));
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = view ? detail::find_window_by_view(*app, view) : nullptr;
  if (!window) {
    refuse(request, allow_origin, Error("the call comes from no window of the application", ErrorKind::refused));
    return;
  }
  auto origin_url = Url::parse(origin_text);
  if (!origin_url) {
    refuse(request, allow_origin, Error("the call's origin is not a valid URL", ErrorKind::refused));
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar_ptr decoded(g_uri_unescape_string(path && path[0] == '/' ? path + 1 : "", nullptr));
  if (!decoded || !*decoded.get()) {
    refuse(request, allow_origin, Error("the call names no command", ErrorKind::bad_argument));
    return;
  }
  std::string command = decoded.get();

  acl::CallOrigin origin{detail::is_local_origin(*app, *origin_url), *origin_url};
  auto admitted = app->context.authority.check(command, window->label, window->label, origin);
  if (!admitted) {
    refuse(request, allow_origin, admitted.error());
    return;
  }

  auto arguments = parse_arguments(command, raw, read_body(request));
  if (!arguments) {
    refuse(request, allow_origin, arguments.error());
    return;
  }
  auto& [args, raw_body] = *arguments;

  auto reply = make_reply(request, view, allow_origin);
  Invocation call(command, std::move(args), std::move(raw_body), window->label, window->label, std::move(origin),
                  std::move(*admitted), app, reply);
  route_call(std::move(call));
}

// A command that throws leaves its call unanswered (the page's promise pending); the client goes on.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  run_guarded("a page's command", [&] { handle_request(request, data); });
}

}  // namespace

namespace {

std::string random_key() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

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
    return fail("the arguments of " + command + " nest deeper than " + std::to_string(kMaxNesting) + " levels",
                ErrorKind::bad_argument);
  auto args = nlohmann::json::parse(body, nullptr, false);
  if (args.is_discarded()) return fail("the arguments of " + command + " are not valid JSON", ErrorKind::bad_argument);
  if (!args.is_object()) return fail("the arguments of " + command + " must be a JSON object", ErrorKind::bad_argument);
  return CallArguments{std::move(args), std::nullopt};
}

bool is_local_origin(const AppState& app, const Url& url) {
  if (url.scheme() == kIpcScheme) return true;
  return url.same_origin(app.context.config.build.frontend_dist);
}

void start_bridge(const std::shared_ptr<AppState>& app) {
  app->bridge->invoke_key = random_key();
  app->bridge->page_scripts = page_scripts_with_key(app->context, app->bridge->invoke_key);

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

}  // namespace shell
