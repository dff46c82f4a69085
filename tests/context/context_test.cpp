// The product's built-in context: configuration values, the permission manifests and the resolved
// command table as generated from config/ and shell/permissions/, and the decisions the authority
// makes with them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <source_location>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/gobj.hpp"
#include "lib/lib.hpp"
#include "shell/context.hpp"
#include "support/files.hpp"

namespace {

using shell::acl::CallOrigin;
using shell::acl::LocalContext;
using shell::acl::RemoteContext;

// kFrontend keeps the trailing slash, as the configured frontend location does; kRemoteOrigin has
// no path at all, and it is the exact text every remote grant's pattern must show in
// ResolvedTableShape.
const std::string kFrontend = std::string("https://") + CHAT_HOST + "/";
const std::string kRemoteOrigin = std::string("https://") + CHAT_HOST;

// Resolves a path against SOURCE_ROOT and returns the file's contents. The check uses EXPECT, not
// ASSERT, so a missing file is recorded as a failure and the read still goes ahead. Callers then
// compare the returned text, so a missing file also shows up as a mismatch.
std::string read_source(const std::string& relative) {
  std::filesystem::path path = std::filesystem::path(SOURCE_ROOT) / relative;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << relative;
  return testsupport::read_file(path);
}

// Decodes the standard alphabet, with '+' and '/', six bits at a time, and emits a byte whenever
// eight or more bits are pending. For "TWE=": T=19, then W=22 gives acc 1238 with 12 bits, which
// emits 1238>>4 = 77 'M' and leaves 4 bits. E=4 gives acc 79236 with 10 bits, which emits
// (79236>>2)&0xFF = 97 'a'. The '=' then ends decoding, so the result is "Ma". Leftover bits under
// eight are dropped.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    // Any character outside the alphabet, a newline included, yields a marker string instead of
    // partial output, so a comparison against real content fails plainly. This is why callers
    // strip line breaks before decoding.
    if (v < 0) return "<not base64>";
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Builds one AppContext for the whole suite and shares it read-only through ctx(), manifests() and
// allowed(). Every test therefore sees the same authority and tables, and no test may change them.
class ProductContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The context is built once on the heap, before the first test of the suite, and lives until
    // TearDownTestSuite deletes it; ctx() dereferences it without a null check, so it is valid
    // only between those two hooks.
    context_ = new shell::AppContext(tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current()));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const shell::AppContext& ctx() { return *context_; }
  static const shell::acl::ManifestTable& manifests() { return ctx().authority.manifests(); }
  static const shell::acl::ResolvedTable& allowed() { return ctx().authority.resolved().allowed; }

  // Parses the URL into a CallOrigin. If parsing fails, a failure is recorded and an empty Url
  // stands in, so the calling test still runs.
  static CallOrigin origin(bool local, const std::string& url) {
    auto parsed = shell::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return CallOrigin{local, parsed ? *parsed : shell::Url{}};
  }

 private:
  // An inline static member needs no out-of-class definition; it is null outside the suite's
  // set-up and tear-down window.
  static inline shell::AppContext* context_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Configuration and package information.

TEST_F(ProductContext, NamesVersionAndIdentifier) {
  EXPECT_EQ(ctx().config.product_name, "Pellox Zarn");
  EXPECT_EQ(ctx().config.version, "2.3.2");
  EXPECT_EQ(ctx().config.identifier, APP_IDENTIFIER);

  const auto& info = ctx().package_info;
  EXPECT_EQ(info.name, "Pellox Zarn");
  EXPECT_EQ(info.version.major, 2u);
  EXPECT_EQ(info.version.minor, 3u);
  EXPECT_EQ(info.version.patch, 2u);
  EXPECT_TRUE(info.version.pre.empty());
  EXPECT_TRUE(info.version.build.empty());
  EXPECT_EQ(info.authors, "Veltrax");
  EXPECT_EQ(info.crate_name, "tolvin-desktop");
  // The substring leaves off its first letter, so it matches whichever capitalisation the
  // description starts that word with; the size check pins the full length at 53 characters.
  EXPECT_EQ(info.description.size(), 53u);
  EXPECT_NE(info.description.find("ightweight desktop client"), std::string_view::npos);
}

TEST_F(ProductContext, FrontendLocationKeepsItsSlashAndDevUrlEqualsIt) {
  const auto& build = ctx().config.build;
  EXPECT_EQ(build.frontend_dist.str(), kFrontend);
  EXPECT_EQ(build.frontend_dist.scheme(), "https");
  EXPECT_EQ(build.frontend_dist.path(), "/");
  // dev_url is compared as a Url object, not as text, so it must equal frontend_dist including the
  // "/" path.
  EXPECT_EQ(build.dev_url, build.frontend_dist);
}

TEST_F(ProductContext, MainWindowSettings) {
  ASSERT_EQ(ctx().config.app.windows.size(), 1u);
  const shell::WindowConfig& w = ctx().config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pellox");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 600);
  // These optional fields are unset, so the shell chooses the maximum size and position itself.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);

  // Everything else keeps the shell's defaults.
  shell::WindowConfig d;
  // Comparing against a default-constructed WindowConfig pins only what the configuration
  // overrides: if a shell default changes, both sides move together. The next line separately
  // requires the five defaults it names to be true.
  EXPECT_EQ(w.create, d.create);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations);
  EXPECT_EQ(
      std::tuple(w.center, w.fullscreen, w.transparent, w.maximized, w.always_on_top, w.always_on_bottom,
                 w.skip_taskbar, w.incognito, w.content_protected, w.zoom_hotkeys_enabled, w.javascript_disabled),
      std::tuple(d.center, d.fullscreen, d.transparent, d.maximized, d.always_on_top, d.always_on_bottom,
                 d.skip_taskbar, d.incognito, d.content_protected, d.zoom_hotkeys_enabled, d.javascript_disabled));
  EXPECT_FALSE(w.theme);
  EXPECT_FALSE(w.user_agent);
  EXPECT_FALSE(w.devtools);
}

// Every security option is unset or empty, and only the global API switch is on.
TEST_F(ProductContext, SecurityAndGlobalApi) {
  const auto& s = ctx().config.app.security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_TRUE(s.headers.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_FALSE(s.isolation);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_TRUE(ctx().config.app.with_global_api);
}

TEST_F(ProductContext, PackagingIconsInOrder) {
  // Vector equality pins the order of the icons as well as their names.
  EXPECT_EQ(ctx().config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // Each listed icon must exist under SOURCE_ROOT and be non-empty.
  for (auto& icon : ctx().config.bundle.icons) EXPECT_FALSE(read_source(icon).empty()) << icon;
}

// Plugin configuration holds exactly one entry, the updater. Its keys are collected in iteration
// order and compared as a vector, so both their set and their order are pinned.
TEST_F(ProductContext, PluginSettingsHoldOnlyTheUpdater) {
  const auto& plugins = ctx().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  std::vector<std::string> keys;
  for (auto& [key, _] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));

  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["endpoints"][0],
            std::string("https://") + RELEASE_HOST + "/Veltrax/tolvin/releases/latest/download/zarn-latest.json");
  // The windows entry must be exactly this one-member object, with nothing else inside it.
  EXPECT_EQ(updater["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));

  // The key is the base64 of a whole minisign public-key file: a comment line, then the key.
  std::string pubkey = updater["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.find('\n'), std::string::npos);
  // UPDATE_PUBKEY is a build-time macro. When it is empty, the configured key must be the base64
  // of config/update.pub and 152 characters long. Otherwise it must equal the macro's text
  // exactly.
  if (std::string(UPDATE_PUBKEY).empty()) {
    EXPECT_EQ(pubkey.size(), 152u);
    EXPECT_EQ(base64_decode(pubkey), read_source("config/update.pub"));
  } else {
    EXPECT_EQ(pubkey, UPDATE_PUBKEY);
  }
  // The decoded file must open with the comment prefix. Its second line holds the key, again in
  // base64.
  std::string file = base64_decode(pubkey);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string key_line = file.substr(newline + 1);
  // A trailing newline is removed because base64_decode treats '\n' as invalid and would return
  // its marker.
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  std::string key = base64_decode(key_line);
  EXPECT_EQ(key.size(), 42u);  // "Ed", key id (8), Ed25519 key (32)
  EXPECT_TRUE(key.starts_with("Ed"));
}

// A 32 by 32 RGBA image takes 32 × 32 × 4 = 4096 bytes. The test then decodes the same PNG
// independently and compares it row by row, and finally shows that a second context shares its
// storage instead of holding its own copy.
TEST_F(ProductContext, DefaultWindowIconIsTheDecodedPngReferencedNotCopied) {
  const auto& icon = ctx().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_FALSE(ctx().tray_icon);

  shell::gerror_ptr error;
  shell::gobj_ptr<GdkPixbuf> loaded(
      gdk_pixbuf_new_from_file((std::string(SOURCE_ROOT) + "/icons/32x32.png").c_str(), error.out()));
  ASSERT_TRUE(loaded) << (error ? error->message : "");
  // gdk_pixbuf_add_alpha with FALSE returns a pixbuf with four bytes per pixel even if the source
  // had no alpha channel, so each row holds 32 × 4 = 128 bytes of pixels.
  shell::gobj_ptr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // The row stride may be larger than 128 because of padding, so rows are compared one at a time
  // at y × stride, against y × 128 in the packed icon buffer.
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  for (int y = 0; y < 32; ++y)
    EXPECT_TRUE(std::equal(pixels + y * stride, pixels + y * stride + 128, icon.rgba.data() + y * 128)) << "row " << y;

  // A second context points at the same constant pixels and scripts.
  auto again = tolvin_lib::build_app_context(shell::Assets{}, std::source_location::current());
  // Pointer equality, not content equality: both contexts must reference the same pixel data and
  // script storage.
  EXPECT_EQ(again.default_window_icon.rgba.data(), icon.rgba.data());
  EXPECT_EQ(again.scripts.data(), ctx().scripts.data());
  EXPECT_EQ(again.scripts[0].data(), ctx().scripts[0].data());
}

// The five scripts must appear in this exact order, and each must match its source file under
// shell/scripts byte for byte.
TEST_F(ProductContext, ScriptsAreThePageInterfacesInInjectionOrder) {
  ASSERT_EQ(ctx().scripts.size(), 5u);
  const char* files[] = {"core.js", "global_shortcut.js", "notification.js", "shell.js", "updater.js"};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(ctx().scripts[i], read_source(std::string("shell/scripts/") + files[i])) << files[i];
  EXPECT_NE(ctx().assets, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Manifests.

TEST_F(ProductContext, ManifestTableNamesCountsAndOrder) {
  struct Expected {
    const char* name;
    size_t commands;
    size_t default_members;
  };
  const Expected expected[] = {
      {"core", 0, 9},          {"core:app", 16, 8},     {"core:event", 4, 4},      {"core:image", 5, 5},
      {"core:menu", 22, 22},   {"core:path", 8, 8},     {"core:resources", 1, 1},  {"core:tray", 12, 12},
      {"core:webview", 18, 4}, {"core:window", 79, 28}, {"global-shortcut", 5, 0}, {"notification", 17, 17},
      {"shell", 5, 1},         {"updater", 4, 4},
  };
  ASSERT_EQ(manifests().size(), std::size(expected));
  size_t total = 0, i = 0;
  for (auto& [name, m] : manifests()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, expected[i].name);
    // Each count is checked against the row at the same position, so this loop also fixes the
    // order in which manifests iterate.
    EXPECT_EQ(m.permissions.size(), 2 * expected[i].commands);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), expected[i].default_members);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.scope_schema);
    total += m.permissions.size();
    ++i;
  }
  EXPECT_EQ(total, 392u);
}

// Each permission names exactly one command, either allowed or denied. Its identifier is derived
// from that command: for example, set_title_bar_style denied gives "deny-set-title-bar-style".
TEST_F(ProductContext, EveryPermissionFollowsTheAllowDenyRule) {
  for (auto& [name, m] : manifests()) {
    std::map<std::string, int> allow_count, deny_count;
    for (auto& [id, p] : m.permissions) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.scope.allow);
      EXPECT_FALSE(p.scope.deny);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.version);
      ASSERT_EQ(p.commands.allow.size() + p.commands.deny.size(), 1u);
      bool allows = !p.commands.allow.empty();
      std::string command = allows ? p.commands.allow[0] : p.commands.deny[0];
      std::string derived = command;
      // Underscores in the command become hyphens in the identifier; the allow- or deny- prefix
      // follows whichever list holds the command.
      std::replace(derived.begin(), derived.end(), '_', '-');
      EXPECT_EQ(id, (allows ? "allow-" : "deny-") + derived);
      ++(allows ? allow_count : deny_count)[command];
    }
    // Each command has exactly one allow and one deny permission.
    EXPECT_EQ(allow_count.size(), deny_count.size()) << name;
    for (auto& [command, n] : allow_count) {
      EXPECT_EQ(n, 1) << name << " " << command;
      EXPECT_EQ(deny_count[command], 1) << name << " " << command;
    }
  }
}

TEST_F(ProductContext, DefaultSetMembersResolveAndKeepTheirOrder) {
  for (auto& [name, m] : manifests()) {
    for (auto& member : m.default_set->permissions) {
      SCOPED_TRACE(name + " " + member);
      // rfind splits at the last colon, so "core:path:default" yields the manifest name
      // "core:path". An unqualified member must be an allow permission of the same manifest.
      auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        ASSERT_TRUE(m.permissions.count(member));
        EXPECT_FALSE(m.permissions.at(member).commands.allow.empty()) << "a default set names a deny permission";
      } else {
        // Only the umbrella "core" manifest may name other manifests' default sets, and each such
        // reference must point at a manifest that exists.
        EXPECT_EQ(name, "core") << "qualified references stand only in the umbrella set";
        EXPECT_EQ(member.substr(colon + 1), "default");
        EXPECT_TRUE(manifests().count(member.substr(0, colon)));
      }
    }
  }
  struct Order {
    const char* manifest;
    const char* first;
    const char* last;
    size_t index;
    const char* at_index;
  };
  // Default sets keep their declared order, not byte order: core:app starts with allow-version.
  // Each row checks the first member, the last member and one member in between.
  const Order orders[] = {
      {"core", "core:path:default", "core:tray:default", 2, "core:window:default"},
      {"core:app", "allow-version", "allow-supports-multiple-windows", 2, "allow-toolkit-version"},
      {"core:path", "allow-resolve-directory", "allow-is-absolute", 6, "allow-basename"},
      {"core:menu", "allow-new", "allow-set-icon", 17, "allow-set-as-windows-menu-for-nsapp"},
      {"core:window", "allow-get-all-windows", "allow-internal-toggle-maximize", 16, "allow-is-enabled"},
      {"core:webview", "allow-get-all-webviews", "allow-internal-toggle-devtools", 1, "allow-webview-position"},
      {"notification", "allow-is-permission-granted", "allow-permission-state", 12, "allow-batch"},
      {"updater", "allow-check", "allow-download-and-install", 2, "allow-install"},
  };
  for (auto& o : orders) {
    const auto& members = manifests().at(o.manifest).default_set->permissions;
    SCOPED_TRACE(o.manifest);
    ASSERT_GT(members.size(), o.index);
    EXPECT_EQ(members.front(), o.first);
    EXPECT_EQ(members.back(), o.last);
    EXPECT_EQ(members[o.index], o.at_index);
  }
  // global-shortcut's default set is empty, so none of its commands is granted through a default
  // set.
  EXPECT_TRUE(manifests().at("global-shortcut").default_set->permissions.empty());
}

// Permission maps sort by bytes, and '-' (0x2D) sorts before every lowercase letter. So
// "allow-set-as-window-menu" precedes "allow-set-as-windows-menu-for-nsapp", and an identifier
// that is a prefix of another, such as "allow-download", comes first.
TEST_F(ProductContext, PermissionMapsIterateInByteOrder) {
  auto first_of = [](const char* manifest) { return manifests().at(manifest).permissions.begin()->first; };
  EXPECT_EQ(first_of("core:path"), "allow-basename");
  EXPECT_EQ(first_of("core:window"), "allow-activity-name");
  EXPECT_EQ(first_of("notification"), "allow-batch");

  auto position = [](const char* manifest, const char* id) {
    const auto& perms = manifests().at(manifest).permissions;
    auto it = perms.find(id);
    EXPECT_NE(it, perms.end()) << manifest << " " << id;
    return std::distance(perms.begin(), it);
  };
  EXPECT_LT(position("core:menu", "allow-set-as-app-menu"), position("core:menu", "allow-set-as-help-menu-for-nsapp"));
  EXPECT_LT(position("core:menu", "allow-set-as-help-menu-for-nsapp"),
            position("core:menu", "allow-set-as-window-menu"));
  EXPECT_LT(position("core:menu", "allow-set-as-window-menu"),
            position("core:menu", "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_LT(position("core:window", "allow-set-fullscreen"),
            position("core:window", "allow-set-fullscreen-on-monitor"));
  EXPECT_LT(position("updater", "allow-download"), position("updater", "allow-download-and-install"));
  EXPECT_LT(position("updater", "allow-download-and-install"), position("updater", "allow-install"));
  // All allow permissions come before all deny permissions.
  for (auto& [name, m] : manifests()) {
    // Since 'a' sorts before 'd', every allow- identifier must come before the first deny- one. An
    // allow identifier seen after a deny identifier fails.
    bool seen_deny = false;
    for (auto& [id, _] : m.permissions) {
      if (id.starts_with("deny-")) seen_deny = true;
      else EXPECT_FALSE(seen_deny) << name << " " << id;
    }
  }
}

// Walking core:app's permissions in identifier order must list its commands in the same order
// twice, once for the allow half and once for the deny half. This shows that turning '_' into '-'
// leaves the order of these commands unchanged.
TEST_F(ProductContext, AppCommandsIterateInByteOrderInTheManifestAndTheTable) {
  std::vector<std::string> allowed_commands, denied_commands;
  for (auto& [id, p] : manifests().at("core:app").permissions) {
    auto& list = p.commands.allow.empty() ? denied_commands : allowed_commands;
    list.insert(list.end(), p.commands.allow.begin(), p.commands.allow.end());
    list.insert(list.end(), p.commands.deny.begin(), p.commands.deny.end());
  }
  const std::vector<std::string> commands = {"app_hide",
                                             "app_show",
                                             "bundle_type",
                                             "default_window_icon",
                                             "exit",
                                             "fetch_data_store_identifiers",
                                             "identifier",
                                             "name",
                                             "register_listener",
                                             "remove_data_store",
                                             "remove_listener",
                                             "set_app_theme",
                                             "set_dock_visibility",
                                             "supports_multiple_windows",
                                             "toolkit_version",
                                             "version"};
  EXPECT_EQ(allowed_commands, commands);
  EXPECT_EQ(denied_commands, commands);

  std::vector<std::string> granted;
  for (auto& [key, _] : allowed())
    if (key.starts_with("plugin:app|")) granted.push_back(key.substr(11));
  EXPECT_EQ(granted,
            (std::vector<std::string>{"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                      "supports_multiple_windows", "toolkit_version", "version"}));
}

TEST_F(ProductContext, PermissionExamples) {
  struct Example {
    const char* manifest;
    const char* identifier;
    const char* command;
    bool allows;
  };
  const Example examples[] = {
      {"core:menu", "allow-remove-at", "remove_at", true},
      {"core:menu", "deny-remove-at", "remove_at", false},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp", true},
      {"core:window", "allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces", true},
      {"core:window", "deny-set-title-bar-style", "set_title_bar_style", false},
      {"core:app", "allow-toolkit-version", "toolkit_version", true},
      {"core:resources", "deny-close", "close", false},
      {"shell", "allow-open", "open", true},
      {"shell", "deny-stdin-write", "stdin_write", false},
      {"notification", "allow-is-permission-granted", "is_permission_granted", true},
      {"updater", "allow-download-and-install", "download_and_install", true},
      {"global-shortcut", "allow-register-all", "register_all", true},
  };
  for (auto& e : examples) {
    SCOPED_TRACE(std::string(e.manifest) + " " + e.identifier);
    const auto& perms = manifests().at(e.manifest).permissions;
    ASSERT_TRUE(perms.count(e.identifier));
    const auto& p = perms.at(e.identifier);
    // An allow example must carry its command only in the allow list, with an empty deny list; a
    // deny example is the reverse.
    EXPECT_EQ(p.commands.allow, e.allows ? std::vector<std::string>{e.command} : std::vector<std::string>{});
    EXPECT_EQ(p.commands.deny, e.allows ? std::vector<std::string>{} : std::vector<std::string>{e.command});
  }
  // The same identifier in several manifests is a record of each.
  for (const char* m : {"core:image", "core:menu", "core:tray"})
    EXPECT_TRUE(manifests().at(m).permissions.count("allow-new")) << m;
  // "core" owns no permissions of its own, only its umbrella default set, while core:resources has
  // a single command and so two permissions.
  EXPECT_EQ(manifests().at("core").permissions.size(), 0u);
  EXPECT_EQ(manifests().at("core:resources").permissions.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Resolved command table.

TEST_F(ProductContext, ResolvedTableShape) {
  size_t entries = 0, remote = 0;
  std::vector<std::string> doubled;
  for (auto& [key, list] : allowed()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(list.size() == 2 || list.size() == 4);
    if (list.size() == 4) doubled.push_back(key);
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& e = list[i];
      // Each grant adds a local entry, then a remote one.
      bool is_remote = std::holds_alternative<RemoteContext>(e.execution_context);
      EXPECT_EQ(is_remote, i % 2 == 1);
      if (is_remote) {
        EXPECT_EQ(std::get<RemoteContext>(e.execution_context).pattern.text(), kRemoteOrigin);
        ++remote;
      }
      // Each entry is restricted to the window "main", with no webview patterns and no scope.
      ASSERT_EQ(e.window_patterns.size(), 1u);
      EXPECT_EQ(e.window_patterns[0].text(), "main");
      EXPECT_TRUE(e.webview_patterns.empty());
      EXPECT_FALSE(e.scope_key);
      ++entries;
    }
  }
  EXPECT_EQ(allowed().size(), 116u);
  EXPECT_EQ(entries, 242u);
  EXPECT_EQ(remote, 121u);
  EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                               "plugin:event|unlisten", "plugin:window|is_fullscreen"}));
  // The table sorts by bytes, so the first and last keys pin both ends of its order.
  EXPECT_EQ(allowed().begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed().rbegin()->first, "plugin:window|toggle_maximize");

  // The resolved table has no denials, no scopes and no application ACL of its own.
  const auto& r = ctx().authority.resolved();
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  EXPECT_TRUE(r.global_scopes.empty());
  EXPECT_FALSE(r.has_app_acl);
}

TEST_F(ProductContext, ResolvedKeysPerGroup) {
  std::map<std::string, size_t> per_group;
  std::vector<std::string> group_order;
  for (auto& [key, _] : allowed()) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is 7 characters, so the group is the text between it and '|'. Because keys are
    // sorted, each group forms one contiguous run; a group is appended only when it differs from
    // the last one seen, so a group split across two runs would be listed twice.
    std::string group = key.substr(7, bar - 7);
    if (group_order.empty() || group_order.back() != group) group_order.push_back(group);
    ++per_group[group];
  }
  EXPECT_EQ(group_order, (std::vector<std::string>{"app", "event", "global-shortcut", "image", "menu", "notification",
                                                   "path", "resources", "shell", "tray", "webview", "window"}));
  // These counts sum to 116, the full size of the table. updater has no keys, so it appears
  // neither here nor in the group order.
  EXPECT_EQ(per_group, (std::map<std::string, size_t>{{"app", 8},
                                                      {"event", 4},
                                                      {"global-shortcut", 3},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"notification", 17},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"shell", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window", 31}}));
}

// For each core group the table grants exactly what the group's default set allows; the window
// group gets three commands more and the global-shortcut group three of its own permissions.
TEST_F(ProductContext, ResolvedKeysFollowTheDefaultSets) {
  std::map<std::string, std::set<std::string>> granted;
  for (auto& [key, _] : allowed()) {
    auto bar = key.find('|');
    granted[key.substr(7, bar - 7)].insert(key.substr(bar + 1));
  }
  for (auto& [name, m] : manifests()) {
    // "core" is skipped because its default set holds only qualified references, which at(member)
    // could not find among its own permissions. global-shortcut is checked on its own at the end.
    if (name == "core" || name == "global-shortcut") continue;
    std::string group = name.starts_with("core:") ? name.substr(5) : name;
    std::set<std::string> expected;
    for (auto& member : m.default_set->permissions)
      for (auto& c : m.permissions.at(member).commands.allow) expected.insert(c);
    // window gets 28 commands from its default set plus these three, 31 in all; updater's four
    // default commands are granted nothing. granted[group] creates an empty set for updater, which
    // is compared against the cleared expectation.
    if (group == "window") expected.insert({"set_fullscreen", "start_dragging", "toggle_maximize"});
    if (group == "updater") expected.clear();
    EXPECT_EQ(granted[group], expected) << group;
  }
  EXPECT_EQ(granted["global-shortcut"], (std::set<std::string>{"is_registered", "register", "unregister"}));
}

// ---------------------------------------------------------------------------------------------
// Decisions.

TEST_F(ProductContext, AuthorityDecisions) {
  const CallOrigin local = origin(true, kFrontend);
  const CallOrigin chat_page = origin(false, "https://" + std::string(CHAT_HOST) + "/rooms/42?tab=files#latest");
  // Upper-case scheme and host, with the explicit default port 443, still match the chat origin. A
  // different scheme, a different port or a longer host that merely begins with the chat host is
  // refused.
  const CallOrigin chat_upper = origin(false, "HTTPS://" + std::string(CHAT_HOST) + ":443/x");
  const CallOrigin chat_http = origin(false, "http://" + std::string(CHAT_HOST) + "/");
  const CallOrigin chat_port = origin(false, "https://" + std::string(CHAT_HOST) + ":8443/");
  const CallOrigin other = origin(false, "https://elsewhere.example/");
  const CallOrigin lookalike = origin(false, "https://" + std::string(CHAT_HOST) + ".elsewhere.example/");

  struct Case {
    const char* what;
    std::string command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    bool admitted;
    size_t matched;  // entries handed to the command
  };
  const Case cases[] = {
      {"local page, granted twice", "plugin:event|emit", "main", "main", local, true, 2},
      {"local page, granted once", "plugin:window|set_fullscreen", "main", "main", local, true, 1},
      {"local page, app command", "plugin:app|version", "main", "main", local, true, 1},
      {"local page, notification", "plugin:notification|notify", "main", "main", local, true, 1},
      {"local page, link opening", "plugin:shell|open", "main", "main", local, true, 1},
      {"chat page with path, query and fragment", "plugin:window|is_fullscreen", "main", "main", chat_page, true, 2},
      {"chat page, host case and default port", "plugin:window|start_dragging", "main", "main", chat_upper, true, 1},
      {"chat host over plain http", "plugin:event|emit", "main", "main", chat_http, false, 0},
      {"chat host on another port", "plugin:event|emit", "main", "main", chat_port, false, 0},
      {"another origin", "plugin:event|listen", "main", "main", other, false, 0},
      {"a host that only starts like the chat host", "plugin:event|listen", "main", "main", lookalike, false, 0},
      {"another window", "plugin:event|emit", "settings", "settings", local, false, 0},
      {"a webview named main in another window", "plugin:event|emit", "other", "main", local, false, 0},
      {"window command outside the grants", "plugin:window|set_title", "main", "main", local, false, 0},
      {"window close", "plugin:window|close", "main", "main", local, false, 0},
      {"app exit", "plugin:app|exit", "main", "main", local, false, 0},
      {"app hide", "plugin:app|app_hide", "main", "main", local, false, 0},
      {"register_all", "plugin:global-shortcut|register_all", "main", "main", local, false, 0},
      {"unregister_all", "plugin:global-shortcut|unregister_all", "main", "main", local, false, 0},
      {"link-opening execute", "plugin:shell|execute", "main", "main", local, false, 0},
      {"updater check", "plugin:updater|check", "main", "main", local, false, 0},
      {"updater install", "plugin:updater|download_and_install", "main", "main", chat_page, false, 0},
      {"unknown plugin command", "plugin:nothing|here", "main", "main", local, false, 0},
      {"own command from a local page", "set_in_call", "main", "main", local, true, 0},
      {"own command from another window's local page", "get_update_state", "settings", "settings", local, true, 0},
      {"own command from the chat site when not local", "set_in_call", "main", "main", chat_page, false, 0},
      {"own command from another origin", "start_head_tracking", "main", "main", other, false, 0},
      {"channel fetch from a local page", std::string(shell::acl::kChannelFetchCommand), "main", "main", local, true,
       0},
      {"channel fetch from another origin", std::string(shell::acl::kChannelFetchCommand), "x", "y", other, true, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = ctx().authority.check(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(result.has_value(), c.admitted) << (result ? "admitted" : result.error().text());
    if (result) {
      EXPECT_EQ(result->size(), c.matched);
      // Every entry handed to the command must be of the same kind, local or remote, as the
      // calling origin.
      for (auto* entry : *result)
        EXPECT_EQ(std::holds_alternative<LocalContext>(entry->execution_context), c.origin.local);
    } else {
      // Every refusal text must name the refused command.
      EXPECT_NE(result.error().text().find(c.command), std::string::npos) << result.error().text();
    }
  }
}

// The policy refusal and the own-page refusal are pinned word for word. The refusal for a remote
// plugin call is checked only up to "not allowed", so the rest of its wording may vary.
TEST_F(ProductContext, RefusalTexts) {
  const CallOrigin local = origin(true, kFrontend);
  const CallOrigin other = origin(false, "https://elsewhere.example/");
  auto refusal = [&](std::string_view command, const CallOrigin& from) {
    auto r = ctx().authority.check(command, "main", "main", from);
    return r ? std::string("admitted") : r.error().text();
  };
  EXPECT_EQ(refusal("plugin:window|close", local), "command plugin:window|close not allowed by the permission policy");
  EXPECT_EQ(refusal("set_in_call", other),
            "command set_in_call not allowed: only the application's own pages may call it");
  EXPECT_NE(refusal("plugin:event|emit", other).find("command plugin:event|emit not allowed"), std::string::npos);
}

}  // namespace
