/*
 * Swaps descriptor 2 for a file in a temporary folder and keeps a duplicate of the original in
 * saved_. stop restores the original once, and later calls do nothing. text flushes the stdio
 * buffer before reading the file, so what was written through `stderr` is included.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

StderrCapture::StderrCapture() {
  // The flush makes anything still buffered for the old target go there first, not into the
  // capture.
  std::fflush(stderr);
  int file = ::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) throw std::runtime_error("cannot capture standard error");
  // saved_ also serves as the capturing flag: it is -1 once stop has restored the descriptor.
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::text() const {
  std::fflush(stderr);
  return read_file(dir_.path() / "stderr");
}

std::vector<std::string> StderrCapture::lines() {
  // Stopping first sends later test output to the real standard error. The file can still be read
  // afterwards.
  stop();
  return lines_of(text());
}

void StderrCapture::stop() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testsupport
