// Installation of a verified update package in place of the running application's tree.
//
// The package is the tarball that `cpack -G TGZ` makes of the installed tree, without a top-level
// directory: bin/, share/ at its root. The tree it replaces is the install prefix of the running
// executable, the parent of the "bin" directory that holds it.
//
// Staging folders beside the prefix are named ".<prefix name>.update-XXXXXX" (mkdtemp), and the
// old tree of the two-rename path gets the same name with ".old" appended. A kill can leave any of
// them behind; remove_stale_staging removes those of this naming that no live installer holds.
// An installer holds its folders with a shared flock for as long as it works in them; a cleaner
// takes an exclusive one without waiting, so it never removes a folder still in use (a second
// instance of the application may be installing at the same time).
#include "plugins/updater/updater_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace shell::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Gives the owner full rights on every folder below `path` (a package may make folders read-only,
// which would stop their contents from being removed), then removes everything. Links are never
// followed: the tree holds none that we made, and a planted one is removed, not its target.
void remove_tree(const fs::path& path) noexcept {
  std::error_code ignored;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        ::chmod(it->path().c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
  }
  fs::remove_all(path, ignored);
}

// An open folder; with hold(), a shared lock that tells cleaners it is in use.
class Held {
 public:
  Held() = default;
  explicit Held(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const noexcept { return fd_; }
  // False when a cleaner holds it: it is about to disappear.
  bool hold_shared() noexcept { return fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) == 0; }
  bool hold_exclusive() noexcept { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_ = -1;
};

// Removes a staging directory unless it has been taken into use.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!path_.empty()) remove_tree(path_);
  }
  const fs::path& path() const noexcept { return path_; }
  void release() noexcept { path_.clear(); }

 private:
  fs::path path_;
};

std::string staging_stem(const fs::path& prefix) { return "." + prefix.filename().string() + ".update-"; }

// ".<name>.update-" and six of mkdtemp's letters, optionally ".old": nothing else is ours.
bool is_staging_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (name.size() == 10 && name.ends_with(".old")) name.remove_suffix(4);
  if (name.size() != 6) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

Result<void> check_new_tree(const fs::path& staging, const fs::path& executable_name) {
  fs::path program = staging / "bin" / executable_name;
  struct stat info;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
    return fail("the package holds no program bin/" + executable_name.string() + "; refusing to install it");
  return {};
}

}  // namespace

size_t remove_stale_staging(const fs::path& prefix) noexcept {
  size_t removed = 0;
  try {
    std::string stem = staging_stem(prefix);
    fs::path parent = prefix.parent_path();
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      if (is_staging_name(it->path().filename().string(), stem)) found.push_back(it->path());
    }
    for (const auto& path : found) {
      // Only real folders: O_NOFOLLOW refuses a link of our naming, which is left alone.
      Held folder(path);
      if (!folder.hold_exclusive()) continue;
      remove_tree(path);
      ++removed;
    }
  } catch (...) {
    // Out of memory while listing: the next start or install tries again.
  }
  return removed;
}

Result<void> verify_package(const Settings& settings, std::span<const uint8_t> package,
                            const std::string& signature_base64) {
  auto signature = minisign::signature_from_base64(signature_base64);
  if (!signature) return fail("the package's signature is unusable: " + signature.error().text());
  return minisign::verify(package, *signature, settings.public_key);
}

Result<fs::path> installed_prefix(const std::string& executable_path) {
  std::error_code error;
  if (executable_path.empty()) return fail("the path of the running program is unknown");
  fs::path executable = fs::weakly_canonical(executable_path, error);
  if (error) return fail("cannot resolve the running program " + executable_path + ": " + error.message());
  fs::path bin = executable.parent_path();
  if (bin.filename() != "bin")
    return fail("the application is not running from an installed tree: " + executable.string() +
                " is not in a bin directory");
  fs::path prefix = bin.parent_path();
  if (prefix == prefix.root_path()) return fail("refusing to replace the root directory " + prefix.string());
  return prefix;
}

Result<void> install_package(const Settings& settings, std::span<const uint8_t> package) {
  std::error_code error;
  auto found_prefix = installed_prefix(settings.executable_path);
  if (!found_prefix) return std::unexpected(found_prefix.error());
  const fs::path& prefix = *found_prefix;
  fs::path executable = fs::weakly_canonical(settings.executable_path, error);
  fs::path bin = prefix / "bin";

  // The whole prefix is swapped out, so it must belong to this application alone: a shared prefix
  // (such as /usr/local) has other programs beside ours.
  for (fs::directory_iterator it(bin, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != executable.filename())
      return fail("the installed tree " + prefix.string() + " is shared with other programs (" + it->path().string() +
                  "); refusing to replace it");
  }
  if (error) return fail("cannot read " + bin.string() + ": " + error.message());

  struct stat prefix_info;
  if (::lstat(prefix.c_str(), &prefix_info) != 0)
    return fail("cannot read " + prefix.string() + ": " + errno_text(errno));
  if (!S_ISDIR(prefix_info.st_mode)) return fail(prefix.string() + " is not a directory");

  remove_stale_staging(prefix);

  // Staging beside the prefix keeps the final renames on one filesystem.
  fs::path parent = prefix.parent_path();
  std::string pattern = (parent / (staging_stem(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("cannot write beside the installed application in " + parent.string() + ": " + errno_text(errno));
  Staging staging{fs::path(pattern)};
  Held staging_hold(staging.path());
  if (!staging_hold.hold_shared())
    return fail("the staging folder " + staging.path().string() + " was taken away while the update began");

  auto unpacked = archive::extract_tar_gz(package, staging.path(), settings.unpack);
  if (!unpacked) return fail("the package was refused: " + unpacked.error().text());
  auto checked = check_new_tree(staging.path(), executable.filename());
  if (!checked) return checked;
  if (::chmod(staging.path().c_str(), prefix_info.st_mode & 07777) != 0)
    return fail("cannot set the mode of the new tree: " + errno_text(errno));

  // The old tree is about to go: the new one must be on disk first.
  ::syncfs(staging_hold.fd());

  // From here on the old tree may sit under a staging name: held, so that no cleaner takes it.
  Held old_tree(prefix);
  if (!old_tree.hold_shared())
    return fail("cannot hold the installed tree " + prefix.string() + ": " + errno_text(errno));

  if (settings.exchange_trees) {
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
      return {};  // the staging path now holds the old tree, which the guard removes
    }
    int exchange_error = errno;
    if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != ENOTSUP)
      return fail("cannot swap in the new tree at " + prefix.string() + ": " + errno_text(exchange_error));
  }

  // No atomic exchange on this filesystem (NFS, vfat, some FUSE filesystems). rename() replaces a
  // folder only when the target is empty, so a non-empty tree cannot be swapped in one step: the
  // prefix is missing between the next two calls, and nothing is done between them. A program
  // started in that gap does not find its file; if this process dies there, both trees are complete
  // beside the prefix, the old one under the ".old" name. A failed second rename puts the old tree
  // back.
  fs::path backup = staging.path().string() + ".old";
  if (::rename(prefix.c_str(), backup.c_str()) != 0)
    return fail("cannot move the installed tree " + prefix.string() + " aside: " + errno_text(errno));
  if (::rename(staging.path().c_str(), prefix.c_str()) != 0) {
    int move_error = errno;
    ::rename(backup.c_str(), prefix.c_str());
    return fail("cannot move the new tree into " + prefix.string() + ": " + errno_text(move_error));
  }
  staging.release();
  remove_tree(backup);
  return {};
}

}  // namespace shell::updater
