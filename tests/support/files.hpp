// Files for tests: a throwaway folder that goes with its owner, and whole files read and written
// in one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// A new folder under the temporary directory, removed with all it holds when the object goes,
// folders a test made read-only included.
class TempDir {
 public:
  // The folder's name starts with `prefix`, so that one left by a crashed test says whose it is.
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes as they are; empty when it is missing or cannot be read.
std::string read_file(const std::filesystem::path& path);
std::vector<uint8_t> bytes_of(const std::filesystem::path& path);
// The lines of `text`, without their ends.
std::vector<std::string> lines_of(const std::string& text);
// The values of a file of JSON lines, as the tests' helper programs log what they see. A line
// that does not parse (one still being written) is left out.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& path);

// Makes the file hold `data` and nothing else, with `mode`, creating its folders first. Throws when
// it cannot.
void write_file(const std::filesystem::path& path, std::string_view data,
                std::filesystem::perms mode = std::filesystem::perms(0644));

}  // namespace testsupport
