/*
 * Turns the parsed configuration, permission manifests, resolved permission tables, default icon
 * pixels and page scripts into the text of one C++ source file that defines build_app_context.
 * Emitter::run writes a prelude first, with includes, the icon byte array, the script literals,
 * the package constants and the permission tables, and then the function body, which builds the
 * windows, security, build, bundle and plugin settings, the package info and the authority. The
 * prelude has to come first because emit_tables records the names of the arrays it wrote, and
 * emit_function refers to those arrays by name. Invalid input is reported through input_error with
 * a dotted location such as "app.windows[0].width".
 */
#include "emit.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string_view>

namespace gen_context {

namespace {

// A C++ string literal for any bytes. Octal escapes have at most three digits, so a following
// digit can never be swallowed into one.
std::string lit(std::string_view text) {
  // Quote and backslash are escaped. Other printable ASCII is copied as is, and every other byte,
  // including each byte of a UTF-8 sequence, becomes an octal escape. For example, a tab becomes
  // \011 and the byte 0xFF becomes \377.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      // "%03o" always gives three digits for a byte, because 0xFF is 377 in octal, so the escape
      // plus NUL fits the eight-byte buffer.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// An expression of type std::string for a configuration text.
std::string text_expr(const std::string& text, const Options& opts) {
  // Texts with placeholders become a runtime expand_env call that reports errors against `where`,
  // the generated function's source_location parameter. Other texts pass their length so that
  // embedded NUL bytes survive; the pointer-only constructor would stop at the first one.
  if (check_env_placeholders(text, opts, "value")) return "expand_env(" + lit(text) + ", where)";
  return "std::string(" + lit(text) + ", " + std::to_string(text.size()) + ")";
}

std::string json_expr(const Json& value, const Options& opts, int depth) {
  // Nested values are immediately invoked lambdas, so an array or object is still a single
  // expression. The body is indented 2*(depth+2) spaces and the closing brace 2*(depth+1), so at
  // depth 0 that is four spaces and two. The [&] capture lets a nested expand_env call reach
  // `where`.
  std::string pad(2 * (depth + 2), ' ');
  switch (value.type()) {
    case Json::value_t::null: return "Json(nullptr)";
    case Json::value_t::boolean: return value.get<bool>() ? "Json(true)" : "Json(false)";
    case Json::value_t::number_integer: return "Json(std::int64_t{" + std::to_string(value.get<int64_t>()) + "})";
    case Json::value_t::number_unsigned: return "Json(std::uint64_t{" + std::to_string(value.get<uint64_t>()) + "u})";
    case Json::value_t::number_float: {
      char buf[40];
      // %.17g writes enough digits for the double to read back unchanged. Output with no '.',
      // exponent or 'n' gets ".0" appended, so 3.0, printed as "3", becomes "3.0" and stays a
      // double literal instead of turning into an int.
      std::snprintf(buf, sizeof buf, "%.17g", value.get<double>());
      std::string s = buf;
      if (s.find_first_of(".en") == std::string::npos) s += ".0";
      return "Json(" + s + ")";
    }
    case Json::value_t::string: return "Json(" + text_expr(value.get<std::string>(), opts) + ")";
    case Json::value_t::array: {
      std::string out = "[&] {\n" + pad + "Json v = Json::array();\n";
      for (auto& item : value) out += pad + "v.push_back(" + json_expr(item, opts, depth + 1) + ");\n";
      return out + pad + "return v;\n" + std::string(2 * (depth + 1), ' ') + "}()";
    }
    case Json::value_t::object: {
      std::string out = "[&] {\n" + pad + "Json v = Json::object();\n";
      for (auto& [key, item] : value.items())
        out += pad + "v.emplace(" + lit(key) + ", " + json_expr(item, opts, depth + 1) + ");\n";
      return out + pad + "return v;\n" + std::string(2 * (depth + 1), ' ') + "}()";
    }
    // The location is "plugins" because json_expr is only reached from the plugin settings,
    // directly or through its own recursion.
    default: input_error("plugins", "a value of an unsupported kind (binary)");
  }
}

std::string number_literal(const Json& v, const std::string& where) {
  // Every JSON number, integer or not, is read as a double and written as a floating literal, so a
  // width of 800 is emitted as "800.0".
  if (!v.is_number()) input_error(where, "must be a number");
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The raw-string delimiter for a text: the first of "js", "js1", "js2"... that cannot end it early.
std::string raw_delimiter(std::string_view text) {
  // A raw string ends at the first )delim", so any text containing )js" gets "js1". If it also
  // contains )js1", it gets "js2", and so on.
  for (int n = 0;; ++n) {
    std::string d = n == 0 ? "js" : "js" + std::to_string(n);
    if (text.find(")" + d + "\"") == std::string_view::npos) return d;
  }
}

// json is the configuration key and member is the WindowConfig field named in the generated code.
// kind chooses both the check applied to the value and the form of the emitted assignment.
struct WindowKey {
  const char* json;
  const char* member;
  enum Kind { text, number, optional_number, flag, optional_text, optional_flag, title_bar, theme } kind;
};

// emit_window rejects any window key missing from this table, and it writes assignments in table
// order, not in the order the keys appear in the file.
constexpr WindowKey kWindowKeys[] = {
    {"label", "label", WindowKey::text},
    {"url", "url", WindowKey::text},
    {"title", "title", WindowKey::text},
    {"width", "width", WindowKey::number},
    {"height", "height", WindowKey::number},
    {"x", "x", WindowKey::optional_number},
    {"y", "y", WindowKey::optional_number},
    {"minWidth", "min_width", WindowKey::optional_number},
    {"minHeight", "min_height", WindowKey::optional_number},
    {"maxWidth", "max_width", WindowKey::optional_number},
    {"maxHeight", "max_height", WindowKey::optional_number},
    {"create", "create", WindowKey::flag},
    {"resizable", "resizable", WindowKey::flag},
    {"maximizable", "maximizable", WindowKey::flag},
    {"minimizable", "minimizable", WindowKey::flag},
    {"closable", "closable", WindowKey::flag},
    {"focus", "focus", WindowKey::flag},
    {"focusable", "focusable", WindowKey::flag},
    {"visible", "visible", WindowKey::flag},
    {"decorations", "decorations", WindowKey::flag},
    {"shadow", "shadow", WindowKey::flag},
    {"allowLinkPreview", "allow_link_preview", WindowKey::flag},
    {"generalAutofillEnabled", "general_autofill_enabled", WindowKey::flag},
    {"center", "center", WindowKey::flag},
    {"fullscreen", "fullscreen", WindowKey::flag},
    {"transparent", "transparent", WindowKey::flag},
    {"maximized", "maximized", WindowKey::flag},
    {"alwaysOnBottom", "always_on_bottom", WindowKey::flag},
    {"alwaysOnTop", "always_on_top", WindowKey::flag},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", WindowKey::flag},
    {"contentProtected", "content_protected", WindowKey::flag},
    {"skipTaskbar", "skip_taskbar", WindowKey::flag},
    {"incognito", "incognito", WindowKey::flag},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", WindowKey::flag},
    {"javascriptDisabled", "javascript_disabled", WindowKey::flag},
    {"dragDropEnabled", "drag_drop_enabled", WindowKey::flag},
    {"titleBarStyle", "title_bar_style", WindowKey::title_bar},
    {"hiddenTitle", "hidden_title", WindowKey::flag},
    {"userAgent", "user_agent", WindowKey::optional_text},
    {"theme", "theme", WindowKey::theme},
    {"devtools", "devtools", WindowKey::optional_flag},
};

class Emitter {
 public:
  // Only references are kept, so everything in `in` must outlive the Emitter. write_context
  // satisfies this by using a temporary within one expression.
  explicit Emitter(const ContextInputs& in)
      : opts_(in.opts),
        app_file_(in.app_file),
        app_(in.app),
        manifests_(in.manifests),
        resolution_(in.resolution),
        icon_(in.icon),
        scripts_(in.scripts) {}

  std::string run() {
    // The root Doc carries the configuration file's path, so error locations start from it.
    Doc root{app_, app_file_.string()};
    emit_prelude();
    emit_function(root);
    return out_.str();
  }

 private:
  void emit_prelude() {
    out_ << "// Generated by gen_context from " << opts_.config_dir.string() << " and "
         << opts_.permissions_dir.string() << ".\n// Edit those files, not this one.\n"
         << "#include <array>\n#include <cstdint>\n#include <memory>\n"
            "#include <source_location>\n#include <span>\n#include <string>\n#include <string_view>\n"
            "#include <unordered_map>\n#include <utility>\n#include <vector>\n\n"
            "#include <nlohmann/json.hpp>\n\n#include \"context_support.hpp\"\n#include \"lib/lib.hpp\"\n"
            "#include \"shell/context.hpp\"\n#include \"shell/error.hpp\"\n#include \"shell/permissions.hpp\"\n\n"
            "// The page scripts may be longer than the 64 KiB that the standard guarantees for a literal;\n"
            "// the compilers this is built with take any length.\n"
            "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
            "namespace {\n\nusing Json = nlohmann::ordered_json;\n\n"
            // The construction's helpers are compiled once in the context support; the generated
            // file only names them.
            "using tolvin_lib::context_support::CapabilityRow;\n"
            "using tolvin_lib::context_support::EntryRow;\n"
            "using tolvin_lib::context_support::kLocalPages;\n"
            "using tolvin_lib::context_support::manifest_table;\n"
            "using tolvin_lib::context_support::ManifestRow;\n"
            "using tolvin_lib::context_support::resolved_table;\n";
    // The using declaration is written only when allow_env is set, and any expand_env call that
    // text_expr emits depends on it.
    if (opts_.allow_env) out_ << "using tolvin_lib::context_support::expand_env;\n";
    out_ << "\n";

    // 4096 is 32 × 32 pixels × 4 bytes. The array size is fixed in the generated text, whatever
    // icon_.size() is.
    out_ << "// The decoded pixels of the default window icon: 32 by 32, RGBA, rows from the top.\n"
         << "constexpr std::uint8_t kDefaultWindowIcon[4096] = {\n";
    // Sixteen bytes go on each line. A row starts with four spaces, and the sixteenth byte of each
    // row ends the line.
    for (size_t i = 0; i < icon_.size(); ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x,", icon_[i]);
      out_ << (i % 16 == 0 ? "    " : " ") << buf << (i % 16 == 15 ? "\n" : "");
    }
    out_ << "};\n\n";

    for (size_t i = 0; i < scripts_.size(); ++i) {
      const std::string& s = scripts_[i];
      // opts_.scripts supplies the file name for script i, so it must have an entry for every
      // index of scripts_.
      out_ << "// " << opts_.scripts[i].filename().string() << "\n";
      // A raw string cannot carry a carriage return or NUL byte faithfully; such a file is escaped.
      if (s.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
        out_ << "constexpr char kScript" << i << "Text[] =";
        // The text is split into 96-byte literals that the compiler joins; an empty script has no
        // chunks, so `""` is written to keep the initializer.
        for (size_t pos = 0; pos < s.size(); pos += 96) out_ << "\n    " << lit(std::string_view(s).substr(pos, 96));
        if (s.empty()) out_ << " \"\"";
        out_ << ";\n";
      } else {
        std::string d = raw_delimiter(s);
        out_ << "constexpr char kScript" << i << "Text[] = R\"" << d << "(" << s << ")" << d << "\";\n";
      }
    }
    out_ << "\nconstexpr std::array<std::string_view, " << scripts_.size() << "> kScripts = {\n";
    for (size_t i = 0; i < scripts_.size(); ++i)
      out_ << "    std::string_view(kScript" << i << "Text, sizeof kScript" << i << "Text - 1),\n";
    out_ << "};\n\n";

    // The package constants are constexpr string_views, so runtime environment expansion cannot
    // apply to them; a ${env: placeholder is rejected here rather than emitted.
    Doc package = Doc{app_, "app.json"}.at("package");
    package.expect_object({"name", "authors", "description"});
    for (auto& [key, name] :
         {std::pair{"authors", "kAuthors"}, {"description", "kDescription"}, {"name", "kPackageName"}}) {
      std::string text = package.text(key);
      if (text.find("${env:") != std::string::npos)
        input_error(package.where + "." + key, "is constant text and cannot use ${env:...}");
      out_ << "constexpr std::string_view " << name << " = " << lit(text) << ";\n";
    }

    emit_tables();
    out_ << "\n}  // namespace\n\n";
  }

  // A constant array of texts, or nothing for an empty list; answers how a span of it is written.
  std::string text_array(const std::string& name, const std::vector<std::string>& items) {
    // A zero-length array cannot be declared, so an empty list writes nothing and returns "{}".
    // The caller puts the returned text straight into a row, for example "kManifest0Commands" or
    // "{}".
    if (items.empty()) return "{}";
    out_ << "constexpr std::string_view " << name << "[] = {";
    for (size_t i = 0; i < items.size(); ++i) out_ << (i ? ",\n    " : "\n    ") << lit(items[i]);
    out_ << "};\n";
    return name;
  }

  // The permission manifests and the resolved tables, as data that the compiled context support
  // turns into the authority's tables when the context is built.
  void emit_tables() {
    out_ << "\n// Permission manifests: each command gives \"allow-<command>\" and \"deny-<command>\".\n";
    std::vector<std::string> manifest_rows;
    size_t index = 0;
    // manifests_ is a std::map, so the rows follow manifest name order, and the running index only
    // numbers the array names.
    for (auto& [name, m] : manifests_) {
      std::string prefix = "kManifest" + std::to_string(index++);
      std::string commands = text_array(prefix + "Commands", m.commands);
      std::string defaults = text_array(prefix + "Defaults", m.default_set);
      manifest_rows.push_back("{" + lit(name) + ", " + commands + ", " + defaults + "}");
    }
    manifests_expr_ = row_array("ManifestRow", "kManifests", manifest_rows);

    // Capabilities in order of first use; entries name them by index.
    std::vector<const Capability*> capabilities;
    // Capabilities are compared by pointer and appended on first sight. Entries referring to
    // capabilities A, B, A get the indices 0, 1, 0.
    auto capability_index = [&](const Capability* cap) {
      auto it = std::find(capabilities.begin(), capabilities.end(), cap);
      if (it == capabilities.end()) it = capabilities.insert(it, cap);
      return static_cast<size_t>(it - capabilities.begin());
    };
    auto entry_rows = [&](const std::map<std::string, std::vector<Entry>>& table) {
      std::vector<std::string> rows;
      for (auto& [key, entries] : table)
        for (auto& entry : entries)
          rows.push_back("{" + lit(key) + ", " + std::to_string(capability_index(entry.capability)) + ", " +
                         (entry.local ? std::string("kLocalPages") : std::to_string(entry.remote)) + "}");
      return rows;
    };
    // The allowed rows are built before the denied rows, so capabilities first met in the allowed
    // table get the lower indices.
    std::vector<std::string> allowed = entry_rows(resolution_.allowed);
    std::vector<std::string> denied = entry_rows(resolution_.denied);

    // The capability arrays can only be written once both tables have been walked, because the
    // walk is what discovers the capabilities.
    out_ << "\n// Capabilities: the window and webview labels they grant to.\n";
    std::vector<std::string> capability_rows;
    for (size_t i = 0; i < capabilities.size(); ++i) {
      std::string prefix = "kCapability" + std::to_string(i);
      std::string windows = text_array(prefix + "Windows", capabilities[i]->windows);
      std::string webviews = text_array(prefix + "Webviews", capabilities[i]->webviews);
      capability_rows.push_back("{" + windows + ", " + webviews + "}");
    }
    capabilities_expr_ = row_array("CapabilityRow", "kCapabilities", capability_rows);

    out_ << "\n// The resolved tables: command, capability, and local pages or a remote URL's index.\n";
    allowed_expr_ = row_array("EntryRow", "kAllowed", allowed);
    denied_expr_ = row_array("EntryRow", "kDenied", denied);
  }

  // This works like text_array: no rows means no array, and the returned "{}" stands in for an
  // empty span wherever the name would go.
  std::string row_array(const std::string& type, const std::string& name, const std::vector<std::string>& rows) {
    if (rows.empty()) return "{}";
    out_ << "constexpr " << type << " " << name << "[] = {";
    for (size_t i = 0; i < rows.size(); ++i) out_ << (i ? ",\n    " : "\n    ") << rows[i];
    out_ << "};\n";
    return name;
  }

  void emit_window(const Doc& w, size_t index) {
    if (!w.value.is_object()) input_error(w.where, "must be an object");
    // Every key is checked before any assignment for this window is written, so a typo is reported
    // by name rather than silently ignored.
    for (auto& [key, _] : w.value.items()) {
      bool known = std::any_of(std::begin(kWindowKeys), std::end(kWindowKeys), [&](auto& k) { return key == k.json; });
      if (!known) input_error(w.where, "unknown window setting \"" + key + "\"");
    }
    std::string var = "window_" + std::to_string(index);
    // Each window becomes a local variable named window_<index>. Keys that are absent, and
    // optional keys set to null, leave the WindowConfig defaults in place.
    out_ << "  shell::WindowConfig " << var << ";\n";
    for (auto& k : kWindowKeys) {
      if (!w.has(k.json)) continue;
      const Json& v = w.value.at(k.json);
      std::string where = w.where + "." + k.json;
      std::string lhs = "  " + var + "." + k.member + " = ";
      switch (k.kind) {
        case WindowKey::text:
          if (!v.is_string()) input_error(where, "must be a text");
          out_ << lhs << text_expr(v.get<std::string>(), opts_) << ";\n";
          break;
        case WindowKey::optional_text:
          if (v.is_null()) break;
          if (!v.is_string()) input_error(where, "must be a text or null");
          out_ << lhs << text_expr(v.get<std::string>(), opts_) << ";\n";
          break;
        case WindowKey::number: out_ << lhs << number_literal(v, where) << ";\n"; break;
        case WindowKey::optional_number:
          if (v.is_null()) break;
          out_ << lhs << number_literal(v, where) << ";\n";
          break;
        case WindowKey::flag:
          if (!v.is_boolean()) input_error(where, "must be true or false");
          out_ << lhs << (v.get<bool>() ? "true" : "false") << ";\n";
          break;
        case WindowKey::optional_flag:
          if (v.is_null()) break;
          if (!v.is_boolean()) input_error(where, "must be true, false or null");
          out_ << lhs << (v.get<bool>() ? "true" : "false") << ";\n";
          break;
        case WindowKey::title_bar: {
          // A title bar style that is not a text becomes "", which fails the check. Unlike theme,
          // null is not accepted here.
          std::string s = v.is_string() ? v.get<std::string>() : "";
          if (s != "visible" && s != "transparent" && s != "overlay")
            input_error(where, "must be \"visible\", \"transparent\" or \"overlay\"");
          // The accepted text is written as the enumerator name, so these three strings must match
          // shell::TitleBarStyle's names; the same holds for light and dark with shell::Theme.
          out_ << lhs << "shell::TitleBarStyle::" << s << ";\n";
          break;
        }
        case WindowKey::theme: {
          if (v.is_null()) break;
          std::string s = v.is_string() ? v.get<std::string>() : "";
          if (s != "light" && s != "dark") input_error(where, "must be \"light\", \"dark\" or null");
          out_ << lhs << "shell::Theme::" << s << ";\n";
          break;
        }
      }
    }
  }

  void emit_security(const Doc& s) {
    // The listed keys are the only ones allowed in the security object.
    s.expect_object({"csp", "devCsp", "headers", "capabilities", "assetProtocol", "isolation", "freezePrototype"});
    out_ << "  shell::SecurityConfig security;\n";
    for (auto& [key, member] : {std::pair{"csp", "csp"}, {"devCsp", "dev_csp"}}) {
      // csp and devCsp set to null are skipped, the same as when they are missing.
      if (!s.has(key) || s.value.at(key).is_null()) continue;
      out_ << "  security." << member << " = " << text_expr(s.text(key), opts_) << ";\n";
    }
    if (s.has("headers")) {
      Doc h = s.at("headers");
      if (!h.value.is_object()) input_error(h.where, "must be an object of texts");
      for (auto& [name, _] : h.value.items())
        out_ << "  security.headers.emplace_back(" << lit(name) << ", " << text_expr(h.text(name), opts_) << ");\n";
    }
    if (s.has("capabilities"))
      for (auto& c : s.texts("capabilities"))
        out_ << "  security.capabilities.push_back(" << text_expr(c, opts_) << ");\n";
    if (s.has("assetProtocol")) {
      Doc a = s.at("assetProtocol");
      a.expect_object({"enable", "scope"});
      if (a.has("enable"))
        out_ << "  security.asset_protocol_enabled = " << (a.flag("enable") ? "true" : "false") << ";\n";
      if (a.has("scope"))
        for (auto& c : a.texts("scope"))
          out_ << "  security.asset_protocol_scope.push_back(" << text_expr(c, opts_) << ");\n";
    }
    if (s.has("isolation")) out_ << "  security.isolation = " << (s.flag("isolation") ? "true" : "false") << ";\n";
    if (s.has("freezePrototype"))
      out_ << "  security.freeze_prototype = " << (s.flag("freezePrototype") ? "true" : "false") << ";\n";
  }

  void emit_function(const Doc& root) {
    out_ << "shell::AppContext tolvin_lib::build_app_context(shell::Assets assets, std::source_location where) {\n";

    out_ << "  // Names.\n";
    // The version text is read once and used twice: once for config.version and once for the
    // parsed package version.
    std::string version_text = root.text("version");
    out_ << "  std::string product_name = " << text_expr(root.text("productName"), opts_) << ";\n";
    out_ << "  std::string version_text = " << text_expr(version_text, opts_) << ";\n";
    out_ << "  std::string identifier = " << text_expr(root.text("identifier"), opts_) << ";\n\n";

    out_ << "  // Windows.\n";
    Doc app = root.at("app");
    Doc windows = app.at("windows");
    // An empty list is rejected as well as a non-list, so the generated context always has at
    // least one window.
    if (!windows.value.is_array() || windows.value.empty())
      input_error(windows.where, "must be a list of at least one window");
    for (size_t i = 0; i < windows.value.size(); ++i)
      emit_window(Doc{windows.value[i], windows.where + "[" + std::to_string(i) + "]"}, i);
    out_ << "  std::vector<shell::WindowConfig> windows;\n  windows.reserve(" << windows.value.size() << ");\n";
    for (size_t i = 0; i < windows.value.size(); ++i) out_ << "  windows.push_back(std::move(window_" << i << "));\n";
    out_ << "\n  // Security.\n";
    emit_security(app.at("security"));

    out_ << "\n  // Development URL, then the front-end location.\n";
    Doc build = root.at("build");
    build.expect_object({"devUrl", "frontendDist"});
    // Hosts are checked on the raw configuration text, before any environment expansion happens at
    // runtime.
    for (const char* key : {"devUrl", "frontendDist"}) check_ascii_host(build.text(key), build.where + "." + key);
    out_ << "  shell::BuildConfig build{\n      shell::must(shell::Url::parse("
         << text_expr(build.text("devUrl"), opts_) << "), where),\n      shell::must(shell::Url::parse("
         << text_expr(build.text("frontendDist"), opts_) << "), where)};\n\n";

    out_ << "  // Packaging.\n";
    Doc bundle = root.at("bundle");
    bundle.expect_object({"icon"});
    auto icons = bundle.texts("icon");
    out_ << "  std::vector<std::string> icons;\n  icons.reserve(" << icons.size() << ");\n";
    for (auto& icon : icons) out_ << "  icons.push_back(" << text_expr(icon, opts_) << ");\n";
    out_ << "  shell::BundleConfig bundle;\n  bundle.icons = std::move(icons);\n\n";

    out_ << "  // Plugin settings.\n  std::unordered_map<std::string, Json> plugins;\n";
    Doc plugins = root.at("plugins");
    if (!plugins.value.is_object()) input_error(plugins.where, "must be an object");
    // Each plugin's settings become one Json expression, built by json_expr with depth 0, keyed by
    // the plugin's name.
    for (auto& [name, value] : plugins.value.items())
      out_ << "  plugins.emplace(" << lit(name) << ", " << json_expr(value, opts_, 0) << ");\n";

    out_ << "\n  shell::Config config;\n"
            "  config.app.windows = std::move(windows);\n"
            "  config.app.security = std::move(security);\n"
            "  config.app.with_global_api = "
         << (app.flag("withGlobalApi") ? "true" : "false")
         << ";\n"
            "  config.build = std::move(build);\n"
            "  config.bundle = std::move(bundle);\n"
            "  config.identifier = std::move(identifier);\n"
            "  config.product_name = product_name;\n"
            "  config.version = std::move(version_text);\n"
            "  config.plugins = std::move(plugins);\n\n";

    out_ << "  auto asset_source = std::make_unique<shell::Assets>(std::move(assets));\n\n";

    // config.version has already taken version_text by move, so the generated code expands the
    // text again instead of reusing that variable.
    out_ << "  // The version is parsed from a copy of its own.\n"
         << "  shell::PackageInfo package_info{std::move(product_name),\n"
         << "                                  shell::must(shell::Version::parse(" << text_expr(version_text, opts_)
         << "), where),\n                                  kAuthors, kDescription, kPackageName};\n\n";

    // manifests_expr_ is either "kManifests" or "{}", as emit_tables left it.
    out_ << "  shell::acl::ManifestTable manifests = manifest_table(" << manifests_expr_ << ");\n";

    out_ << "\n  // Texts of the remote URL patterns; each entry compiles its own pattern.\n";
    const auto& urls = resolution_.remote_urls;
    // Entry rows index this array by position, so it keeps the order of resolution_.remote_urls.
    // With no URLs it is an empty std::array initialized with {}.
    out_ << "  const std::array<std::string, " << urls.size() << "> remote_urls = {";
    for (size_t i = 0; i < urls.size(); ++i) out_ << (i ? ",\n      " : "\n      ") << text_expr(urls[i], opts_);
    out_ << "};\n";
    out_ << "  shell::acl::Resolved resolved;\n"
         << "  resolved.allowed = resolved_table(" << allowed_expr_ << ", " << capabilities_expr_
         << ", remote_urls, where);\n"
         << "  resolved.denied = resolved_table(" << denied_expr_ << ", " << capabilities_expr_
         << ", remote_urls, where);\n"
         << "  resolved.has_app_acl = false;\n"
         << "  shell::acl::Authority authority(std::move(manifests), std::move(resolved));\n\n";

    // The default icon is a span over the 4096-byte array, described as 32 by 32. The scripts span
    // covers kScripts in the order of scripts_.
    out_ << "  return shell::AppContext{std::move(config),\n"
            "                           std::move(package_info),\n"
            "                           shell::Image{std::span<const std::uint8_t>(kDefaultWindowIcon), 32, 32},\n"
            "                           std::nullopt,\n"
            "                           std::move(authority),\n"
            "                           std::move(asset_source),\n"
            "                           std::span<const std::string_view>(kScripts)};\n}\n";
  }

  const Options& opts_;
  const fs::path& app_file_;
  const Json& app_;
  const std::map<std::string, ManifestData>& manifests_;
  const Resolution& resolution_;
  const std::vector<uint8_t>& icon_;
  const std::vector<std::string>& scripts_;
  // The whole generated file builds up here, and run returns it as one string.
  std::ostringstream out_;
  // How the function names the tables that emit_tables wrote.
  std::string manifests_expr_, capabilities_expr_, allowed_expr_, denied_expr_;
};

}  // namespace

// The Emitter is a temporary that lives only within this expression, so its references into `in`
// stay valid for the whole run.
std::string write_context(const ContextInputs& in) { return Emitter(in).run(); }

}  // namespace gen_context
