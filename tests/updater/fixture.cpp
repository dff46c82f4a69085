/*
 * Helpers for the updater tests that run the real minisign, openssl and Python tools as child
 * processes and build keys, signatures, archives, manifests and settings from their output. run()
 * is the single path to every external tool, and a failing tool fails the current test instead of
 * throwing. HttpsServer makes its own CA and server certificate in a temporary directory, starts a
 * Python HTTPS server on loopback and learns the port from the server's first output line.
 * server() creates one shared instance on first use, and settings_for() reads its URL and CA file
 * from it.
 */
#include "fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace updater_test {

namespace {
const std::string python = "/usr/bin/python3";
const fs::path scripts = UPDATER_TEST_DIR;
}  // namespace

std::string run(const std::vector<std::string>& argv) {
  int out[2];
  // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them, so the read
  // below sees end-of-file once the child and its descendants exit.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so a tool that prompts gets end-of-file instead of
  // blocking the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH, so tools are named bare, and the spawn status comes back as an
  // error number for strerror.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  if (rc != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return output;
  }
  char buffer[4096];
  // Output is drained to end-of-file before waitpid, so a child that fills the pipe buffer cannot
  // stall both processes.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (auto& a : argv) line += a + " ";
    ADD_FAILURE() << line << "failed:\n" << output;
  }
  return output;
}

std::string base64(std::string_view data) {
  // The encoded length counts the terminating NUL, so 3 input bytes give 5 here: 4 characters plus
  // the NUL.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Trims the NUL and anything after it that libsodium wrote, leaving only the base64 characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string unbase64(std::string_view text) {
  // Decoded data is always shorter than its base64 text, so the text's size is enough room.
  std::string out(text.size(), '\0');
  size_t length = 0;
  // The "\n" ignore set lets whole multi-line files or lines with their line ending be decoded.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "not base64: " << text;
  out.resize(length);
  return out;
}

Keys make_keys(const fs::path& dir, const std::string& name) {
  Keys keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -W makes a key with no password, so signing never prompts, and -f overwrites files from an
  // earlier run.
  run({"minisign", "-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
  keys.public_text = read_file(keys.public_file);
  return keys;
}

std::string sign(const Keys& keys, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",           "-s", keys.secret_file.string(),
                                "-m",       file.string(),  "-x", signature.string(),
                                "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  run(argv);
  return read_file(signature);
}

void make_archive(const fs::path& out, const nlohmann::json& entries) {
  // The entry list travels to the Python script as a JSON file beside the archive and is removed
  // afterwards.
  fs::path spec = out.string() + ".json";
  write_file(spec, entries.dump());
  run({python, (scripts / "make_archive.py").string(), out.string(), spec.string()});
  fs::remove(spec);
}

nlohmann::json app_tree(const std::string& marker) {
  return nlohmann::json::array({
      {{"name", "bin/"}, {"type", "dir"}},
      {{"name", "bin/tolvin-desktop"}, {"data", "#!/bin/sh\necho " + marker + "\n"}, {"mode", 0755}},
      {{"name", "share/applications/example.tolvin.app.desktop"}, {"data", "[Desktop Entry]\nName=" + marker + "\n"}},
      {{"name", "share/icons/hicolor/32x32/apps/tolvin-desktop.png"}, {"data", "png " + marker}},
  });
}

HttpsServer::HttpsServer() {
  // Requests go to 127.0.0.1 directly, whatever proxy the environment names.
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  // Everything the server needs lives in dir_, which is removed with the server.
  fs::path d = dir_.path();
  root_ = d / "www";
  fs::create_directories(root_);
  ca_ = d / "ca.pem";
  log_ = d / "requests.log";
  write_file(d / "server.ext",
             "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  run({"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       (d / "ca.key").string(),
       "-out",
       ca_.string(),
       "-days",
       "2",
       "-subj",
       "/CN=updater test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
  // The server certificate is signed by the CA made just above, so a client trusts it only when
  // given ca_ as its CA file.
  run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca_.string(), "-CAkey",
       (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days", "2", "-extfile",
       (d / "server.ext").string()});
  // The log starts out empty so requests() can be read before the first request arrives.
  write_file(log_, "");

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only standard output is redirected; the server's standard error goes to the test's.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv{python,   (scripts / "https_server.py").string(),
                                "--root", root_.string(),
                                "--cert", (d / "server.pem").string(),
                                "--key",  (d / "server.key").string(),
                                "--log",  log_.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the HTTPS server");
  }
  std::string line;
  // The server's first line is its port number; a process that exits without writing one leaves
  // the line empty.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (line.empty()) throw std::runtime_error("the HTTPS server did not start");
  // std::stoi throws if the line is not a number, which fails the construction.
  port_ = static_cast<uint16_t>(std::stoi(line));
}

HttpsServer::~HttpsServer() {
  // Stops and reaps the server; pid_ stays -1 unless a spawn succeeded.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::vector<std::string> HttpsServer::requests() const { return testsupport::lines_of(read_file(log_)); }

HttpsServer& server() {
  static std::unique_ptr<HttpsServer> instance;
  static std::once_flag once;
  std::call_once(once, [] {
    // libsodium is initialised before the first server is built, since base64() and the tests rely
    // on it; if the lambda throws, call_once runs it again on the next call.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    instance = std::make_unique<HttpsServer>();
  });
  return *instance;
}

nlohmann::ordered_json settings_for(const std::string& manifest_path, const Keys& keys) {
  nlohmann::ordered_json settings;
  settings["endpoints"] = {server().url(manifest_path)};
  // The settings carry the key as base64 of the whole public-key file, not the bare key line.
  settings["pubkey"] = keys.pubkey();
  settings["windows"] = {{"installMode", "passive"}};
  // Points the updater at the test CA so it accepts the server's certificate.
  settings["testCaFile"] = server().ca_file().string();
  return settings;
}

std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature_base64,
                          const std::string& platform) {
  nlohmann::ordered_json manifest;
  manifest["version"] = version;
  manifest["notes"] = "Fixes";
  manifest["pub_date"] = "2026-01-02T03:04:05Z";
  manifest["platforms"][platform] = {{"signature", signature_base64}, {"url", url}};
  // Fixed notes and date keep manifests identical apart from the arguments.
  return manifest.dump();
}

InstalledTree::InstalledTree(const fs::path& p)
    : parent(p), prefix(p / "app"), executable(prefix / "bin" / "tolvin-desktop") {
  write_file(executable, "#!/bin/sh\necho old\n", fs::perms(0755));
  write_file(prefix / "share" / "applications" / "example.tolvin.app.desktop", "[Desktop Entry]\nName=old\n");
  // This file exists only in the old tree, not in app_tree's entries.
  write_file(prefix / "share" / "only-in-old", "old");
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  // The error_code overloads make a missing or unreadable root end the walk with what was gathered
  // so far, instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // symlink_status describes a link itself rather than its target.
    auto status = it->symlink_status();
    std::string description = std::to_string(int(status.type()));
    description.append(":").append(std::to_string(int(status.permissions())));
    // Each value reads type:permissions, with ":content" added for regular files; the key is the
    // path relative to root.
    if (status.type() == fs::file_type::regular) description.append(":").append(read_file(it->path()));
    entries[fs::relative(it->path(), root).string()] = description;
  }
  return entries;
}

}  // namespace updater_test
