// The way back to the page: what an invocation answers, handed to the transport that carried the
// call (bridge/webkit_reply.cpp). Invocation knows nothing of HTTP; the transport decides how an
// answer and an error's kind look on the wire.
#pragma once

#include <memory>
#include <string>

#include "shell/error.hpp"

namespace shell::detail {

struct Reply;

// One answer to one call.
struct Answer {
  enum class Type { json, bytes, error };
  Type type = Type::json;
  std::string body;                      // JSON text, raw bytes, or the error's message
  ErrorKind kind = ErrorKind::internal;  // errors only

  static Answer json(std::string text) { return {Type::json, std::move(text), ErrorKind::internal}; }
  static Answer bytes(std::string data) { return {Type::bytes, std::move(data), ErrorKind::internal}; }
  static Answer error(const Error& e) { return {Type::error, e.message, e.kind}; }
};

// Sends `answer` on the reply's request, unless the reply was answered already (only the first
// answer counts). A null reply (a call made without a transport, as the fuzzer makes them) takes
// nothing. Any thread: the request is finished on the main loop.
void send_answer(const std::shared_ptr<Reply>& reply, Answer answer) noexcept;

// Whether an answer was sent, or there is no reply to send one on. Any thread.
bool reply_answered(const std::shared_ptr<Reply>& reply) noexcept;

// The HTTP status that reports an error of `kind` to the page. The one place where kinds become
// statuses, for command errors and for the transport's own refusals alike.
int http_status(ErrorKind kind) noexcept;

}  // namespace shell::detail
