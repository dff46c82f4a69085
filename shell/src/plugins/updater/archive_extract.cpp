#include "plugins/updater/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell::archive {
namespace {

struct ReaderDeleter {
  void operator()(struct archive* a) const noexcept { archive_read_free(a); }
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string errno_text() { return std::strerror(errno); }

// The name's components, "." dropped. Rejects what could reach outside the target.
Result<std::vector<std::string>> components_of(const char* raw_name) {
  if (!raw_name) return fail("an entry has no usable name");
  std::string_view name(raw_name);
  if (name.empty()) return fail("an entry has an empty name");
  if (name.front() == '/') return fail("the entry \"" + std::string(name) + "\" has an absolute name");
  std::vector<std::string> parts;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return fail("the entry \"" + std::string(raw_name) + "\" climbs out with \"..\"");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Folders a package implies without listing them get this mode; a listed folder's own mode is
// masked with it, as a file's is: an installed tree is never writable by others, never set-id.
constexpr mode_t kFolderMode = 0755;

// The mode each folder of the tree ends with, keyed by its components. Applied only once every
// file is written, so that a folder the package makes read-only can still be filled.
using FolderModes = std::map<std::vector<std::string>, mode_t>;

// Opens (creating when missing) each directory of `parts` below `root`, never following a link.
// Folders seen for the first time are noted with the implied mode.
Result<Fd> open_directory(int root, const std::vector<std::string>& parts, size_t count, FolderModes& modes) {
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail("cannot open the staging directory: " + errno_text());
  for (size_t i = 0; i < count; ++i) {
    if (::mkdirat(current.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
      return fail("cannot create the directory \"" + parts[i] + "\": " + errno_text());
    Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail("cannot open the directory \"" + parts[i] + "\": " + errno_text());
    current = std::move(next);
    modes.try_emplace(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                      kFolderMode);
  }
  return current;
}

// The umask filtered the modes folders were made with; the package's modes are what we want.
// Deepest first, so that a parent is still open to us while its children change.
Result<void> apply_folder_modes(int root, const FolderModes& modes) {
  std::vector<const FolderModes::value_type*> order;
  for (const auto& entry : modes) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  FolderModes ignored;
  for (const auto* entry : order) {
    auto dir = open_directory(root, entry->first, entry->first.size(), ignored);
    if (!dir) return std::unexpected(dir.error());
    if (::fchmod(dir->get(), entry->second) != 0)
      return fail("cannot set the mode of the directory \"" + entry->first.back() + "\": " + errno_text());
  }
  return {};
}

Result<void> write_file(struct archive* reader, int directory, const std::string& name, mode_t mode,
                        uint64_t& written_total, const Limits& limits, const std::string& entry_name) {
  // O_EXCL: an archive that names one file twice is not a package we built.
  Fd out(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return fail("cannot create \"" + entry_name + "\": " + errno_text());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) return fail("the archive is damaged at \"" + entry_name + "\": " + archive_error_string(reader));
    written_total += static_cast<uint64_t>(got);
    if (written_total > limits.max_total_size)
      return fail("the archive unpacks to more than " + std::to_string(limits.max_total_size) + " bytes");
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      ssize_t n = ::write(out.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("cannot write \"" + entry_name + "\": " + errno_text());
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // The mode given to openat is filtered by the umask; the package's own bits are what we want.
  if (::fchmod(out.get(), mode) != 0) return fail("cannot set the mode of \"" + entry_name + "\": " + errno_text());
  return {};
}

}  // namespace

Result<void> extract_tar_gz(std::span<const uint8_t> data, const std::filesystem::path& target, const Limits& limits) {
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail("cannot open " + target.string() + ": " + errno_text());

  std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) return fail("libarchive failed to create a reader");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK)
    return fail(std::string("the package is not a gzip-compressed tar archive: ") + archive_error_string(reader.get()));

  uint64_t entries = 0;
  uint64_t written_total = 0;
  FolderModes folder_modes;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return fail(std::string("the archive is damaged: ") + archive_error_string(reader.get()));
    if (++entries > limits.max_entries)
      return fail("the archive holds more than " + std::to_string(limits.max_entries) + " entries");

    const char* raw_name = archive_entry_pathname(entry);
    std::string shown = raw_name ? raw_name : "";
    if (archive_entry_hardlink(entry))
      return fail("the entry \"" + shown + "\" is a hard link; packages hold only files and directories");
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry))
      return fail("the entry \"" + shown + "\" is a symbolic link; packages hold only files and directories");
    if (type != AE_IFREG && type != AE_IFDIR)
      return fail("the entry \"" + shown + "\" is neither a file nor a directory");

    auto parts = components_of(raw_name);
    if (!parts) return std::unexpected(parts.error());

    if (type == AE_IFDIR) {
      if (parts->empty()) continue;  // the archive's own root, "./": the caller sets its mode
      auto dir = open_directory(root.get(), *parts, parts->size(), folder_modes);
      if (!dir) return std::unexpected(dir.error());
      folder_modes[*parts] = archive_entry_perm(entry) & kFolderMode;
      continue;
    }

    if (parts->empty()) return fail("the entry \"" + shown + "\" names no file");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) < 0)
      return fail("the entry \"" + shown + "\" has a negative size");
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) >
                                                limits.max_total_size - std::min(written_total, limits.max_total_size))
      return fail("the archive unpacks to more than " + std::to_string(limits.max_total_size) + " bytes");
    auto dir = open_directory(root.get(), *parts, parts->size() - 1, folder_modes);
    if (!dir) return std::unexpected(dir.error());
    // Set-id and sticky bits never come from a download.
    mode_t mode = archive_entry_perm(entry) & 0755;
    auto written = write_file(reader.get(), dir->get(), parts->back(), mode, written_total, limits, shown);
    if (!written) return written;
  }
  return apply_folder_modes(root.get(), folder_modes);
}

}  // namespace shell::archive
