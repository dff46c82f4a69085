// Extraction of an update package (a gzip-compressed tar) with libarchive. Only regular files and
// directories with relative names are accepted: an absolute name, a ".." component, a link of
// either kind, a device or a fifo rejects the whole archive. Nothing is ever written outside the
// target directory.
//
// Modes come from the archive, whatever the umask: each file and folder gets its own permission
// bits masked with 0755 (never set-id, sticky or writable by others), and a folder that the
// archive implies without listing it gets 0755.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/error.hpp"

namespace shell::archive {

struct Limits {
  uint64_t max_total_size = 2ull << 30;  // sum of the file sizes
  uint64_t max_entries = 100000;
};

// Extracts into `target`, an existing directory that the caller owns and throws away if this
// fails (on error it may hold part of the archive). Any thread.
Result<void> extract_tar_gz(std::span<const uint8_t> archive, const std::filesystem::path& target,
                            const Limits& limits);

}  // namespace shell::archive
