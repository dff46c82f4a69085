// Link opening from real pages: mouse clicks on links and direct calls of "open", against a test
// default browser (a desktop entry in the private XDG data folder, made the default for the web,
// mail and phone schemes and for everything a leaked target could turn into) that records every
// argument it is started with.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "client_fixture.hpp"

namespace {

using nlohmann::json;

// Returns a required environment variable, treating an empty value the same as a missing one, so
// the fixture never builds its folders from an empty base.
std::string env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set: run inside with-desktop.sh");
  return value;
}

class OpenerTest : public e2e::ClientTest {
 protected:
  std::string pages_dir() const override { return OPENER_TEST_DIR "/pages"; }

  // Installs the recording browser as the default for every kind below before any test starts the
  // client; start and browser_starts both rely on the folders set here.
  void SetUp() override {
    ClientTest::SetUp();
    std::string data = env_dir("XDG_DATA_HOME"), config = env_dir("XDG_CONFIG_HOME");
    std::string runtime = env_dir("XDG_RUNTIME_DIR");
    // The recorder's output folder; it is handed to the client as OPENER_DIR and read back by
    // browser_starts.
    opened_dir = runtime + "/opened";
    // A marker path that the hostile targets wrap in a "touch" command; if the file ever exists, a
    // target was run by a shell.
    pwn = runtime + "/pwned";
    // mkdir is not recursive, so the data folder must come before its applications subfolder;
    // failures such as an already existing folder are ignored.
    for (const auto& dir : {data, data + "/applications", config, opened_dir}) mkdir(dir.c_str(), 0700);

    // Every kind a refused target could become if it reached the launcher goes to the recorder too,
    // so a leak shows up as a recorded start instead of another program.
    const std::vector<std::string> kinds = {"x-scheme-handler/http",
                                            "x-scheme-handler/https",
                                            "x-scheme-handler/mailto",
                                            "x-scheme-handler/tel",
                                            "x-scheme-handler/file",
                                            "x-scheme-handler/smb",
                                            "x-scheme-handler/javascript",
                                            "x-scheme-handler/ftp",
                                            "x-scheme-handler/data",
                                            "inode/directory",
                                            "text/plain",
                                            "text/html",
                                            "application/octet-stream"};
    // Both texts grow one kind at a time: for "text/plain" the MIME list gets "text/plain;" and
    // the defaults get "text/plain=tolvin-test-browser.desktop" on a line of its own.
    std::string mime_types, defaults = "[Default Applications]\n";
    for (const auto& kind : kinds) {
      mime_types += kind + ";";
      defaults += kind + "=tolvin-test-browser.desktop\n";
    }
    // The Exec line quotes the recorder's path and passes %u, which under the desktop entry
    // standard stands for a single URL, so each start should carry exactly one argument.
    testsupport::write_file(data + "/applications/tolvin-test-browser.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=\"" OPENER_TEST_DIR
                            "/record_open.sh\" %u\nMimeType=" +
                                mime_types + "\nNoDisplay=true\n");
    testsupport::write_file(config + "/mimeapps.list", defaults);
  }

  void start(const std::string& page) {
    // The page learns the marker path from its own query, so it can build the hostile targets
    // around it.
    start_client({"--server=" + local(page + "?pwn=" + pwn)}, {{"OPENER_DIR", opened_dir}});
  }

  // The arguments of every start of the test browser so far, one list per start.
  std::vector<std::vector<std::string>> browser_starts() const {
    std::vector<std::vector<std::string>> starts;
    DIR* dir = opendir(opened_dir.c_str());
    // A missing output folder means no start yet, which lets the wait loop poll before anything
    // was recorded.
    if (!dir) return starts;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Only files whose names begin with "opened." count as starts; ".", ".." and anything else
      // are skipped.
      if (!name.starts_with("opened.")) continue;
      std::string text = testsupport::read_file(opened_dir + "/" + name);
      std::vector<std::string> fields;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      // The first field is the argument count the program was given.
      EXPECT_FALSE(fields.empty()) << name;
      if (!fields.empty()) {
        // The count must equal the number of fields after it, so an argument split or lost on the
        // way fails here; in the example above "1" matches one field.
        EXPECT_EQ(fields[0], std::to_string(fields.size() - 1)) << name;
        fields.erase(fields.begin());
      }
      starts.push_back(std::move(fields));
    }
    closedir(dir);
    // readdir order is unspecified, so the starts are sorted to compare without regard to order.
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  // Waits for `expected` starts, then a little longer so that one too many would show.
  void expect_browser_started_with(std::vector<std::string> expected) {
    // Polls until at least as many starts were recorded as expected, for at most 15 seconds.
    testsupport::wait_until([&] { return browser_starts().size() >= expected.size(); }, std::chrono::seconds(15));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<std::vector<std::string>> want;
    // Each expected target becomes one start with exactly that one argument, sorted the same way
    // browser_starts sorts.
    for (auto& target : expected) want.push_back({target});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(browser_starts(), want);
    // access returns nonzero when the marker file does not exist.
    EXPECT_NE(access(pwn.c_str(), F_OK), 0) << "a target ran as a command line";
  }

  int client_windows() {
    std::string out = e2e::run("xdotool search --pid " + std::to_string(client->pid()) + " --onlyvisible 2>/dev/null");
    // xdotool prints one window id per line, so counting line breaks counts the client's visible
    // windows; its error output is discarded so it is never counted.
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  std::string opened_dir, pwn;
};

TEST_F(OpenerTest, ClickedLinksForANewWindowReachTheDefaultBrowserAsWritten) {
  start("/click.html");
  std::string window = window_id();
  ASSERT_FALSE(window.empty()) << "the client window never appeared";

  struct Step {
    std::string id;
    bool handled;  // the shell's click handler cancelled the page's navigation and opened it
  };
  // The page goes through the same steps in this order, reporting "ready" with the step index; the
  // id check below stops the test if the two orders disagree.
  const std::vector<Step> steps = {
      {"hostile", true}, {"mailto-inner", true}, {"tel", true},         {"plain-http", true},    {"relative", false},
      {"file", false},   {"smb", false},         {"javascript", false}, {"named-target", false}, {"no-href", false},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    auto ready = server->wait_for_report(
        [&](const json& r) { return r.value("name", "") == "ready" && r["value"]["step"] == i; });
    ASSERT_FALSE(ready.is_null()) << "the page never showed " << step.id;
    ASSERT_EQ(ready["value"]["id"], step.id);
    // The click always goes to one fixed point of the window, so the test relies on the page
    // placing each step's link there.
    e2e::run("xdotool mousemove --window " + window + " 400 300 click 1");
    auto clicked = server->wait_for_report(
        [&](const json& r) { return r.value("name", "") == "clicked" && r["value"]["id"] == step.id; });
    ASSERT_FALSE(clicked.is_null()) << "the click on " << step.id << " never reached the page";
    // "prevented" tells whether the page's navigation was cancelled, which must happen exactly for
    // the handled steps.
    EXPECT_EQ(clicked["value"]["prevented"], step.handled) << step.id;
    // For this step the click lands on a SPAN inside the link, so the handler has to find the link
    // around the clicked element.
    if (step.id == "mailto-inner") {
      EXPECT_EQ(clicked["value"]["on"], "SPAN") << "the click was not inside the link";
    }
  }
  auto done = wait_report("done");
  ASSERT_FALSE(done.is_null());
  // After all clicks the page must still be at its starting address, pwn query included.
  EXPECT_EQ(done["href"], local("/click.html?pwn=" + pwn)) << "a click navigated the page away";

  // The handled targets must arrive byte for byte, the shell characters of the hostile one
  // included, in any order.
  expect_browser_started_with({
      "https://x.example/a?b=$(touch " + pwn + ");c`d`&e=|f&g='h'\"i\\j",
      "mailto:someone@x.example?subject=Hi%20there",
      "tel:5550100",
      "http://x.example/plain",
  });
  EXPECT_EQ(client_windows(), 1) << "a link opened a window inside the application";
  // A short wait with no "javascript-ran" report shows the javascript link never ran.
  EXPECT_TRUE(server
                  ->wait_for_report([](const json& r) { return r.value("name", "") == "javascript-ran"; },
                                    std::chrono::milliseconds(100))
                  .is_null());
}

TEST_F(OpenerTest, OpenPassesOnlyItsDefaultScopeToTheDesktop) {
  start("/direct.html");
  auto report = wait_report("direct");
  ASSERT_FALSE(report.is_null()) << "the page never reported";

  // Each admitted call must succeed with a null value and start the browser once with this exact
  // target.
  const std::vector<std::string> opened = {
      "https://x.example/a?b=$(touch " + pwn + ");c`d`&e=|f",
      "https://x.example/\xc3\xbcn\xc3\xaf c\xc3\xb6"
      "d\xc3\xa9?q=\"'\\",
      "http://xy",
      "mailto:someone@x.example",
      "tel:5550100",
      "https://x.example/with-null",
      "https://x.example/from-interface",
  };
  // Words each refusal must carry, by target or command.
  const std::map<std::string, std::vector<std::string>> refusals = {
      {"file:///etc/passwd", {"not allowed to open", "file:///etc/passwd"}},
      {"smb://server/share", {"not allowed to open"}},
      {"javascript:alert(1)", {"not allowed to open"}},
      {"rel/page.html", {"not allowed to open"}},
      {"/etc/passwd", {"not allowed to open"}},
      {"", {"not allowed to open"}},
      {"https://x", {"not allowed to open"}},
      {"https://-x.example/", {"not allowed to open"}},
      {"HTTPS://x.example/", {"not allowed to open"}},
      {" https://x.example/", {"not allowed to open"}},
      {"https://x\ny.example/", {"not allowed to open"}},
      {"https:x.example/", {"not allowed to open"}},
      {"https://\xc3\xbcn\xc3\xaf.example/", {"not allowed to open"}},
      {"tel:+15550100", {"not allowed to open"}},
      {"mailto:@x.example", {"not allowed to open"}},
      {"ftp://x.example/f", {"not allowed to open"}},
      {"data:text/html,hi", {"not allowed to open"}},
      // Checked whole, a target with a NUL would reach the launcher cut short at the NUL.
      {std::string("https://a\0javascript:alert(1)", 29),
       {"not allowed to open", "https://a\\0javascript", "NUL byte"}},
      {std::string("https://x.example/\0", 19), {"not allowed to open", "NUL byte"}},
      {"https://x.example/chosen", {"`with`", "firefox", "not supported"}},
      {"5", {"`path`", "open", "number"}},
      {"missing", {"`path`", "open", "missing"}},
      {"plugin:shell|execute", {"plugin:shell|execute", "not allowed"}},
      {"plugin:shell|spawn", {"plugin:shell|spawn", "not allowed"}},
      {"plugin:shell|kill", {"plugin:shell|kill", "not allowed"}},
      {"plugin:shell|stdin_write", {"plugin:shell|stdin_write", "not allowed"}},
  };

  // Counts refused calls, so it equals the table's size only if each refusal key comes up exactly
  // once.
  size_t seen_refusals = 0;
  for (const auto& entry : report["results"]) {
    std::string command = entry[0];
    const json& args = entry[1];
    const json& result = entry[2];
    std::string key = command;
    // For plugin:shell|open the key is the path itself; a call without a path is keyed "missing"
    // and one whose path is not a string "5", matching the table entries that expect "missing" and
    // "number" in their errors.
    if (command == "plugin:shell|open")
      key = !args.contains("path") ? "missing" : args["path"].is_string() ? args["path"].get<std::string>() : "5";
    // The interface call is keyed by its fixed target from the admitted list, whatever its
    // arguments.
    if (command == "shell.open") key = "https://x.example/from-interface";
    if (std::find(opened.begin(), opened.end(), key) != opened.end()) {
      EXPECT_TRUE(result["ok"].get<bool>()) << key << ": " << result.dump();
      EXPECT_TRUE(result["value"].is_null()) << key;
      continue;
    }
    auto words = refusals.find(key);
    // A call found in neither table stops the test, since its outcome would go unchecked.
    ASSERT_NE(words, refusals.end()) << "unexpected call " << key;
    ++seen_refusals;
    // A refusal target that was admitted fails the test and skips the word checks.
    if (result["ok"].get<bool>()) {
      ADD_FAILURE() << key << " was admitted";
      continue;
    }
    std::string error = result["error"];
    // Every listed word must appear somewhere in the error text, in any order.
    for (const auto& word : words->second) EXPECT_NE(error.find(word), std::string::npos) << error << " lacks " << word;
  }
  EXPECT_EQ(seen_refusals, refusals.size());
  EXPECT_TRUE(report["popup"].is_null()) << "window.open gave the page a window";

  // Only the admitted list may reach the browser, so a refused target that leaked shows up as an
  // extra start.
  expect_browser_started_with(opened);
  EXPECT_EQ(client_windows(), 1) << "window.open opened a window inside the application";
}

}  // namespace
