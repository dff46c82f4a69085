// Errors are values across the whole shell: every operation that can fail answers
// std::expected<T, shell::Error>. Fatal start-up failures go through shell::fatal.
#pragma once

#include <expected>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace shell {

// What went wrong, for callers that act on the kind (the bridge's HTTP status, a retry) instead
// of matching on the message. The message stays the text a person reads.
enum class ErrorKind {
  internal,      // our own fault or one we cannot name better
  bad_argument,  // the caller's input is malformed or out of range
  not_found,     // what the caller names does not exist (or no longer)
  refused,       // it exists, but this caller may not do this
  unsupported,   // this shell or desktop cannot do it
  io,            // the system, a file, the bus or the network failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::internal;

  Error() = default;
  explicit Error(std::string text, ErrorKind k = ErrorKind::internal) : message(std::move(text)), kind(k) {}
  const std::string& text() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::internal) {
  return std::unexpected(Error(std::move(text), kind));
}

// Chaining results, as C++23's monadic std::expected members do (libstdc++ 12 lacks them):
//   result | and_then(f)        f(value) -> Result<U>; an error passes through
//   result | transform(f)       f(value) -> U (or void), wrapped; an error passes through
//   result | or_else(f)         f(error) -> Result<T>; a value passes through
//   result | transform_error(f) f(error) -> Error; a value passes through
// For Result<void>, f takes no value.
namespace detail {
template <class F>
struct AndThen {
  F f;
};
template <class F>
struct Transform {
  F f;
};
template <class F>
struct OrElse {
  F f;
};
template <class F>
struct TransformError {
  F f;
};

template <class F, class T>
decltype(auto) call_with_value(F& f, Result<T>& r) {
  if constexpr (std::is_void_v<T>) return std::invoke(f);
  else return std::invoke(f, std::move(*r));
}
}  // namespace detail

template <class F>
detail::AndThen<F> and_then(F f) {
  return {std::move(f)};
}
template <class F>
detail::Transform<F> transform(F f) {
  return {std::move(f)};
}
template <class F>
detail::OrElse<F> or_else(F f) {
  return {std::move(f)};
}
template <class F>
detail::TransformError<F> transform_error(F f) {
  return {std::move(f)};
}

template <class T, class F>
auto operator|(Result<T> r, detail::AndThen<F> op) {
  using Next = std::remove_cvref_t<decltype(detail::call_with_value(op.f, r))>;
  if (!r) return Next(std::unexpected(std::move(r.error())));
  return Next(detail::call_with_value(op.f, r));
}

template <class T, class F>
auto operator|(Result<T> r, detail::Transform<F> op) {
  using U = std::remove_cvref_t<decltype(detail::call_with_value(op.f, r))>;
  if (!r) return Result<U>(std::unexpected(std::move(r.error())));
  if constexpr (std::is_void_v<U>) {
    detail::call_with_value(op.f, r);
    return Result<void>();
  } else {
    return Result<U>(detail::call_with_value(op.f, r));
  }
}

template <class T, class F>
Result<T> operator|(Result<T> r, detail::OrElse<F> op) {
  if (r) return r;
  return std::invoke(op.f, std::move(r.error()));
}

template <class T, class F>
Result<T> operator|(Result<T> r, detail::TransformError<F> op) {
  if (r) return r;
  return std::unexpected(Error(std::invoke(op.f, std::move(r.error()))));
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
