// Build-time generator of the client's built-in context.
//
// Reads the configuration and capability files of one configuration folder, the shell's permission
// manifests and the page scripts (input, manifests), resolves the capabilities against the
// manifests (resolve), and writes one C++ source that defines tolvin_lib::build_app_context
// (emit). The generated code constructs every value directly: nothing is parsed from embedded text
// at start-up except the URLs, the version and the patterns, which must be parsed into the shell's
// own types anyway.
//
// Everything that can be wrong with the input is reported here, at build time, with the file it
// came from; the generated code can then only fail on a value that does not parse.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "emit.hpp"
#include "input.hpp"
#include "manifests.hpp"
#include "resolve.hpp"

namespace {

using namespace gen_context;

// Reads and checks every input in the order that decides which fault a broken configuration
// reports first, then writes the context.
std::string generate(const Options& opts) {
  auto manifests = load_manifests(opts.permissions_dir);

  fs::path app_file = opts.config_dir / "app.json";
  Json app_json = read_json(app_file);
  prepare_texts(app_json, opts, app_file.string());
  Doc root{app_json, app_file.string()};
  root.expect_object({"productName", "version", "identifier", "package", "build", "app", "bundle", "plugins"});

  auto caps = read_capabilities(opts.config_dir / "capabilities", opts);
  Resolution resolution = resolve(manifests, caps);

  Doc app = root.at("app");
  app.expect_object({"withGlobalApi", "defaultWindowIcon", "windows", "security"});
  std::vector<uint8_t> icon = decode_icon(opts.root / app.text("defaultWindowIcon"));

  if (opts.scripts.size() != 5)
    input_error("gen_context", "expects the five page scripts, got " + std::to_string(opts.scripts.size()));
  std::vector<std::string> scripts;
  for (auto& path : opts.scripts) scripts.push_back(read_file(path));

  return write_context(ContextInputs{opts, app_file, app_json, manifests, resolution, icon, scripts});
}

void usage() {
  std::fprintf(
      stderr,
      "usage: gen_context --config DIR --permissions DIR --root DIR --script FILE (x5) --out FILE\n"
      "                   [--depfile FILE] [--set NAME=VALUE]... [--set-base64-file NAME=FILE]... [--allow-env]\n");
}

std::string escape_dep(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Writes only when the content changed, so an unchanged context does not rebuild its library.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (old == text) return;
  }
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) input_error(tmp.string(), "cannot be written");
    out << text;
    if (!out.flush()) input_error(tmp.string(), "cannot be written");
  }
  fs::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  try {
    std::vector<std::pair<std::string, std::string>> base64_files;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) input_error("gen_context", arg + " needs a value");
        return argv[++i];
      };
      auto split = [&](const std::string& v) {
        auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0)
          input_error("gen_context", arg + " takes NAME=VALUE, not \"" + v + "\"");
        return std::pair{v.substr(0, eq), v.substr(eq + 1)};
      };
      if (arg == "--config") opts.config_dir = value();
      else if (arg == "--permissions") opts.permissions_dir = value();
      else if (arg == "--root") opts.root = value();
      else if (arg == "--script") opts.scripts.emplace_back(value());
      else if (arg == "--out") opts.out = value();
      else if (arg == "--depfile") opts.depfile = value();
      else if (arg == "--allow-env") opts.allow_env = true;
      else if (arg == "--set") {
        auto [name, text] = split(value());
        opts.defines.insert_or_assign(name, text);
      } else if (arg == "--set-base64-file") base64_files.push_back(split(value()));
      else {
        usage();
        input_error("gen_context", "unknown argument \"" + arg + "\"");
      }
    }
    if (opts.config_dir.empty() || opts.permissions_dir.empty() || opts.root.empty() || opts.out.empty()) {
      usage();
      return 2;
    }
    for (auto& [name, file] : base64_files) opts.defines.insert_or_assign(name, base64(read_file(file)));

    std::string code = generate(opts);
    write_if_changed(opts.out, code);
    if (!opts.depfile.empty()) {
      std::string deps = escape_dep(opts.out.string()) + ":";
      for (auto& p : files_read()) deps += " \\\n  " + escape_dep(p.string());
      write_if_changed(opts.depfile, deps + "\n");
    }
    return 0;
  } catch (const InputError& e) {
    std::fprintf(stderr, "gen_context: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_context: %s\n", e.what());
  }
  return 1;
}
