/*
 * Tests how the start URL is chosen from the program's arguments and a TOLVIN_URL value. The first
 * argument spelled exactly "--server=" decides, even when its value is unusable, and TOLVIN_URL is
 * used only when no such argument exists. Values are trimmed of blanks, a bare host becomes https,
 * and bad schemes, bad ports or non-UTF-8 text give no URL. The probe runs this binary again with
 * START_URL_PROBE set, and main then prints what resolve_start_url reads from the real process
 * arguments and environment.
 */
#include "lib/start_url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using tolvin_lib::resolve_start_url_from;

constexpr const char* program = "/usr/bin/tolvin-desktop";

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program's path
  // Null and "" are different cases: env_unset passes null and env_empty passes "", and both
  // expect no URL.
  const char* env;                // TOLVIN_URL, null when unset
  std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class StartUrl : public testing::TestWithParam<Case> {};

TEST_P(StartUrl, Resolves) {
  const Case& c = GetParam();
  std::vector<std::string> args{program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto url = resolve_start_url_from(args, c.env);
  if (!c.expected) {
    // The message is built only when the assertion fails, that is when a URL was returned, so
    // url->str() is read only when it exists.
    EXPECT_FALSE(url.has_value()) << "resolved to " << url->str();
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->str(), *c.expected);
  }
}

const Case cases[] = {
    {"bare_host", {"--server=chat.example.org"}, nullptr, "https://chat.example.org/"},
    {"http_with_port", {"--server=http://10.0.0.5:8080/app?x=1"}, nullptr, "http://10.0.0.5:8080/app?x=1"},
    {"blanks_around_value", {"--server= \t http://10.0.0.5:8080/ \n"}, nullptr, "http://10.0.0.5:8080/"},
    {"unicode_blanks",
     {"--server=\u3000\u00a0chat.example.org\u2003\u0085\u000b"},
     nullptr,
     "https://chat.example.org/"},
    {"inner_blank_is_kept", {"--server=chat example.org"}, nullptr, std::nullopt},
    {"file_scheme_keeps_env_out", {"--server=file:///etc/passwd"}, "chat.example.org", std::nullopt},
    {"ftp_scheme_keeps_env_out", {"--server=ftp://files.example.org/"}, "chat.example.org", std::nullopt},
    {"javascript_scheme", {"--server=javascript://x.example/%0aalert(1)"}, nullptr, std::nullopt},
    {"empty_value_keeps_env_out", {"--server="}, "chat.example.org", std::nullopt},
    {"blank_value", {"--server=  "}, nullptr, std::nullopt},
    {"scheme_separator_only_in_query",
     {"--server=chat.example.org/?next=https://other.example"},
     nullptr,
     std::nullopt},
    {"first_of_two_wins", {"--server=one.example", "--server=two.example"}, nullptr, "https://one.example/"},
    {"unusable_first_still_decides", {"--server=ftp://one.example", "--server=two.example"}, nullptr, std::nullopt},
    {"later_argument_found", {"--verbose", "chat", "--server=two.example"}, nullptr, "https://two.example/"},
    {"capitals_do_not_match", {"--SERVER=one.example"}, "env.example", "https://env.example/"},
    {"single_hyphen_does_not_match", {"-server=one.example"}, nullptr, std::nullopt},
    {"separate_value_does_not_match", {"--server", "one.example"}, nullptr, std::nullopt},
    {"env_only", {}, "env.example", "https://env.example/"},
    {"env_full_url", {}, "http://env.example:81/a/../b", "http://env.example:81/b"},
    {"env_unset", {}, nullptr, std::nullopt},
    {"env_empty", {}, "", std::nullopt},
    {"env_not_utf8", {}, "env\xff.example", std::nullopt},
    {"env_overlong_utf8",
     {},
     "\xc1\xaf"
     "env.example",
     std::nullopt},
    {"argument_not_utf8_passed_over", {"--server=\xfe\xff", "--server=two.example"}, nullptr, "https://two.example/"},
    {"argument_not_utf8_then_env", {"\xff\xfe", "--server=\xc3"}, "env.example", "https://env.example/"},
    {"ipv6_literal", {"--server=[::1]:8443"}, nullptr, "https://[::1]:8443/"},
    {"ipv6_literal_normalised", {"--server=http://[0:0::1]"}, nullptr, "http://[::1]/"},
    {"uppercase_host_and_scheme", {"--server=HTTPS://Chat.Example.COM/Path"}, nullptr, "https://chat.example.com/Path"},
    {"default_port_dropped", {"--server=https://chat.example.org:443/"}, nullptr, "https://chat.example.org/"},
    {"http_default_port_dropped", {"--server=http://chat.example.org:80"}, nullptr, "http://chat.example.org/"},
    {"bad_port", {"--server=chat.example.org:99999"}, "env.example", std::nullopt},
};

// The case name becomes the test name, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StartUrl, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StartUrlFromProgramPath, FirstArgumentIsWalkedToo) {
  // The walk starts at the program's own path.
  auto url = resolve_start_url_from({"--server=self.example", "--server=two.example"}, nullptr);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->str(), "https://self.example/");
}

// Runs this test program again as a probe with the given arguments and TOLVIN_URL, and answers
// what it printed: the resolved URL, or "none".
std::string probe(const std::vector<std::string>& args, const char* env_value) {
  // On Linux, /proc/self/exe opens the binary that is running now, so the probe runs this same
  // test program.
  std::vector<std::string> argv{"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = testsupport::run_to_end(
      argv,
      {{"START_URL_PROBE", "1"}, {"TOLVIN_URL", env_value ? std::optional<std::string>(env_value) : std::nullopt}});
  // A non-zero exit gives "probe failed", which can never equal a URL or "none".
  return outcome.status == 0 ? outcome.out : "probe failed";
}

TEST(StartUrlOfProcess, ReadsRealArgumentsAndEnvironment) {
  EXPECT_EQ(probe({"--server=chat.example.org"}, "env.example"), "https://chat.example.org/");
  EXPECT_EQ(probe({"--server=ftp://x.example"}, "env.example"), "none");
  EXPECT_EQ(probe({"--other", "value with spaces"}, "env.example"), "https://env.example/");
  // The argument starts with an invalid byte, so it does not begin with "--server=", and with no
  // TOLVIN_URL there is no URL.
  EXPECT_EQ(probe({"\xff--server=x"}, nullptr), "none");
  EXPECT_EQ(probe({"--server=\xff", "--server=second.example"}, nullptr), "https://second.example/");
  EXPECT_EQ(probe({}, "\xff"), "none");
  // An empty argument is still an argument: the walk does not stop at it.
  EXPECT_EQ(probe({"", "--server=after-empty.example"}, nullptr), "https://after-empty.example/");
}

}  // namespace

int main(int argc, char** argv) {
  // Probe mode prints no newline, so probe() can compare the output exactly.
  if (std::getenv("START_URL_PROBE")) {
    auto url = tolvin_lib::resolve_start_url();
    std::fputs(url ? url->str().c_str() : "none", stdout);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
