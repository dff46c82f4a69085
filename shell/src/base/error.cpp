/*
 * Ends the process on an unrecoverable error: `fatal` prints the message and exits with status
 * 101, and `fatal_unwrap` first reports the failed result with its file, line and column.
 */
#include "shell/error.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/thread_internal.hpp"

namespace shell {

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::fflush(stdout);
  // `_exit` skips atexit handlers and stdio's own flushing, so both streams are flushed by hand
  // above.
  _exit(101);
}

void fatal_unwrap(const Error& error, std::source_location where) {
  std::fprintf(stderr, "a result that had to succeed was an error: %s\n  at %s:%u:%u\n", error.message.c_str(),
               where.file_name(), static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()));
  std::fflush(stderr);
  if (detail::on_context_thread()) detail::end_context_thread();
  fatal("the generated context failed while it was being created");
}

}  // namespace shell
