// Pending replies to calls, and how answers and error kinds look on the wire.
//
// A Reply's life: the scheme handler makes it on the main thread, with a strong reference on the
// request and a weak pointer on the web view that sent it, and hands it to the Invocation. The
// Invocation may travel to another thread (an asynchronous command) and be answered or dropped
// there. Both the answer and the Reply's deletion are therefore moved to the main loop, where the
// WebKit objects may be touched and where GObject nulls the weak pointer when the view goes: a
// reply whose view is gone finishes nothing, and its request is released on the main thread
// whichever thread let go of the Reply last.
#include "bridge/webkit_reply.hpp"

#include <atomic>

#include "base/main_loop.hpp"

namespace shell::detail {

struct Reply {
  gobj_ptr<WebKitURISchemeRequest> request;
  std::string allow_origin;
  WebKitWebView* view = nullptr;  // weak: nulled by GObject when the view goes (main thread)
  std::atomic<bool> answered{false};

  ~Reply() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

namespace {

void finish_reply(Reply& reply, Answer answer) {
  if (!reply.view || !reply.request) return;
  int status = 200;
  const char* type = kJsonType;
  switch (answer.type) {
    case Answer::Type::json: break;
    case Answer::Type::bytes: type = kBytesType; break;
    case Answer::Type::error:
      status = http_status(answer.kind);
      type = kTextType;
      break;
  }
  auto request = std::move(reply.request);
  finish_request(request.get(), response_headers(reply.allow_origin), status, type, std::move(answer.body));
}

}  // namespace

int http_status(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::bad_argument: return 400;
    case ErrorKind::refused: return 403;
    case ErrorKind::not_found: return 404;
    case ErrorKind::unsupported: return 501;
    case ErrorKind::io:
    case ErrorKind::internal: return 500;
  }
  return 500;
}

soup_headers_ptr response_headers(const std::string& allow_origin) {
  soup_headers_ptr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (!allow_origin.empty()) {
    soup_message_headers_replace(headers.get(), "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_replace(headers.get(), "Vary", "Origin");
  }
  soup_message_headers_replace(headers.get(), "Cache-Control", "no-store");
  return headers;
}

void finish_request(WebKitURISchemeRequest* request, soup_headers_ptr headers, int status, const char* content_type,
                    std::string body) {
  gsize size = body.size();
  // The bytes own the text: the stream may be read after this function returns.
  auto* text = new std::string(std::move(body));
  bytes_ptr bytes(g_bytes_new_with_free_func(
      text->data(), size, [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, text));
  gobj_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  gobj_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The header set replaces the response's headers: the page reads the type from it (raw bytes).
  soup_message_headers_replace(headers.get(), "Content-Type", content_type);
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::shared_ptr<Reply> make_reply(WebKitURISchemeRequest* request, WebKitWebView* view, std::string allow_origin) {
  auto reply = std::make_unique<Reply>();
  reply->request = gobj_ptr<WebKitURISchemeRequest>::ref(request);
  reply->allow_origin = std::move(allow_origin);
  reply->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&reply->view));
  return std::shared_ptr<Reply>(reply.release(),
                                [](Reply* r) noexcept { delete_on_main_loop(std::unique_ptr<Reply>(r)); });
}

void send_answer(const std::shared_ptr<Reply>& reply, Answer answer) noexcept {
  if (!reply || reply->answered.exchange(true)) return;
  invoke_on_main_loop([reply, answer = std::move(answer)]() mutable { finish_reply(*reply, std::move(answer)); });
}

bool reply_answered(const std::shared_ptr<Reply>& reply) noexcept { return !reply || reply->answered; }

}  // namespace shell::detail
