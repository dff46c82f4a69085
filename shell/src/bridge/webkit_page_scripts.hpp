// Injection of the page scripts into a web view: which top-frame pages receive the page library
// that holds the per-launch key.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"

namespace shell::detail {

// An origin whose top-frame pages receive the key: the front-end location's (exact), or one
// allowed by a remote pattern of the permission tables.
struct KeyOrigin {
  std::string scheme;
  std::string host;
  bool subdomains = false;       // the host's subdomains, not the host itself
  std::optional<uint16_t> port;  // nullopt: any port; 0 for a scheme without a default port

  bool operator==(const KeyOrigin&) const = default;
};

// The front-end origin, then the distinct remote patterns in table order. Any thread.
std::vector<KeyOrigin> key_origins(const AppState& app);

// Adds the page scripts to a new view's content manager, in their order. The first of
// `app.page_scripts` is the library with the key bound (built so by the application); it goes
// only into top frames of the key origins: WebKit's allow list narrows it by scheme and host, and
// a check the script makes before anything of the page has run narrows it to the exact port. The
// other scripts go into every top frame and do nothing where the library is missing. Main thread.
void add_page_scripts(const AppState& app, WebKitUserContentManager* content);

}  // namespace shell::detail
