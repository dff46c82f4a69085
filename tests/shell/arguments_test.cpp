// A call's body as the bridge reads it: named arguments, raw bytes, and the bodies it refuses.
#include <gtest/gtest.h>

#include "bridge/arguments.hpp"

namespace {

std::string nested(int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

TEST(CallArguments, NamedRawAndRefusedBodies) {
  auto empty = shell::detail::parse_arguments("c", false, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->args, nlohmann::json::object());

  auto raw = shell::detail::parse_arguments("c", true, std::string("\x01\x00\xff", 3));
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->raw_body);
  EXPECT_EQ(raw->raw_body->size(), 3u);

  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"on":true})", true},
      {"[1,2]", false},  // not an object
      {"true", false},
      {"{\"on\":", false},  // not JSON
      {nested(512), true},  // as deep as a call may nest
      {nested(513), false},
      {R"({"s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[[[["})", true},  // brackets inside strings
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::detail::parse_arguments("c", false, c.body).has_value(), c.ok) << c.body.substr(0, 60);
  auto deep = shell::detail::parse_arguments("plugin:event|emit", false, nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("plugin:event|emit"), std::string::npos);
}

}  // namespace
