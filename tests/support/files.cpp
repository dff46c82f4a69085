/*
 * Implements the test file helpers. TempDir makes a uniquely named folder with mkdtemp, and on
 * destruction gives the owner full rights on every real subfolder before removing the tree,
 * ignoring all errors. The readers load whole files in binary mode. write_file creates parent
 * folders, replaces the contents, then sets the mode.
 */
#include "support/files.hpp"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp writes the unique name over the XXXXXX in pattern's own buffer, so pattern then holds
  // the real path; on failure errno goes into the exception.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A folder without write permission would keep what it holds.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Symlinks are skipped so that rights are never changed on folders outside this tree. The
    // error_code overloads keep the destructor from throwing.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  // A missing file leaves the stream unopened; the copy below then moves nothing and an empty
  // string is returned.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> bytes_of(const fs::path& path) {
  std::string text = read_file(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<nlohmann::json> json_lines(const fs::path& path) {
  std::vector<nlohmann::json> values;
  for (const auto& line : lines_of(read_file(path)))
    if (auto value = nlohmann::json::parse(line, nullptr, false); !value.is_discarded())
      values.push_back(std::move(value));
  return values;
}

void write_file(const fs::path& path, std::string_view data, fs::perms mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  // The check comes after close so that an error while flushing is caught too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // The mode is set last so that a read-only mode such as 0444 cannot block the write itself.
  fs::permissions(path, mode);
}

}  // namespace testsupport
