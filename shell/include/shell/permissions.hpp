// Permission records, the resolved command table and the permission authority that decides every
// page call. All of it is built once, when the context is assembled, and read-only afterwards, so
// the authority may be consulted from any thread without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"
#include "shell/url.hpp"

namespace shell::acl {

struct Commands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Scopes {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  Commands commands;
  Scopes scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare permission identifiers of the same manifest, or "<manifest>:<set>" references (split
  // at the last colon).
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> scope_schema;
};

// Ordered by the bytes of the manifest name.
using ManifestTable = std::map<std::string, Manifest>;

// A glob over window or webview labels: '*' any run, '?' one character, '[...]' a class.
class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view label) const noexcept;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// A remote URL pattern, as URL patterns write one: "scheme://host[:port][/path][?query][#fragment]".
// The authority matches it against the calling frame's origin, which has no path, so a pattern
// speaks only of scheme, host and port: its path must be missing, empty, "/" or "/*", and its
// query and fragment missing, empty or "*"; anything narrower is refused when it is compiled.
// The scheme is exact; the host exact (case-insensitive, normalised as URLs are) or "*." followed
// by a domain, which matches every subdomain of that domain but not the domain itself; the port
// exact after default ports are made explicit, or "*" for any port.
class RemotePattern {
 public:
  static Result<RemotePattern> compile(std::string_view pattern);
  bool matches(const Url& url) const noexcept;
  const std::string& text() const noexcept { return text_; }

  const std::string& scheme() const noexcept { return scheme_; }
  // Without the "*." of a subdomain pattern.
  const std::string& host() const noexcept { return host_; }
  bool subdomains() const noexcept { return subdomains_; }
  // nullopt: any port.
  std::optional<uint16_t> port() const noexcept { return port_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  bool subdomains_ = false;
  std::optional<uint16_t> port_;
};

struct LocalContext {};
struct RemoteContext {
  RemotePattern pattern;
};
using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct ResolvedCommand {
  ExecutionContext execution_context;
  std::vector<Glob> window_patterns;
  std::vector<Glob> webview_patterns;
  std::optional<uint64_t> scope_key;
};

// "plugin:<group>|<command>" -> entries, ordered by the bytes of the key.
using ResolvedTable = std::map<std::string, std::vector<ResolvedCommand>>;

struct ScopeEntry {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Resolved {
  ResolvedTable allowed;
  ResolvedTable denied;
  std::map<uint64_t, ScopeEntry> command_scopes;
  std::map<std::string, ScopeEntry> global_scopes;
  bool has_app_acl = false;
};

// Where a call comes from. `url` is the calling frame's origin (or page URL); `local` says whether
// it is the front-end location's scheme, host and port or one of the shell's own schemes.
struct CallOrigin {
  bool local = false;
  Url url;
};

// The shell's internal command that fetches channel data; never refused for want of an entry.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

class Authority {
 public:
  Authority() = default;
  Authority(ManifestTable manifests, Resolved resolved);

  // The whole decision for one call: the denied table first; then "plugin:" names against the
  // allowed table; other names (the application's own commands) only when the page is not local
  // or the application defines permissions of its own. On success, the entries that matched (empty
  // for an application command admitted without a lookup). The error names the command.
  Result<std::vector<const ResolvedCommand*>> check(std::string_view command, std::string_view window,
                                                    std::string_view webview, const CallOrigin& origin) const;

  const ManifestTable& manifests() const noexcept { return manifests_; }
  const Resolved& resolved() const noexcept { return resolved_; }

 private:
  ManifestTable manifests_;
  Resolved resolved_;
};

}  // namespace shell::acl
