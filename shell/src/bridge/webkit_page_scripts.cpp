// Which pages hold the per-launch key.
//
// Whoever holds the key can make calls that the bridge attributes to the application's own page
// script, so a page of a foreign origin that becomes the top frame (a link followed inside the
// window, a redirect) must never receive it. WebKit's user-script allow lists compare scheme and
// host only (a port in a pattern makes it match nothing), so the library is also wrapped in a
// check of the document's own location, made at document start while no page script has run yet
// and so nothing of the page can have been redefined.
#include "bridge/webkit_page_scripts.hpp"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace shell::detail {
namespace {

// WebKit's form: "<scheme>://<host>/*", or "<scheme>://*.<host>/*", which WebKit takes to match
// the host itself too; the check in the script leaves that out.
std::string allow_list_pattern(const KeyOrigin& origin) {
  return origin.scheme + "://" + (origin.subdomains ? "*." : "") + origin.host + "/*";
}

// A script expression, true when the document's location is of one of the origins.
std::string location_check(const std::vector<KeyOrigin>& origins) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& o : origins)
    list.push_back({o.scheme, o.host, o.subdomains, o.port ? nlohmann::json(*o.port) : nlohmann::json(nullptr)});
  return "((origins) => {\n"
         "  const scheme = location.protocol.slice(0, -1), host = location.hostname;\n"
         "  const port = location.port !== \"\" ? Number(location.port)\n"
         "      : scheme === \"https\" ? 443 : scheme === \"http\" ? 80 : 0;\n"
         "  for (let i = 0; i < origins.length; i++) {\n"
         "    const [s, h, subdomains, p] = origins[i];\n"
         "    if (s !== scheme || (p !== null && p !== port)) continue;\n"
         "    if (subdomains ? host.length > h.length + 1 && host.endsWith(\".\" + h) : host === h) return true;\n"
         "  }\n"
         "  return false;\n"
         "})(" +
         list.dump() + ")";
}

void add(WebKitUserContentManager* content, const std::string& source, const std::vector<std::string>& allow) {
  std::vector<const char*> allow_list;
  for (const auto& pattern : allow) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    allow.empty() ? nullptr : allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::vector<std::string> page_scripts_with_key(const AppContext& context, const std::string& key) {
  std::vector<std::string> scripts;
  if (!context.config.app.with_global_api) return scripts;
  bool first = true;
  for (std::string_view script : context.scripts) {
    if (first) {
      scripts.push_back("(function (__SHELL_INVOKE_KEY__) {\n" + std::string(script) + "\n})(\"" + key + "\");");
      first = false;
    } else {
      scripts.emplace_back(script);
    }
  }
  return scripts;
}

std::vector<KeyOrigin> key_origins(const AppState& app) {
  std::vector<KeyOrigin> origins;
  const Url& frontend = app.context.config.build.frontend_dist;
  if (!frontend.host().empty())
    origins.push_back({frontend.scheme(), frontend.host(), false, frontend.port_or_default().value_or(0)});
  for (const auto& [command, entries] : app.context.authority.resolved().allowed)
    for (const auto& entry : entries)
      if (const auto* remote = std::get_if<acl::RemoteContext>(&entry.execution_context)) {
        const auto& p = remote->pattern;
        KeyOrigin origin{p.scheme(), p.host(), p.subdomains(), p.port()};
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
      }
  return origins;
}

void add_page_scripts(const AppState& app, WebKitUserContentManager* content) {
  const auto& scripts = app.bridge->page_scripts;
  if (scripts.empty()) return;
  auto origins = key_origins(app);
  // With no origin to admit, an empty allow list would mean "every page": the library stays out.
  if (!origins.empty()) {
    std::vector<std::string> allow;
    for (const auto& origin : origins) {
      std::string pattern = allow_list_pattern(origin);
      if (std::find(allow.begin(), allow.end(), pattern) == allow.end()) allow.push_back(std::move(pattern));
    }
    add(content, "if (" + location_check(origins) + ") {\n" + scripts.front() + "\n}", allow);
  }
  for (size_t i = 1; i < scripts.size(); ++i) add(content, scripts[i], {});
}

}  // namespace shell::detail
