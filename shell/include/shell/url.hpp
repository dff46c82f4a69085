// Absolute http(s) URLs as a browser's URL parser accepts them, plus the other absolute URLs the
// shell meets (its own schemes, mailto:, tel:). Parsing is done with GLib's GUri plus the checks
// that keep http/https to what the WHATWG URL standard accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

class Url {
 public:
  // Parses an absolute URL. For the special schemes (http, https) the host must be a valid host
  // name or IP literal; the host is lower-cased, a default port dropped, and an empty path
  // becomes "/". Any thread.
  static Result<Url> parse(std::string_view text);

  const std::string& str() const noexcept { return serialized_; }
  const std::string& scheme() const noexcept { return scheme_; }
  const std::string& host() const noexcept { return host_; }
  // The port written in the URL, if any, once a default port has been dropped.
  std::optional<uint16_t> port() const noexcept { return port_; }
  // The port that a connection would use: the explicit one, or the scheme's default.
  std::optional<uint16_t> port_or_default() const noexcept;
  const std::string& path() const noexcept { return path_; }
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // "scheme://host[:port]", the form of an Origin header; empty for URLs without a host.
  std::string origin() const;
  // Same scheme, host and port (default ports made explicit).
  bool same_origin(const Url& other) const noexcept;

  // A URL relative to this one (a page name such as "settings.html").
  Result<Url> join(std::string_view relative) const;

  bool operator==(const Url& other) const noexcept { return serialized_ == other.serialized_; }

 private:
  std::string serialized_;
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace shell
