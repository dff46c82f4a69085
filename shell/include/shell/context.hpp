// The application context: everything the application is configured with, built once at start-up
// (by generated code) and owned by the shell afterwards. Read-only once built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/permissions.hpp"
#include "shell/url.hpp"
#include "shell/version.hpp"

namespace shell {

enum class TitleBarStyle { visible, transparent, overlay };
enum class Theme { light, dark };

// Window settings; the defaults are the shell's.
struct WindowConfig {
  std::string label = "main";
  // A page name taken relative to the front-end location; "index.html" means the location itself.
  std::string url = "index.html";
  std::string title = "Shell";
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool create = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, transparent = false, maximized = false;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, incognito = false;
  bool zoom_hotkeys_enabled = false, javascript_disabled = false;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<std::string> user_agent;
  std::optional<Theme> theme;  // absent: follow the system
  std::optional<bool> devtools;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> capabilities;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation = false;
  bool freeze_prototype = false;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = true;
  // The most native objects (images, menus, menu items, tray icons) one page may hold at once.
  size_t page_resource_limit = 10000;
};

struct BuildConfig {
  Url dev_url;
  Url frontend_dist;  // the front-end location
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  std::unordered_map<std::string, nlohmann::ordered_json> plugins;
};

struct PackageInfo {
  std::string name;  // product name
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;  // package name
};

// RGBA, four bytes a pixel, rows from the top. The pixels live in constant data.
struct Image {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Assets {};

struct AppContext {
  Config config;
  PackageInfo package_info;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  acl::Authority authority;
  std::unique_ptr<Assets> assets;
  // The global-API scripts, injected in this order; constant data, referenced.
  std::span<const std::string_view> scripts;
};

}  // namespace shell
