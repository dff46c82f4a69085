// The WebKit side of answering a call: the pending reply that an Invocation holds, and the
// responses the scheme handler finishes its requests with. Main thread unless said otherwise.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/gobj.hpp"
#include "bridge/reply.hpp"

namespace shell::detail {

using soup_headers_ptr = c_ptr<SoupMessageHeaders, soup_message_headers_unref>;

inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kBytesType = "application/octet-stream";
inline constexpr const char* kTextType = "text/plain";

// The headers every answer carries: no caching, and the caller's origin echoed back (with
// "Vary: Origin") when it has one that may be echoed.
soup_headers_ptr response_headers(const std::string& allow_origin);

// Finishes `request` with `status`, `headers` (given "Content-Type" here) and `body`.
void finish_request(WebKitURISchemeRequest* request, soup_headers_ptr headers, int status, const char* content_type,
                    std::string body);

// A pending reply for `request`, made by `view`, whose answers echo `allow_origin`.
std::shared_ptr<Reply> make_reply(WebKitURISchemeRequest* request, WebKitWebView* view, std::string allow_origin);

}  // namespace shell::detail
