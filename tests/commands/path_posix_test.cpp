// POSIX path arithmetic behind the page's path commands, case by case against the POSIX rules
// (and, where POSIX leaves a choice, against the choice the command documents).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/path_commands.hpp"

namespace {

using namespace shell::detail::posix_path;

// One input and its expected result, for the one-argument functions.
struct Case {
  std::string in;
  std::string want;
};

// Trailing slashes are dropped before the last part is taken. A path made only of slashes gives
// "/", and an empty path gives ".".
TEST(PosixPath, Basename) {
  const std::vector<Case> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//", "a"},
      {"/a", "a"},
      {"/a/b", "b"},
      {"/a/b/", "b"},
      {"a/b//", "b"},
      {".", "."},
      {"..", ".."},
      {"a/..", ".."},
      {"/a/.", "."},
      {"x.tar.gz", "x.tar.gz"},
      {"dir/.hidden", ".hidden"},
      {"a b/c d", "c d"},
  };
  // The input is quoted in the message, so empty or space-holding inputs stay visible.
  for (const auto& c : cases) EXPECT_EQ(basename(c.in), c.want) << '"' << c.in << '"';
}

TEST(PosixPath, BasenameDropsASuffixOnlyWhenSomethingIsLeft) {
  struct SuffixCase {
    std::string path, suffix, want;
  };
  // One case a line, each with why it is there.
  // clang-format off
  const std::vector<SuffixCase> cases = {
      {"/p/file.html", ".html", "file"},
      {"/p/file.html/", ".html", "file"},  // trailing slashes go before the suffix is looked at
      {"/p/file.html", "html", "file."},
      {"/p/.html", ".html", ".html"},      // the whole name is never taken away
      {"/p/file.html", ".txt", "file.html"},
      {"/p/file.html", "", "file.html"},
      {"/", "/", "/"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(basename(c.path, c.suffix), c.want) << c.path << " - " << c.suffix;
}

// Slashes between and after the last two parts collapse, so "a//b//" gives "a". Nothing else is
// simplified: "a/./b" gives "a/.".
TEST(PosixPath, Dirname) {
  const std::vector<Case> cases = {
      {"", "."},          {"/", "/"},      {"//", "/"},  {"a", "."},      {"a/", "."},   {"/a", "/"},
      {"/a/", "/"},       {"//a", "/"},    {"a/b", "a"}, {"a/b/", "a"},   {"a//b", "a"}, {"a//b//", "a"},
      {"/a/b/c", "/a/b"}, {"/a//b", "/a"}, {"..", "."},  {"../..", ".."}, {"./a", "."},  {"a/./b", "a/."},
  };
  for (const auto& c : cases) EXPECT_EQ(dirname(c.in), c.want) << '"' << c.in << '"';
}

// The text after the last dot of the base name, without the dot. It is empty when the dot opens
// the name (".profile") or ends it ("file."), yet "..txt" still gives "txt".
TEST(PosixPath, Extname) {
  const std::vector<Case> cases = {
      {"", ""},        {"/", ""},          {"file", ""},         {"file.txt", "txt"},  {"x.tar.gz", "gz"},
      {"a/b.c/d", ""}, {"a/b.c/d.e", "e"}, {".profile", ""},     {"dir/.profile", ""}, {"..", ""},
      {".", ""},       {"file.", ""},      {"file.txt/", "txt"}, {"..txt", "txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(extname(c.in), c.want) << '"' << c.in << '"';
}

// Only a leading slash makes a path absolute; "~" and a leading space do not.
TEST(PosixPath, IsAbsolute) {
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("//x"));
  EXPECT_TRUE(is_absolute("/a/../b"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute("./a"));
  EXPECT_FALSE(is_absolute("~/a"));
  EXPECT_FALSE(is_absolute(" /a"));
}

// A ".." at the root is dropped ("/.." gives "/"), while leading ".." of a relative path stay. A
// trailing slash survives, so a path that cancels out becomes "." or "./".
TEST(PosixPath, Normalize) {
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"a/../", "./"},
      {"..", ".."},
      {"../", "../"},
      {"../a/..", ".."},
      {"a/b/../../..", ".."},
      {"a/../../b", "../b"},
      {"../../a", "../../a"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/", "a/b/"},
      {"/a/b/c/../d/", "/a/b/d/"},
      {"//a//b", "/a/b"},
      {"a/...", "a/..."},      // three dots are a name
      {"a/..b/c", "a/..b/c"},  // so is a name that starts with two
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << '"' << c.in << '"';
}

// Parts are joined with slashes, then normalised. Empty parts add nothing, and no parts, or only
// empty ones, give ".".
TEST(PosixPath, Join) {
  struct JoinCase {
    std::vector<std::string> parts;
    std::string want;
  };
  const std::vector<JoinCase> cases = {
      {{}, "."},
      {{""}, "."},
      {{"", ""}, "."},
      {{"a"}, "a"},
      {{"/a", "b", "c"}, "/a/b/c"},
      {{"a", "", "b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},  // an absolute part does not restart the path
      {{"a", "..", "..", "b"}, "../b"},
      {{"/", ".."}, "/"},
      {{"a", "b/"}, "a/b/"},
      {{"a", "."}, "a"},
      {{"", "/x"}, "/x"},
  };
  // Each part is bracketed in the message so empty parts can be seen.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.parts) shown += "[" + p + "]";
    EXPECT_EQ(join(c.parts), c.want) << shown;
  }
}

// The last absolute part is the start, and relative input is placed under cwd. The result never
// ends in a slash: "/x", "/y", "z/" gives "/y/z".
TEST(PosixPath, Resolve) {
  struct ResolveCase {
    std::vector<std::string> parts;
    std::string want;
  };
  const std::string cwd = "/home/u/work";
  const std::vector<ResolveCase> cases = {
      {{}, "/home/u/work"},         {{""}, "/home/u/work"},
      {{"a"}, "/home/u/work/a"},    {{".."}, "/home/u"},
      {{"../../../../.."}, "/"},    {{"/x", "y"}, "/x/y"},
      {{"a", "/x", "y"}, "/x/y"},  // the last absolute part is the start
      {{"/x", "/y", "z/"}, "/y/z"}, {{"/x/", ""}, "/x"},
      {{"/", "a", "..", "."}, "/"}, {{"a//b", "./c"}, "/home/u/work/a/b/c"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.parts) shown += "[" + p + "]";
    EXPECT_EQ(resolve(c.parts, cwd), c.want) << shown;
  }
  const std::vector<std::string> relative{"a"};
  // A root working directory must give "/a" and not a doubled slash.
  EXPECT_EQ(resolve(relative, "/"), "/a") << "a working directory at the root";
}

}  // namespace
