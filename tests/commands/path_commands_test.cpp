// The path group from a real page: answers of the arithmetic as the page receives them, every
// base and user directory against a prepared environment, and refused arguments.
#include <filesystem>
#include <fstream>

#include "commands_fixture.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Gives the client a private home and base directories under one temporary root, so every
// directory the page asks for has a path the test can build with at().
class PathCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // All six folders exist before the client starts. The user-dirs file below names six user
    // directories in $HOME form; XDG_VIDEOS_DIR is left out on purpose, which the "video" refusal
    // relies on.
    for (const char* dir : {"home", "config", "data", "cache", "runtime", "tmp"}) fs::create_directories(root / dir);
    // The user directories the user configured; videos are left out.
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                                         "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"
                                                         "XDG_PICTURES_DIR=\"$HOME/Photos\"\n"
                                                         "XDG_PUBLICSHARE_DIR=\"$HOME/Shared\"\n"
                                                         "XDG_TEMPLATES_DIR=\"$HOME/Forms\"\n";
  }
  // Points HOME, each XDG base variable and TMPDIR into root, so the page's answers can be
  // compared with paths known before it runs.
  void start() {
    start_client({"--server=" + local("/paths.html")}, {{"HOME", (root / "home").string()},
                                                        {"XDG_CONFIG_HOME", (root / "config").string()},
                                                        {"XDG_DATA_HOME", (root / "data").string()},
                                                        {"XDG_CACHE_HOME", (root / "cache").string()},
                                                        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                                        {"TMPDIR", (root / "tmp").string()}});
  }
  std::string at(const std::string& below) const { return (root / below).string(); }

  testsupport::TempDir home_{"commands-home"};
  // Declared after home_ so it is initialised after it, since members are built in declaration
  // order and this reads home_.path().
  fs::path root = home_.path();
};

// The answer to the call of `command` whose arguments are `args`.
nlohmann::json answer(const nlohmann::json& results, const std::string& command, const nlohmann::json& args) {
  // Each report entry is [command, args, answer]. Arguments are compared as JSON values, so key
  // order in the page's call does not matter; the first matching entry wins.
  for (const auto& entry : results)
    if (entry[0] == command && entry[1] == args) return entry[2];
  // Only a non-fatal failure, so the remaining expectations still run; the caller gets null.
  ADD_FAILURE() << "no call of " << command << " with " << args.dump();
  return nullptr;
}

TEST_F(PathCommandsTest, ArithmeticThroughTheBridge) {
  start();
  auto results = wait_report("paths");
  ASSERT_FALSE(results.is_null()) << "the page never reported";
  struct Expect {
    std::string command;
    nlohmann::json args, value;
  };
  // Each answer must arrive as {"ok": true, "value": ...}. For example, join of "/a", "b/../c", ""
  // and "d/" gives "/a/c/d/": the empty part is dropped, "b/.." cancels out, and the last part's
  // trailing slash is kept.
  const std::vector<Expect> answers = {
      {"basename", {{"path", "/a/b/file.html"}}, "file.html"},
      {"basename", {{"path", "/a/b/file.html"}, {"ext", ".html"}}, "file"},
      {"basename", {{"path", ""}}, "."},
      {"basename", {{"path", "/"}}, "/"},
      {"dirname", {{"path", "a/b/"}}, "a"},
      {"dirname", {{"path", "file"}}, "."},
      {"extname", {{"path", "x.tar.gz"}}, "gz"},
      {"extname", {{"path", ".profile"}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x"}}, false},
      {"join", {{"paths", {"/a", "b/../c", "", "d/"}}}, "/a/c/d/"},
      {"join", {{"paths", nlohmann::json::array()}}, "."},
      {"normalize", {{"path", "/a//b/./../c/"}}, "/a/c/"},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"paths", {"/x", "y", "..", "z"}}}, "/x/z"},
      // Relative to the client's working directory, which it has from the test.
      {"resolve", {{"paths", {"rel"}}}, (fs::current_path() / "rel").string()},
  };
  for (const auto& e : answers) {
    auto got = answer(results, e.command, e.args);
    // A default of false makes an answer without "ok" count as a failure.
    EXPECT_TRUE(got.value("ok", false)) << e.command << " " << e.args.dump() << ": " << got.dump();
    EXPECT_EQ(got["value"], e.value) << e.command << " " << e.args.dump();
  }
  struct Refusal {
    std::string command;
    nlohmann::json args;
    std::vector<std::string> words;
  };
  // A refused call must have ok false and an error text containing every listed word: the argument
  // in backticks, the command, and either "missing" or the kind of value expected.
  const std::vector<Refusal> refusals = {
      {"basename", nlohmann::json::object(), {"`path`", "basename", "missing"}},
      {"basename", {{"path", 3}}, {"`path`", "basename", "string"}},
      {"basename", {{"path", "/a"}, {"ext", 1}}, {"`ext`", "basename", "string"}},
      {"join", {{"paths", "a/b"}}, {"`paths`", "join", "list of strings"}},
      {"join", {{"paths", {"a", 2}}}, {"`paths`", "join", "list of strings"}},
      {"resolve", nlohmann::json::object(), {"`paths`", "resolve", "missing"}},
  };
  for (const auto& r : refusals) {
    auto got = answer(results, r.command, r.args);
    // Fatal, with a default of true, so an answer lacking "ok" is treated as accepted and stops
    // the test before its error text is read.
    ASSERT_FALSE(got.value("ok", true)) << r.command << " " << r.args.dump() << " was answered: " << got.dump();
    std::string error = got.value("error", "");
    for (const auto& word : r.words) EXPECT_NE(error.find(word), std::string::npos) << error << " lacks " << word;
  }
}

TEST_F(PathCommandsTest, DirectoriesByNameAndNumber) {
  start();
  auto results = wait_report("paths");
  ASSERT_FALSE(results.is_null()) << "the page never reported";
  // The identifier that the app-specific directories are named after, below the matching base
  // directory.
  const std::string id = "example.tolvin.test";
  struct Dir {
    std::string name;
    int number;
    std::string path;
  };
  // Numbers 10, 11 and 18 are missing here because they are refused below. "data" and "localData"
  // share one path, as do "appData" and "appLocalData"; "appLog" lies under the app's data folder
  // in "logs".
  const std::vector<Dir> dirs = {
      {"audio", 1, at("home/Tunes")},
      {"cache", 2, at("cache")},
      {"config", 3, at("config")},
      {"data", 4, at("data")},
      {"localData", 5, at("data")},
      {"document", 6, at("home/Papers")},
      {"download", 7, at("home/Incoming")},
      {"picture", 8, at("home/Photos")},
      {"public", 9, at("home/Shared")},
      {"temp", 12, at("tmp")},
      {"appConfig", 13, at("config/" + id)},
      {"appData", 14, at("data/" + id)},
      {"appLocalData", 15, at("data/" + id)},
      {"appCache", 16, at("cache/" + id)},
      {"appLog", 17, at("data/" + id + "/logs")},
      {"home", 21, at("home")},
      {"runtime", 22, at("runtime")},
      {"template", 23, at("home/Forms")},
  };
  for (const auto& d : dirs) {
    // The name and the number of a directory must give the same path.
    for (const nlohmann::json& which : {nlohmann::json(d.name), nlohmann::json(d.number)}) {
      auto got = answer(results, "resolve_directory", {{"directory", which}});
      EXPECT_TRUE(got.value("ok", false)) << which.dump() << ": " << got.dump();
      EXPECT_EQ(got["value"], d.path) << which.dump();
    }
  }
  // A given path is normalised and appended, so "a/../b/" becomes "b/" with its slash kept; an
  // empty or null path gives the directory itself.
  const std::vector<std::pair<nlohmann::json, std::string>> appended = {
      {{{"directory", "appData"}, {"path", "store/state.json"}}, at("data/" + id + "/store/state.json")},
      {{{"directory", 14}, {"path", "a/../b/"}}, at("data/" + id + "/b/")},
      {{{"directory", "home"}, {"path", ""}}, at("home")},
      {{{"directory", "home"}, {"path", nullptr}}, at("home")},
  };
  for (const auto& [args, want] : appended) {
    auto got = answer(results, "resolve_directory", args);
    EXPECT_TRUE(got.value("ok", false)) << args.dump() << ": " << got.dump();
    EXPECT_EQ(got["value"], want) << args.dump();
  }

  // The refusals tell apart several cases. "video" is a known name the user never configured.
  // "desktop" and "Home" are unknown names, which shows names are case-sensitive. 11 and 18 are
  // valid numbers with no location. 0, 24 and 2.5 are not directory numbers at all. Paths are
  // refused when, after normalising, they leave the directory, an absolute path included.
  const std::vector<std::pair<nlohmann::json, std::vector<std::string>>> refusals = {
      {{{"directory", "video"}}, {"no video directory"}},  // not configured by the user
      {{{"directory", 10}}, {"no video directory"}},
      {{{"directory", "desktop"}}, {"unknown directory", "desktop"}},
      {{{"directory", 11}}, {"11", "no location"}},
      {{{"directory", 18}}, {"18", "no location"}},
      {{{"directory", 24}}, {"24", "not a directory number"}},
      {{{"directory", 0}}, {"0", "not a directory number"}},
      {{{"directory", 2.5}}, {"2.5", "not a directory number"}},
      {{{"directory", "Home"}}, {"unknown directory", "Home"}},
      {{{"directory", true}}, {"`directory`", "number or name"}},
      {nlohmann::json::object(), {"`directory`", "missing"}},
      {{{"directory", "appData"}, {"path", "../escape"}}, {"`path`", "leaves the directory"}},
      {{{"directory", "appData"}, {"path", "a/../../escape"}}, {"`path`", "leaves the directory"}},
      {{{"directory", "appData"}, {"path", "/etc/passwd"}}, {"`path`", "leaves the directory"}},
      {{{"directory", "appData"}, {"path", 5}}, {"`path`", "string"}},
  };
  // Same check as for the arithmetic refusals: the call must be refused, and every word must
  // appear in its error text.
  for (const auto& [args, words] : refusals) {
    auto got = answer(results, "resolve_directory", args);
    ASSERT_FALSE(got.value("ok", true)) << args.dump() << " was answered: " << got.dump();
    std::string error = got.value("error", "");
    for (const auto& word : words) EXPECT_NE(error.find(word), std::string::npos) << error << " lacks " << word;
  }
}

}  // namespace
}  // namespace commands
