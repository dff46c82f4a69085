// A loopback HTTP server for page tests (page_server.py): serves a folder on one or more ports
// of 127.0.0.1 and collects what pages report with POST /report.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/process.hpp"

namespace testsupport {

class PageServer {
 public:
  PageServer(const std::string& root, int ports = 1) : PageServer(std::vector<std::string>{root}, ports) {}
  // Several folders: a path is served from the first that has it.
  PageServer(const std::vector<std::string>& roots, int ports = 1);

  int port(int index = 0) const { return ports_.at(index); }
  std::string origin(int index = 0) const { return "http://127.0.0.1:" + std::to_string(port(index)); }

  // Every record so far: {"report": value, "port": n}, {"request": path, "port": n} or {"log": ...}.
  std::vector<nlohmann::json> records() const;
  // The "report" values so far.
  std::vector<nlohmann::json> reports() const;
  // Waits until a report satisfies `match`; returns it, or null after the timeout.
  nlohmann::json wait_for_report(const std::function<bool(const nlohmann::json&)>& match,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  TempDir dir_{"reports"};
  std::string reports_path_ = dir_.path() / "reports";
  std::unique_ptr<Process> process_;
  std::vector<int> ports_;
};

}  // namespace testsupport
