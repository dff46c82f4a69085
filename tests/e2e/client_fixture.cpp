/*
 * Gives the end-to-end tests their shared helpers and fixture: window-manager queries and a close
 * request through the xprop and xdotool tools, a sweep of /proc that kills the client's web-engine
 * children, and ClientTest, which sets up a two-port page server before each test, launches the
 * client pointed at that server, waits for the pages' reports and finds the client's window. The
 * server must exist before start_client, since launching reads its origins, and TearDown drops the
 * client before the server.
 */
#include "client_fixture.hpp"

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace e2e {

// xprop lists windows in hex, so the decimal id is rewritten first, 26 as 0x1a; the pattern then
// wants a space, comma or # before it and a comma, space or end after, so 0x1a does not match
// inside 0x1a0.
bool listed_by_window_manager(const std::string& id) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
  std::string list = run("xprop -root _NET_CLIENT_LIST");
  return std::regex_search(list, std::regex(std::string("[ ,#]") + hex + "(,|\\s|$)"));
}

std::string icccm_state(const std::string& id) {
  std::smatch m;
  std::string out = run("xprop -id " + id + " WM_STATE");
  return std::regex_search(out, m, std::regex(R"(window state: (\w+))")) ? m[1].str() : "";
}

void request_close(const std::string& id) { run("xdotool windowactivate --sync " + id + " key alt+F4"); }

// Only direct children of parent whose name starts with the 15-character prefix are killed, since
// the kernel cuts names to 15 characters; only processes the signal reached are returned.
std::vector<pid_t> kill_web_processes(pid_t parent) {
  std::vector<pid_t> killed;
  DIR* proc = opendir("/proc");
  if (!proc) return killed;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // "pid (comm) state ppid ...": the name is cut to 15 characters, and may hold spaces.
    std::string stat = testsupport::read_file("/proc/" + std::string(entry->d_name) + "/stat");
    // rfind for the closing parenthesis, since the name itself may hold one.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && name.starts_with("WebKitWebProces") && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
      killed.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return killed;
}

void ClientTest::SetUp() {
  server = std::make_unique<testsupport::PageServer>(std::vector<std::string>{pages_dir(), E2E_PAGES_DIR}, 2);
}

void ClientTest::TearDown() {
  if (client && HasFailure()) {
    std::fprintf(stderr, "--- client stdout ---\n%s\n--- client stderr ---\n%s\n", client->stdout_text().c_str(),
                 client->stderr_text().c_str());
  }
  client.reset();
  server.reset();
}

void ClientTest::start_client(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
  client = launch_client(std::move(args), std::move(env));
}

std::unique_ptr<testsupport::Process> ClientTest::launch_client(std::vector<std::string> args,
                                                                std::map<std::string, std::optional<std::string>> env) {
  std::vector<std::string> argv{client_program};
  argv.insert(argv.end(), args.begin(), args.end());
  // emplace leaves any value the caller gave for these keys in place.
  env.emplace("TOLVIN_TEST_FRONTEND_URL", local("/"));
  env.emplace("TOLVIN_TEST_REMOTE_ORIGIN", server->origin(1));
  env.emplace("TOLVIN_URL", std::nullopt);
  return std::make_unique<testsupport::Process>(argv, env);
}

nlohmann::json ClientTest::wait_report(const std::string& name, std::chrono::milliseconds timeout) {
  auto found = server->wait_for_report([&](const nlohmann::json& r) { return r.value("name", "") == name; }, timeout);
  return found.is_null() ? found : found["value"];
}

// Polls for up to 30 seconds and returns an empty id if no window appeared.
std::string ClientTest::window_id() {
  std::string id;
  testsupport::wait_until(
      [&] {
        id = testsupport::window_of(client->pid());
        return !id.empty();
      },
      std::chrono::seconds(30));
  return id;
}

}  // namespace e2e
