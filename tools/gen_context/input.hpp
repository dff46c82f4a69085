// Reading the generator's inputs: files (each remembered for the depfile), JSON with strict access
// that names the file and key of every fault, the placeholders of text values, and the default
// window icon. Input faults are thrown as InputError up to main, which prints them and fails the
// build step. The generator is single-threaded; the list of files read is its only shared state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gen_context {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void input_error(const std::string& where, const std::string& what);

struct Options {
  fs::path config_dir;
  fs::path permissions_dir;
  fs::path root;  // icon paths in the configuration are relative to it
  std::vector<fs::path> scripts;
  std::map<std::string, std::string> defines;
  bool allow_env = false;
  fs::path out;
  fs::path depfile;
};

// Every file read so far, for the depfile: a change to any of them regenerates the context.
const std::vector<fs::path>& files_read();

std::string read_file(const fs::path& path);
Json read_json(const fs::path& path);
std::string base64(std::string_view bytes);

// Placeholders in text values.
//
// "@NAME@" (NAME in upper case, digits and "_") is a build setting, replaced here. "${env:NAME}"
// and "${env:NAME:-fallback}" are environment look-ups that the generated code performs when the
// context is built; only test configurations may use them.
std::string substitute_settings(const std::string& text, const Options& opts, const std::string& where);
// Checks the environment placeholders of a text; answers whether it has any.
bool check_env_placeholders(const std::string& text, const Options& opts, const std::string& where);
// Replaces the settings in every text value of a document, in place, and checks its environment
// placeholders.
void prepare_texts(Json& value, const Options& opts, const std::string& where);

// The URLs parsed while the context is built keep their host in ASCII: an international name goes
// through GLib's IDNA at start-up, and the context build must not allocate through GLib, whose
// report of exhausted memory recurses until the stack is gone instead of ending with the report.
void check_ascii_host(const std::string& text, const std::string& where);

// Strict access to the configuration's JSON.
struct Doc {
  const Json& value;
  std::string where;  // file and path of keys, for messages

  Doc at(const std::string& key) const { return Doc{require(key), where + "." + key}; }
  bool has(const std::string& key) const { return value.is_object() && value.contains(key); }

  void expect_object(std::initializer_list<std::string_view> allowed) const {
    if (!value.is_object()) input_error(where, "must be an object");
    for (auto& [key, _] : value.items())
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        input_error(where, "unknown key \"" + key + "\"");
  }
  const Json& require(const std::string& key) const {
    if (!has(key)) input_error(where, "missing key \"" + key + "\"");
    return value.at(key);
  }
  std::string text(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_string()) input_error(where + "." + key, "must be a text");
    return v.get<std::string>();
  }
  bool flag(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_boolean()) input_error(where + "." + key, "must be true or false");
    return v.get<bool>();
  }
  std::vector<std::string> texts(const std::string& key) const {
    const Json& v = require(key);
    if (!v.is_array()) input_error(where + "." + key, "must be a list of texts");
    std::vector<std::string> out;
    for (auto& item : v) {
      if (!item.is_string()) input_error(where + "." + key, "must be a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// The decoded pixels of the default window icon: 32 by 32, RGBA, rows from the top.
std::vector<uint8_t> decode_icon(const fs::path& path);

}  // namespace gen_context
