// What the updater tests share: a throwaway directory, minisign keys made at run time, signed
// packages built with Python's tarfile, and one loopback HTTPS server per test program whose
// certificate comes from a test CA made with openssl at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace updater_test {

namespace fs = std::filesystem;

using testsupport::bytes_of;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Runs a program to its end; a start failure or a non-zero status fails the current test. Answers
// its standard output and error.
std::string run(const std::vector<std::string>& argv);

std::string base64(std::string_view data);
std::string unbase64(std::string_view text);

struct Keys {
  fs::path public_file;
  fs::path secret_file;
  std::string public_text;                                    // the public-key file
  std::string pubkey() const { return base64(public_text); }  // as the settings carry it
};
// A minisign key pair without a password, made by `minisign -G -W`.
Keys make_keys(const fs::path& dir, const std::string& name);

// `minisign -S` of `file` (legacy: `-l`); answers the .minisig file's text.
std::string sign(const Keys& keys, const fs::path& file, bool legacy = false,
                 const std::string& trusted_comment = "timestamp:1700000000\tfile:package.tar.gz");

// A .tar.gz of the entries in make_archive.py's form.
void make_archive(const fs::path& out, const nlohmann::json& entries);
// The entries of a small but complete application tree whose program prints `marker`.
nlohmann::json app_tree(const std::string& marker);

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  // Where the served files live.
  const fs::path& root() const { return root_; }
  const fs::path& ca_file() const { return ca_; }
  std::string url(std::string_view path) const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  TempDir dir_;
  fs::path root_, ca_, log_;
  int pid_ = -1;
  uint16_t port_ = 0;
};

// The one server of this test program, started on first use.
HttpsServer& server();

// The updater's settings for a manifest served at `manifest_path`.
nlohmann::ordered_json settings_for(const std::string& manifest_path, const Keys& keys);

// A manifest in the release format; `platform` names the package's platform key.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature_base64,
                          const std::string& platform = "linux-x86_64");

// A fake installed application: <parent>/app/bin/tolvin-desktop and a little more.
struct InstalledTree {
  explicit InstalledTree(const fs::path& parent);
  fs::path parent, prefix, executable;
};

// Every entry below `root` with its type, mode and content: equal snapshots mean an untouched tree.
std::map<std::string, std::string> snapshot(const fs::path& root);

}  // namespace updater_test
