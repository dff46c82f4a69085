// Errors are values across the whole shell: every operation that can fail answers
// std::expected<T, shell::Error>. Fatal start-up failures go through shell::fatal.
#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <string_view>

namespace shell {

// What went wrong, for callers that act on the kind (the bridge's HTTP status, a retry) instead
// of matching on the message. The message stays the text a person reads.
enum class ErrorKind {
  kInternal,     // our own fault or one we cannot name better
  kBadArgument,  // the caller's input is malformed or out of range
  kNotFound,     // what the caller names does not exist (or no longer)
  kRefused,      // it exists, but this caller may not do this
  kUnsupported,  // this shell or desktop cannot do it
  kIo,           // the system, a file, the bus or the network failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kInternal;

  Error() = default;
  explicit Error(std::string text, ErrorKind k = ErrorKind::kInternal) : message(std::move(text)), kind(k) {}
  const std::string& text() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kInternal) {
  return std::unexpected(Error(std::move(text), kind));
}

// Writes `message` on standard error and ends the process with status 101. Never shows a
// dialog. Any thread.
[[noreturn]] void fatal(std::string_view message) noexcept;

// The report for a built-in value that had to parse and did not. On the context thread it ends
// that thread only (the thread that joins it adds the shell's own line and exits 101); anywhere
// else it ends the process with status 101.
// Not noexcept: ending the context thread unwinds its stack, which a noexcept frame would turn
// into std::terminate.
[[noreturn]] void fatal_unwrap(const Error& error, std::source_location where);

// Unwraps a result that must succeed while the built-in context is assembled.
template <class T>
T must(Result<T>&& result, std::source_location where) {
  if (!result) fatal_unwrap(result.error(), where);
  return std::move(*result);
}

}  // namespace shell
