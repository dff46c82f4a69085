// Installation of a verified update package in place of the running application's tree.
//
// The package is the tarball that `cpack -G TGZ` makes of the installed tree, without a top-level
// directory: bin/, share/ at its root. The tree it replaces is the install prefix of the running
// executable, the parent of the "bin" directory that holds it.
#include "plugins/updater/updater_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace shell::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Removes a staging directory unless it has been taken into use.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const noexcept { return path_; }
  void release() noexcept { path_.clear(); }

 private:
  fs::path path_;
};

Result<void> check_new_tree(const fs::path& staging, const fs::path& executable_name) {
  fs::path program = staging / "bin" / executable_name;
  struct stat info;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
    return fail("the package holds no program bin/" + executable_name.string() + "; refusing to install it");
  return {};
}

}  // namespace

Result<void> verify_package(const Settings& settings, std::span<const uint8_t> package,
                            const std::string& signature_base64) {
  auto signature = minisign::signature_from_base64(signature_base64);
  if (!signature) return fail("the package's signature is unusable: " + signature.error().text());
  return minisign::verify(package, *signature, settings.public_key);
}

Result<void> install_package(const Settings& settings, std::span<const uint8_t> package) {
  std::error_code error;
  if (settings.executable_path.empty()) return fail("the path of the running program is unknown");
  fs::path executable = fs::weakly_canonical(settings.executable_path, error);
  if (error) return fail("cannot resolve the running program " + settings.executable_path + ": " + error.message());
  fs::path bin = executable.parent_path();
  if (bin.filename() != "bin")
    return fail("the application is not running from an installed tree: " + executable.string() +
                " is not in a bin directory");
  fs::path prefix = bin.parent_path();
  if (prefix == prefix.root_path()) return fail("refusing to replace the root directory " + prefix.string());

  // The whole prefix is swapped out, so it must belong to this application alone: a shared prefix
  // (such as /usr/local) has other programs beside ours.
  for (fs::directory_iterator it(bin, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != executable.filename())
      return fail("the installed tree " + prefix.string() + " is shared with other programs (" +
                  it->path().string() + "); refusing to replace it");
  }
  if (error) return fail("cannot read " + bin.string() + ": " + error.message());

  struct stat prefix_info;
  if (::lstat(prefix.c_str(), &prefix_info) != 0) return fail("cannot read " + prefix.string() + ": " + errno_text(errno));
  if (!S_ISDIR(prefix_info.st_mode)) return fail(prefix.string() + " is not a directory");

  // Staging beside the prefix keeps the final renames on one filesystem.
  fs::path parent = prefix.parent_path();
  std::string pattern = (parent / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail("cannot write beside the installed application in " + parent.string() + ": " + errno_text(errno));
  Staging staging{fs::path(pattern)};

  auto unpacked = archive::extract_tar_gz(package, staging.path(), settings.unpack);
  if (!unpacked) return fail("the package was refused: " + unpacked.error().text());
  auto checked = check_new_tree(staging.path(), executable.filename());
  if (!checked) return checked;
  if (::chmod(staging.path().c_str(), prefix_info.st_mode & 07777) != 0)
    return fail("cannot set the mode of the new tree: " + errno_text(errno));

  // The old tree is about to go: the new one must be on disk first.
  if (int fd = ::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }

  if (settings.exchange_trees) {
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
      return {};  // the staging path now holds the old tree, which the guard removes
    }
    int exchange_error = errno;
    if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != ENOTSUP)
      return fail("cannot swap in the new tree at " + prefix.string() + ": " + errno_text(exchange_error));
  }

  // No atomic exchange on this filesystem: two renames, undone if the second fails.
  fs::path backup = staging.path().string() + ".old";
  if (::rename(prefix.c_str(), backup.c_str()) != 0)
    return fail("cannot move the installed tree " + prefix.string() + " aside: " + errno_text(errno));
  if (::rename(staging.path().c_str(), prefix.c_str()) != 0) {
    int move_error = errno;
    ::rename(backup.c_str(), prefix.c_str());
    return fail("cannot move the new tree into " + prefix.string() + ": " + errno_text(move_error));
  }
  staging.release();
  fs::remove_all(backup, error);
  return {};
}

}  // namespace shell::updater
