/*
 * Starts page_server.py as a Process, passing the reports file, the port count and each root. It
 * treats the first line of the server's standard output as a JSON array of the ports it listens
 * on. The reports file holds one JSON record per line. records() rereads it on every call, so
 * reports() and wait_for_report() see everything written up to that moment.
 */
#include "support/page_server.hpp"

#include <stdexcept>

namespace testsupport {

PageServer::PageServer(const std::vector<std::string>& roots, int ports) {
  std::vector<std::string> argv{"/usr/bin/python3", TEST_SUPPORT_DIR "/page_server.py",
                                "--reports",        reports_path_,
                                "--ports",          std::to_string(ports)};
  for (const auto& root : roots) {
    argv.push_back("--root");
    argv.push_back(root);
  }
  process_ = std::make_unique<Process>(argv);
  bool up =
      wait_until([&] { return process_->stdout_text().find('\n') != std::string::npos; }, std::chrono::seconds(30));
  if (!up) throw std::runtime_error("page server did not start: " + process_->stderr_text());
  // The whole output is parsed as one JSON array. For example, "[41233, 41234]\n" gives ports_
  // {41233, 41234}, and port() and origin() default to index 0.
  for (auto& p : nlohmann::json::parse(process_->stdout_text())) ports_.push_back(p.get<int>());
}

std::vector<nlohmann::json> PageServer::records() const { return json_lines(reports_path_); }

std::vector<nlohmann::json> PageServer::reports() const {
  std::vector<nlohmann::json> out;
  for (auto& r : records())
    if (r.contains("report")) out.push_back(r["report"]);
  return out;
}

nlohmann::json PageServer::wait_for_report(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds timeout) const {
  nlohmann::json found;
  // wait_until's result is not needed. If no report matches before the timeout, `found` stays a
  // default-constructed json, which is null.
  wait_until(
      [&] {
        for (auto& r : reports())
          if (match(r)) {
            found = r;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

}  // namespace testsupport
