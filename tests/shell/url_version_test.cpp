// URL parsing as browsers do it for http(s), and semantic-version precedence.
#include <gtest/gtest.h>

#include "shell/url.hpp"
#include "shell/version.hpp"

namespace {

// Checks shell::Url::parse against browser-style normalisation of http(s) URLs and against inputs
// a browser refuses, then origins, other schemes and relative joining. A second group checks
// shell::Version::parse: the split into fields, ordering by semantic-version precedence, build
// metadata ignored for equality but kept by str(), and rejection of malformed strings.
TEST(Url, SpecialSchemesAreNormalisedLikeABrowserDoes) {
  struct Case {
    const char* input;
    const char* serialized;
  };
  const Case cases[] = {
      {"https://Chat.Example.ORG", "https://chat.example.org/"},
      {"HTTPS://chat.example.org:443/a", "https://chat.example.org/a"},
      {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080/x?y#z"},
      {"http://host:80/", "http://host/"},
      {"  https://host/path  ", "https://host/path"},
      {"https:\\\\host\\a\\b", "https://host/a/b"},
      {"https:///host/", "https://host/"},
      {"https://host/a/./b/../c", "https://host/a/c"},
      {"https://host/a b?c d#e f", "https://host/a%20b?c%20d#e%20f"},
      {"https://h\tos\nt/", "https://host/"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://[0:0::1]/", "https://[::1]/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://user@host/", "http://user@host/"},
  };
  for (const auto& c : cases) {
    auto url = shell::Url::parse(c.input);
    // The message after << is built only when the assertion fails, so error() is read only when
    // parse returned no URL; ASSERT stops at the first such input.
    ASSERT_TRUE(url) << c.input << ": " << url.error().text();
    EXPECT_EQ(url->str(), c.serialized) << c.input;
  }
}

TEST(Url, RejectsWhatABrowserRejects) {
  // Each input breaks one rule: no host, a missing scheme, a space or "<" in the host, a port
  // above 65535 or with a letter, an unclosed bracket, an IPv4 part above 255, or a scheme
  // starting with a digit.
  for (const char* input :
       {"", "https://", "https://:443/", "host/path", "://host", "https://ho st/", "https://host:99999/",
        "https://host:12a/", "http://[::1/", "https://a<b/", "http://256.1.1.1/", "1http://host/"}) {
    EXPECT_FALSE(shell::Url::parse(input)) << input;
  }
}

TEST(Url, OriginsAndOtherSchemes) {
  auto a = shell::Url::parse("https://chat.example/x");
  // b writes :443 and adds a query, yet has the same origin as a, because the default port
  // matches; c differs from a only in scheme, which is enough to make the origins differ.
  auto b = shell::Url::parse("https://chat.example:443/y?q");
  auto c = shell::Url::parse("http://chat.example/");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->same_origin(*b));
  EXPECT_FALSE(a->same_origin(*c));
  EXPECT_EQ(a->origin(), "https://chat.example");
  EXPECT_EQ(c->port_or_default(), 80);

  auto mail = shell::Url::parse("MAILTO:someone@example.org");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme(), "mailto");
  // mailto has no host, so origin() answers an empty string rather than failing.
  EXPECT_TRUE(mail->origin().empty());
  // The relative name replaces the last segment of a's path /x, giving /settings.html.
  auto joined = a->join("settings.html");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->str(), "https://chat.example/settings.html");
}

TEST(Version, ParsesAndOrdersBySemverPrecedence) {
  auto v = shell::Version::parse("2.3.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());

  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "2.3.2",
                           "2.10.0"};
  // Only neighbours are compared, so the 13 entries give 12 checks. "beta.2" < "beta.11" and
  // "2.3.2" < "2.10.0" pass only if numeric parts compare as numbers, not as text.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto lo = shell::Version::parse(ordered[i]);
    auto hi = shell::Version::parse(ordered[i + 1]);
    ASSERT_TRUE(lo && hi) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_LT(*lo, *hi) << ordered[i] << " < " << ordered[i + 1];
  }
  // Build metadata after "+" does not count for equality, yet str() on the next line still prints
  // it.
  EXPECT_EQ(*shell::Version::parse("1.2.3+build.5"), *shell::Version::parse("1.2.3+other"));
  EXPECT_EQ(shell::Version::parse("1.2.3-rc.1+b")->str(), "1.2.3-rc.1+b");
}

TEST(Version, RejectsMalformedVersions) {
  // Rejected: missing or extra parts, a leading zero in a number or a numeric pre-release part
  // ("02", "01"), an empty pre-release or build after "-" or "+", an empty identifier between
  // dots, a "v" prefix, and a number too large for the field.
  for (const char* input : {"", "2.3", "2.3.2.1", "02.3.2", "2.3.x", "2.3.2-", "2.3.2-01", "2.3.2+", "v2.3.2",
                            "2.3.2-a..b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(shell::Version::parse(input)) << input;
  }
}

}  // namespace
