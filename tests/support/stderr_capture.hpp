// Standard error, captured in a file while the code under test writes to it from any thread.
#pragma once

#include <string>
#include <vector>

#include "support/files.hpp"

namespace testsupport {

// Redirects this process's standard error (the descriptor, so that what C code and other threads
// write is caught too) into a file until stop() or the end of the capture.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What has been written so far; the capture goes on.
  std::string text() const;
  // Ends the capture (what the test reports afterwards shows again), then answers what was written,
  // line by line.
  std::vector<std::string> lines();
  void stop();

 private:
  TempDir dir_{"stderr"};
  int saved_ = -1;
};

}  // namespace testsupport
