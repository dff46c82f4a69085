// The link-opening plugin's default scope on its own: which targets may reach the launcher.
#include <gtest/gtest.h>

#include <string>

#include "plugins/opener/opener_scope.hpp"

namespace {

struct Case {
  std::string target;
  bool allowed;
};

TEST(OpenerScope, OnlyWebMailAndPhoneAddressesStartingWithAWordCharacter) {
  const Case cases[] = {
      {"https://x.example/", true},
      {"http://xy", true},  // one word character, then anything
      {"https://x_", true},
      {"https://0/", true},
      {"mailto:someone@x.example", true},
      {"tel:5550100", true},
      {"https://x.example/a?b=$(touch /tmp/pwn);c`d`&e=|f", true},  // what follows the start is free
      {"https://xy\nanything", true},                               // a line break after the match
      {"https://x", false},                                         // `.+` needs a character
      {"https://", false},
      {"https://-x.example/", false},
      {"https://.x.example/", false},
      {"https://\xc3\xbc.example/", false},  // non-ASCII letters are not word characters here
      {"https://x\n.example/", false},       // `.` does not match a line break
      {"https://x\r.example/", false},
      {"HTTPS://x.example/", false},
      {"Mailto:someone@x.example", false},
      {" https://x.example/", false},
      {"https:x.example/", false},
      {"https:/x.example/", false},
      {"httpss://x.example/", false},
      {"tel:+15550100", false},
      {"mailto:@x.example", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"smb://server/share", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"ftp://x.example/", false},
      {"rel/page.html", false},
      {"/etc/passwd", false},
      {"", false},
      {std::string("https://x\0y", 11), true},  // a NUL is not a line break
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::opener::default_scope_allows(c.target), c.allowed) << '"' << c.target << '"';
}

TEST(OpenerScope, AVeryLongTargetIsDecidedWithoutRecursion) {
  std::string target = "https://x" + std::string(50'000'000, 'a');
  EXPECT_TRUE(shell::opener::default_scope_allows(target));
  target[8] = '-';
  EXPECT_FALSE(shell::opener::default_scope_allows(target));
}

}  // namespace
