// Building a generated context the way the client's entry does, in a process of its own: a test
// configuration whose locations come from the environment, and configurations whose built-in
// values do not parse, which must end the process with the fatal report and status 101.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using Env = testsupport::Environment;
using testsupport::Outcome;

Outcome run_probe(const std::string& context, Env env) {
  Outcome o = testsupport::run_to_end({std::string(PROBE_DIR) + "/" + context + "_probe"}, std::move(env), 30s);
  EXPECT_TRUE(o.ended) << context << " did not end";
  return o;
}

const Env kTestEnv = {
    {"TOLVIN_TEST_FRONTEND_URL", "http://127.0.0.1:45123/"},
    {"TOLVIN_TEST_REMOTE_ORIGIN", "http://localhost:45124"},
    {"TOLVIN_TEST_UPDATE_ENDPOINT", std::nullopt},
    {"TOLVIN_TEST_UPDATE_PUBKEY", std::nullopt},
};

TEST(TestContext, LocationsComeFromTheEnvironment) {
  Outcome o = run_probe("tolvin_context_test", kTestEnv);
  ASSERT_EQ(o.status, 0) << o.err;
  auto summary = nlohmann::json::parse(o.out);
  EXPECT_EQ(summary["frontend"], "http://127.0.0.1:45123/");
  EXPECT_EQ(summary["dev_url"], "http://127.0.0.1:45123/");
  EXPECT_EQ(summary["remote_patterns"], nlohmann::json::array({"http://localhost:45124"}));
  EXPECT_EQ(summary["version"], "2.3.2");
  // Unset, the updater settings fall back to what the configuration names.
  EXPECT_EQ(summary["updater"]["endpoints"], nlohmann::json::array({"https://127.0.0.1:9/zarn-latest.json"}));
  EXPECT_EQ(summary["updater"]["pubkey"].get<std::string>().size(), 152u);
}

TEST(TestContext, OptionalValuesCanBeOverridden) {
  Env env = kTestEnv;
  env["TOLVIN_TEST_UPDATE_ENDPOINT"] = "https://127.0.0.1:45125/latest.json";
  env["TOLVIN_TEST_UPDATE_PUBKEY"] = "dGVzdA==";
  env["TOLVIN_TEST_UPDATE_CA"] = "/tmp/test-ca.pem";
  Outcome o = run_probe("tolvin_context_test", env);
  ASSERT_EQ(o.status, 0) << o.err;
  auto summary = nlohmann::json::parse(o.out);
  EXPECT_EQ(summary["updater"]["endpoints"], nlohmann::json::array({"https://127.0.0.1:45125/latest.json"}));
  EXPECT_EQ(summary["updater"]["pubkey"], "dGVzdA==");
  EXPECT_EQ(summary["updater"]["testCaFile"], "/tmp/test-ca.pem");
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(o.out);
  for (auto& [key, _] : ordered["updater"].items()) keys.push_back(key);
  // The test configuration adds its test CA after the product's three keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows", "testCaFile"}));
}

// Each failure: the report of the result that had to succeed, located at the caller's line, then
// the shell's line about the context, and status 101.
struct FailureCase {
  const char* name;
  const char* context;
  Env env;
  const char* reason;  // part of the parser's own description
};

class ContextFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ContextFailure, FatalReportAndStatus101) {
  const FailureCase& c = GetParam();
  Outcome o = run_probe(c.context, c.env);
  EXPECT_EQ(o.status, 101) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  const std::string first = "a result that had to succeed was an error: ";
  const std::string last = "the generated context failed while it was being created\n";
  EXPECT_TRUE(o.err.starts_with(first)) << o.err;
  EXPECT_TRUE(o.err.ends_with(last)) << o.err;
  EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
  // The location is the probe's call of build_app_context, not a line of generated code.
  EXPECT_NE(o.err.find("context_probe.cpp:"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("_context.cpp"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 3) << o.err;  // message, location, shell's line
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, ContextFailure,
    ::testing::Values(
        FailureCase{"FrontendWithoutHost", "tolvin_context_bad_url", {}, "empty host"},
        FailureCase{"VersionWithTwoParts", "tolvin_context_bad_version", {}, "version \"2.3\""},
        FailureCase{"MissingEnvironment",
                    "tolvin_context_test",
                    {{"TOLVIN_TEST_FRONTEND_URL", std::nullopt}, {"TOLVIN_TEST_REMOTE_ORIGIN", "http://localhost:1"}},
                    "TOLVIN_TEST_FRONTEND_URL is not set"},
        FailureCase{"RemoteOriginThatIsNoUrl",
                    "tolvin_context_test",
                    {{"TOLVIN_TEST_FRONTEND_URL", "http://127.0.0.1:1/"}, {"TOLVIN_TEST_REMOTE_ORIGIN", "nowhere"}},
                    "invalid remote URL pattern \"nowhere\""},
        FailureCase{"RemoteOriginWithAPath",
                    "tolvin_context_test",
                    {{"TOLVIN_TEST_FRONTEND_URL", "http://127.0.0.1:1/"},
                     {"TOLVIN_TEST_REMOTE_ORIGIN", "http://localhost:2/chat"}},
                    "the path \"/chat\" is narrower than an origin"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
