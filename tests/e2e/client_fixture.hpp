// The test client (the real client built against the loopback test context) with its page server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"

namespace e2e {

// A loopback server with two ports: port 0 is the front-end location, port 1 the chat site's
// remote origin (not local, but matched by the remote pattern).
class ClientTest : public ::testing::Test {
 protected:
  // The folder the loopback server serves; what it lacks (report.js) comes from E2E_PAGES_DIR.
  virtual std::string pages_dir() const { return E2E_PAGES_DIR; }
  void SetUp() override;
  void TearDown() override;

  // Starts the client with `args`; extra environment on top of the test context's.
  void start_client(std::vector<std::string> args = {}, std::map<std::string, std::optional<std::string>> env = {});
  // Another launch of the client, as start_client makes it, for the test to hold.
  std::unique_ptr<testsupport::Process> launch_client(std::vector<std::string> args = {},
                                                      std::map<std::string, std::optional<std::string>> env = {});
  std::string local(const std::string& path = "/") const { return server->origin(0) + path; }
  std::string remote(const std::string& path = "/") const { return server->origin(1) + path; }
  // The report named `name` (its value), waiting for it; null on timeout.
  nlohmann::json wait_report(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The client's X window id, found through its process id.
  std::string window_id();

  // The client that start_client runs: built without developer tools unless a test picks
  // CLIENT_DEVTOOLS_EXE.
  std::string client_program = CLIENT_EXE;
  std::unique_ptr<testsupport::PageServer> server;
  std::unique_ptr<testsupport::Process> client;
};

// Runs a shell command line; its standard output.
using testsupport::run;

// What the window manager makes of the window `id` (as xdotool prints it): whether it lists it
// among its clients (_NET_CLIENT_LIST), and its ICCCM state ("Normal", "Iconic", "Withdrawn", or
// empty when the window has none).
bool listed_by_window_manager(const std::string& id);
std::string icccm_state(const std::string& id);
// Sends the window `id` a close request through the window manager, as its close button would.
void request_close(const std::string& id);
// Kills with SIGKILL, as the kernel's out-of-memory killer would, every WebKit web process that
// `parent` started; the pids it killed.
std::vector<pid_t> kill_web_processes(pid_t parent);

}  // namespace e2e
