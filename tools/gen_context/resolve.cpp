/*
 * Turns the capability files into the allowed and denied tables. read_capabilities lists the
 * folder's .json files in sorted order, then reads and checks each one. resolve hands every
 * capability to a single Resolver. The Resolver records each distinct remote URL text once and
 * expands every permission reference, recursing through default sets, into entries appended under
 * a command key. Entries keep pointers into the capability vector, so that vector must stay
 * unchanged while the Resolution is in use.
 */
#include "resolve.hpp"

#include <algorithm>
#include <system_error>

namespace gen_context {

namespace {

// A folder that does not exist yields an empty list rather than an error; read_capabilities then
// reports it as holding no capability file. Only the file field is filled here.
std::vector<Capability> load_capabilities(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(dir))
    for (auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) input_error(dir.string(), "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<Capability> caps;
  for (auto& file : files) {
    caps.emplace_back();
    caps.back().file = file.string();
  }
  return caps;
}

// The shell checks a call by the calling frame's origin, which has no path, query or fragment, so a
// remote pattern that names a narrower one would never match what it seems to allow. A text with
// environment placeholders is only known when the context is built; the shell refuses it then.
void check_remote_pattern(const std::string& text, const std::string& where) {
  if (text.find("${env:") != std::string::npos) return;
  size_t separator = text.find("://");
  if (separator == std::string::npos || separator == 0)
    input_error(where, "remote URL pattern \"" + text + "\" does not start with \"<scheme>://\"");
  size_t tail_start = text.find_first_of("/?#", separator + 3);
  if (tail_start == std::string::npos) return;
  std::string tail = text.substr(tail_start);
  size_t path_end = std::min(tail.find_first_of("?#"), tail.size());
  std::string path = tail.substr(0, path_end);
  std::string query, fragment;
  size_t hash = tail.find('#', path_end);
  if (path_end < tail.size() && tail[path_end] == '?')
    query = tail.substr(path_end + 1, (hash == std::string::npos ? tail.size() : hash) - path_end - 1);
  if (hash != std::string::npos) fragment = tail.substr(hash + 1);
  auto narrower = [&](const std::string& part, const std::string& value, const std::string& allowed) {
    input_error(where, "remote URL pattern \"" + text + "\" narrows the " + part + " to \"" + value +
                           "\": calls are checked by the calling page's origin only, so its " + part + " must be " +
                           allowed);
  };
  if (path != "" && path != "/" && path != "/*") narrower("path", path, "empty, \"/\" or \"/*\"");
  if (query != "" && query != "*") narrower("query", query, "empty or \"*\"");
  if (fragment != "" && fragment != "*") narrower("fragment", fragment, "empty or \"*\"");
}

void read_capability(Capability& cap, const Options& opts) {
  Json json = read_json(cap.file);
  prepare_texts(json, opts, cap.file);
  Doc doc{json, cap.file};
  doc.expect_object({"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
  // Called only for its check on the identifier field; the value is not kept.
  doc.text("identifier");
  cap.windows = doc.texts("windows");
  if (doc.has("webviews")) cap.webviews = doc.texts("webviews");
  if (cap.windows.empty() && cap.webviews.empty()) input_error(cap.file, "names no window and no webview");
  // When "local" is absent, the default true from Capability stays, so such a capability always
  // passes the check below.
  if (doc.has("local")) cap.local = doc.flag("local");
  if (doc.has("remote")) {
    Doc remote = doc.at("remote");
    remote.expect_object({"urls"});
    cap.remote_urls = remote.texts("urls");
    for (auto& url : cap.remote_urls) {
      check_remote_pattern(url, cap.file);
      check_ascii_host(url, cap.file);
    }
  }
  if (!cap.local && cap.remote_urls.empty()) input_error(cap.file, "allows neither local pages nor any remote URL");
  cap.permissions = doc.texts("permissions");
}

class Resolver {
 public:
  Resolver(const std::map<std::string, ManifestData>& manifests, Resolution& out) : manifests_(manifests), out_(out) {}

  // URLs are registered before any permission is expanded. This way expand always finds this
  // capability's URLs, and their indices stay fixed while later capabilities append.
  void grant(const Capability& cap) {
    for (auto& url : cap.remote_urls) {
      auto it = std::find(out_.remote_urls.begin(), out_.remote_urls.end(), url);
      if (it == out_.remote_urls.end()) out_.remote_urls.push_back(url);
    }
    for (auto& ref : cap.permissions) {
      // Example: "core:window:default" refers to manifest "core:window" and set "default".
      auto colon = ref.rfind(':');
      if (colon == std::string::npos)
        input_error(cap.file, "permission \"" + ref + "\" must be written \"<manifest>:<permission or set>\"");
      // Each top-level reference starts with an empty trail. A set reached again through another
      // reference is therefore expanded again, not reported as a cycle.
      std::vector<std::string> trail;
      expand(cap, ref.substr(0, colon), ref.substr(colon + 1), trail);
    }
  }

 private:
  void expand(const Capability& cap, const std::string& manifest, const std::string& id,
              std::vector<std::string>& trail) {
    auto m = manifests_.find(manifest);
    if (m == manifests_.end()) input_error(cap.file, "no permission manifest named \"" + manifest + "\"");
    std::string full = manifest + ":" + id;
    // The trail holds the sets that are still being expanded on the current path. Meeting one of
    // them again means a set contains itself, directly or through others.
    if (std::find(trail.begin(), trail.end(), full) != trail.end())
      input_error(m->second.file, "set \"" + full + "\" contains itself");
    // "default" is the only set a manifest has. Members without a colon name permissions of the
    // same manifest.
    if (id == "default") {
      trail.push_back(full);
      for (auto& member : m->second.default_set) {
        if (auto colon = member.rfind(':'); colon != std::string::npos)
          expand(cap, member.substr(0, colon), member.substr(colon + 1), trail);
        else expand(cap, manifest, member, trail);
      }
      // The set is popped after its members, so a sibling branch that reaches the same set is not
      // taken for a cycle.
      trail.pop_back();
      return;
    }
    auto perms = permissions_of(m->second);
    auto p = perms.find(id);
    if (p == perms.end()) input_error(cap.file, "\"" + manifest + "\" has no permission or set \"" + id + "\"");
    // The "core:" prefix is dropped. Example: manifest "core:window" with command "set_title"
    // gives the key "plugin:window|set_title".
    std::string group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    auto& table = p->second.first ? out_.allowed : out_.denied;
    auto& list = table["plugin:" + group + "|" + p->second.second];
    // The local entry comes first, then one entry per remote URL in the capability's order. The
    // index 0 of a local entry has no meaning.
    if (cap.local) list.push_back(Entry{true, 0, &cap});
    for (auto& url : cap.remote_urls) {
      // The URL is always found, because grant registered it before expanding.
      size_t index = std::find(out_.remote_urls.begin(), out_.remote_urls.end(), url) - out_.remote_urls.begin();
      list.push_back(Entry{false, index, &cap});
    }
  }

  const std::map<std::string, ManifestData>& manifests_;
  Resolution& out_;
};

}  // namespace

std::vector<Capability> read_capabilities(const fs::path& dir, const Options& opts) {
  std::vector<Capability> caps = load_capabilities(dir);
  if (caps.empty()) input_error(dir.string(), "holds no capability file");
  for (auto& cap : caps) read_capability(cap, opts);
  return caps;
}

Resolution resolve(const std::map<std::string, ManifestData>& manifests, const std::vector<Capability>& caps) {
  Resolution resolution;
  Resolver resolver(manifests, resolution);
  for (auto& cap : caps) resolver.grant(cap);
  return resolution;
}

}  // namespace gen_context
