// The context generator against faulty inputs: each must stop the build step with a message that
// names the file and the fault, never crash or emit code. The fixture copies the product's
// configuration and the shell's manifests into a scratch folder and changes one thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Each instance is a fresh scratch folder holding copies of the source tree's config,
// shell/permissions and shell/scripts folders; a test changes one copied file and then calls
// generate, so the source tree is never touched.
class Scratch {
 public:
  Scratch() {
    // With copy_options::recursive each target folder is created inside the new, empty scratch
    // root.
    fs::copy(fs::path(SOURCE_ROOT) / "config", config(), fs::copy_options::recursive);
    fs::copy(fs::path(SOURCE_ROOT) / "shell/permissions", permissions(), fs::copy_options::recursive);
    fs::copy(fs::path(SOURCE_ROOT) / "shell/scripts", scripts(), fs::copy_options::recursive);
  }
  fs::path config() const { return root_ / "config"; }
  fs::path permissions() const { return root_ / "permissions"; }
  fs::path scripts() const { return root_ / "scripts"; }
  // The generator is told to write here; the fault cases check that this file never appears.
  fs::path out() const { return root_ / "context.cpp"; }

  // ordered_json keeps keys in file order, so a load, change and save round trip alters only what
  // the change touched, apart from the two-space layout; text that is not JSON makes parse throw,
  // which is why BrokenJson writes raw text instead of going through edit.
  static Json load(const fs::path& file) {
    std::ifstream in(file);
    return Json::parse(in);
  }
  static void save(const fs::path& file, const Json& json) { write(file, json.dump(2)); }
  static void write(const fs::path& file, const std::string& text) { testsupport::write_file(file, text); }
  // Read, change, write back in place: the change sees the whole parsed document and may add,
  // erase or replace keys at any depth.
  void edit(const fs::path& file, const std::function<void(Json&)>& change) const {
    Json json = load(file);
    change(json);
    save(file, json);
  }

  testsupport::Outcome generate(bool allow_env = false) const {
    // The four --set values supply build settings the configuration refers to; with them fixed,
    // the product check can look for the chat and release hosts and the identifier in the output,
    // and a reference to any other name, as in UndefinedSetting, has nothing to match.
    std::vector<std::string> argv = {GEN_CONTEXT,
                                     "--config",
                                     config(),
                                     "--permissions",
                                     permissions(),
                                     "--root",
                                     SOURCE_ROOT,
                                     "--out",
                                     out(),
                                     "--set",
                                     "TOLVIN_CHAT_HOST=chat.test.example",
                                     "--set",
                                     "TOLVIN_RELEASE_HOST=releases.test.example",
                                     "--set",
                                     "TOLVIN_IDENTIFIER=example.test.app",
                                     "--set",
                                     "TOLVIN_UPDATE_PUBKEY=a2V5"};
    // Scripts are read from the scratch copy, so a test that overwrites one of these five files
    // changes what gets embedded.
    for (const char* s : {"core.js", "global_shortcut.js", "notification.js", "shell.js", "updater.js"}) {
      argv.push_back("--script");
      argv.push_back(scripts() / s);
    }
    // Only UnterminatedEnvironment passes allow_env; without the flag a ${env:...} value is
    // refused with the "only test configurations may" message, as EnvironmentOutsideTests shows.
    if (allow_env) argv.push_back("--allow-env");
    return testsupport::run_to_end(argv, {}, 60s);
  }

 private:
  // dir_ is declared before root_, so it is built first and root_ can take its path; swapping the
  // two declarations would read the path of an unbuilt TempDir.
  testsupport::TempDir dir_{"gen_context_test"};
  fs::path root_ = dir_.path();
};

void edit_app(const Scratch& s, const std::function<void(Json&)>& f) { s.edit(s.config() / "app.json", f); }
void edit_capability(const Scratch& s, const std::function<void(Json&)>& f) {
  s.edit(s.config() / "capabilities/main.json", f);
}

// The unchanged configuration must build, and the output must hold the context function's exact
// signature and each --set value in the URLs and identifier derived from it.
TEST(Generator, ProductConfigurationGeneratesTheContext) {
  Scratch s;
  auto r = s.generate();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string code = testsupport::read_file(s.out());
  EXPECT_NE(
      code.find("shell::AppContext tolvin_lib::build_app_context(shell::Assets assets, std::source_location where)"),
      std::string::npos);
  EXPECT_NE(code.find("https://chat.test.example/"), std::string::npos);
  EXPECT_NE(code.find("\"https://chat.test.example\""), std::string::npos);  // the remote origin pattern
  EXPECT_NE(code.find("https://releases.test.example/Veltrax/tolvin/releases/latest/download/zarn-latest.json"),
            std::string::npos);
  EXPECT_NE(code.find("\"example.test.app\""), std::string::npos);
  // Nothing but the URLs, the version and the patterns is parsed when the context is built.
  // The page scripts embedded above the function may say what they like; the function may not.
  size_t body = code.find("tolvin_lib::build_app_context(");
  ASSERT_NE(body, std::string::npos);
  int url_parses = 0, version_parses = 0;
  // Each "parse(" from the function's name onward is sorted by the 19 characters before it, enough
  // to hold "shell::Version::" (16) or "shell::Url::" (12); any other prefix fails the test. For a
  // match at offset 5 only five characters are taken, so the substring never starts before the
  // file.
  for (size_t at = code.find("parse(", body); at != std::string::npos; at = code.find("parse(", at + 1)) {
    std::string before = code.substr(at >= 19 ? at - 19 : 0, std::min<size_t>(at, 19));
    if (before.ends_with("shell::Url::")) ++url_parses;
    else if (before.ends_with("shell::Version::")) ++version_parses;
    else ADD_FAILURE() << "unexpected parse at " << code.substr(at >= 40 ? at - 40 : 0, 80);
  }
  // Two URL parses and one version parse exactly; one more of either kind fails the test.
  EXPECT_EQ(url_parses, 2);
  EXPECT_EQ(version_parses, 1);
  // Unlike the parse count, this looks at the whole file, embedded scripts included.
  EXPECT_EQ(code.find("getenv"), std::string::npos);
}

// These patterns leave path, query and fragment open or empty, so they cover whole origins; each
// must reach the output unchanged and in quotes, unlike the narrowing ones among the faults.
TEST(Generator, RemotePatternsThatCoverWholeOriginsAreKept) {
  Scratch s;
  const std::vector<std::string> urls = {"https://*.h.example:*/*", "https://h.example/", "https://h.example:8443?*#*"};
  edit_capability(s, [&](Json& j) { j["remote"]["urls"] = urls; });
  auto r = s.generate();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string code = testsupport::read_file(s.out());
  for (const auto& url : urls) EXPECT_NE(code.find("\"" + url + "\""), std::string::npos) << url;
}

TEST(Generator, ScriptTextCannotEndItsRawString) {
  Scratch s;
  // The script holds both )js" and )js1", which would end a raw string delimited by js or js1; the
  // check expects the delimiter js2, which the text does not contain, around the unchanged text.
  const std::string tricky = "const a = \"x)js\"; const b = '(js)'; // )js1\" too\n";
  Scratch::write(s.scripts() / "shell.js", tricky);
  auto r = s.generate();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string code = testsupport::read_file(s.out());
  EXPECT_NE(code.find("R\"js2(" + tricky + ")js2\""), std::string::npos);
}

TEST(Generator, ScriptWithCarriageReturnsIsCarriedExactly) {
  Scratch s;
  // The expected form is an ordinary string literal with octal escapes, \015\012 for each CR LF
  // pair, rather than raw text, so the bytes reach the built program exactly.
  Scratch::write(s.scripts() / "updater.js", "a();\r\nb();\r\n");
  auto r = s.generate();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testsupport::read_file(s.out()).find("\"a();\\015\\012b();\\015\\012\""), std::string::npos);
}

// name becomes the test's name through the lambda at the end of the list, change is applied to a
// fresh scratch folder, and message must appear somewhere in standard error.
struct Fault {
  const char* name;
  std::function<void(const Scratch&)> change;
  const char* message;  // part of what the generator must say
  bool allow_env = false;
};

class GeneratorFault : public ::testing::TestWithParam<Fault> {};

// Every fault must end with status 1, a message starting with "gen_context: " and holding the
// expected text, and no output file, so a failed run leaves no context.cpp behind.
TEST_P(GeneratorFault, StopsWithAClearMessage) {
  Scratch s;
  GetParam().change(s);
  auto r = s.generate(GetParam().allow_env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("gen_context: ")) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s.out()));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, GeneratorFault,
    ::testing::Values(
        Fault{"UnknownPermission",
              [](const Scratch& s) {
                edit_capability(s, [](Json& j) { j["permissions"].push_back("core:window:allow-fly"); });
              },
              "\"core:window\" has no permission or set \"allow-fly\""},
        Fault{"UnknownManifest",
              [](const Scratch& s) {
                edit_capability(s, [](Json& j) { j["permissions"].push_back("clipboard:default"); });
              },
              "no permission manifest named \"clipboard\""},
        Fault{"PermissionWithoutManifest",
              [](const Scratch& s) { edit_capability(s, [](Json& j) { j["permissions"].push_back("allow-open"); }); },
              "must be written \"<manifest>:<permission or set>\""},
        Fault{"CapabilityForNoPage",
              [](const Scratch& s) {
                // Turning off local pages and removing the remote section leaves the capability
                // with nothing to apply to.
                edit_capability(s, [](Json& j) {
                  j["local"] = false;
                  j.erase("remote");
                });
              },
              "allows neither local pages nor any remote URL"},
        Fault{"NoCapability", [](const Scratch& s) { fs::remove(s.config() / "capabilities/main.json"); },
              "holds no capability file"},
        Fault{"MisspelledWindowSetting",
              [](const Scratch& s) { edit_app(s, [](Json& j) { j["app"]["windows"][0]["widht"] = 10; }); },
              "unknown window setting \"widht\""},
        Fault{"WindowSettingOfWrongType",
              [](const Scratch& s) { edit_app(s, [](Json& j) { j["app"]["windows"][0]["hiddenTitle"] = "yes"; }); },
              "hiddenTitle: must be true or false"},
        Fault{"MissingSection", [](const Scratch& s) { edit_app(s, [](Json& j) { j.erase("build"); }); },
              "missing key \"build\""},
        Fault{"UnknownTopLevelKey", [](const Scratch& s) { edit_app(s, [](Json& j) { j["extra"] = 1; }); },
              "unknown key \"extra\""},
        Fault{"EnvironmentOutsideTests",
              [](const Scratch& s) {
                edit_app(s, [](Json& j) { j["build"]["frontendDist"] = "http://127.0.0.1:${env:PORT}/"; });
              },
              "only test configurations may"},
        Fault{"UnterminatedEnvironment",
              [](const Scratch& s) {
                // The closing brace is missing; allow_env is set so the run gets past the
                // test-configuration refusal to this check.
                edit_app(s, [](Json& j) { j["build"]["frontendDist"] = "http://127.0.0.1:${env:PORT/"; });
              },
              "unterminated ${env:...}", true},
        Fault{"UndefinedSetting",
              [](const Scratch& s) { edit_app(s, [](Json& j) { j["identifier"] = "@TOLVIN_NOWHERE@"; }); },
              "no build setting named TOLVIN_NOWHERE"},
        Fault{
            "IconOfWrongSize",
            [](const Scratch& s) { edit_app(s, [](Json& j) { j["app"]["defaultWindowIcon"] = "icons/128x128.png"; }); },
            "must be a 32 by 32 image"},
        Fault{"IconThatIsNoImage",
              [](const Scratch& s) { edit_app(s, [](Json& j) { j["app"]["defaultWindowIcon"] = "config/app.json"; }); },
              "app.json"},
        Fault{"BrokenJson", [](const Scratch& s) { Scratch::write(s.config() / "app.json", "{\"productName\": "); },
              "not valid JSON"},
        Fault{"DefaultMemberNamesNothing",
              [](const Scratch& s) {
                // The shell manifest's default set names a member that is neither a permission nor
                // a set of that manifest.
                s.edit(s.permissions() / "shell.json", [](Json& j) { j["default"].push_back("allow-fly"); });
              },
              "default-set member \"allow-fly\" is no permission of \"shell\""},
        Fault{"DuplicateCommand",
              [](const Scratch& s) {
                // Pushing open relies on the shell manifest already listing that command, so it
                // now appears twice.
                s.edit(s.permissions() / "shell.json", [](Json& j) { j["commands"].push_back("open"); });
              },
              "command \"open\" is listed twice"},
        Fault{"RemotePatternWithANarrowerPath",
              [](const Scratch& s) {
                // A path narrower than a whole origin is refused, since calls are judged by the
                // calling page's origin alone.
                edit_capability(s, [](Json& j) { j["remote"]["urls"] = Json::array({"https://h.example/rooms/*"}); });
              },
              "capabilities/main.json: remote URL pattern \"https://h.example/rooms/*\" narrows the path to "
              "\"/rooms/*\""},
        Fault{"SecondRemotePatternWithAPage",
              [](const Scratch& s) {
                // Appended after the existing patterns, so the check has to reach a later entry,
                // not only the first.
                edit_capability(s, [](Json& j) { j["remote"]["urls"].push_back("https://*.h.example:*/index.html"); });
              },
              "narrows the path to \"/index.html\": calls are checked by the calling page's origin only"},
        Fault{"RemotePatternWithAQuery",
              [](const Scratch& s) {
                // A fixed query narrows the pattern as a path does; the kept patterns use ?*
                // instead.
                edit_capability(s, [](Json& j) { j["remote"]["urls"] = Json::array({"https://h.example/*?room=1"}); });
              },
              "narrows the query to \"room=1\""},
        Fault{"RemotePatternWithAFragment",
              [](const Scratch& s) {
                edit_capability(s, [](Json& j) { j["remote"]["urls"] = Json::array({"https://h.example#top"}); });
              },
              "narrows the fragment to \"top\""},
        Fault{"RemotePatternThatIsNoUrl",
              [](const Scratch& s) {
                // A bare host without "<scheme>://" is refused.
                edit_capability(s, [](Json& j) { j["remote"]["urls"] = Json::array({"h.example"}); });
              },
              "remote URL pattern \"h.example\" does not start with \"<scheme>://\""},
        Fault{"FrontendWithAnInternationalHost",
              [](const Scratch& s) {
                edit_app(s, [](Json& j) { j["build"]["frontendDist"] = "https://ch\u00e4t.example/"; });
              },
              "build.frontendDist: \"https://ch\u00e4t.example/\": write the host in ASCII"},
        Fault{
            "DevUrlWithAPercentEncodedHost",
            [](const Scratch& s) { edit_app(s, [](Json& j) { j["build"]["devUrl"] = "https://ch%C3%A4t.example/"; }); },
            "build.devUrl: \"https://ch%C3%A4t.example/\": write the host in ASCII"},
        Fault{"RemotePatternWithAnInternationalHost",
              [](const Scratch& s) {
                edit_capability(s, [](Json& j) { j["remote"]["urls"] = Json::array({"https://*.ch\u00e4t.example"}); });
              },
              "capabilities/main.json: \"https://*.ch\u00e4t.example\": write the host in ASCII"},
        Fault{"SetsThatContainEachOther",
              [](const Scratch& s) {
                // Each default set now includes the other's default, a loop of two sets that must
                // be reported.
                s.edit(s.permissions() / "shell.json", [](Json& j) { j["default"].push_back("notification:default"); });
                s.edit(s.permissions() / "notification.json", [](Json& j) { j["default"].push_back("shell:default"); });
              },
              "contains itself"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
