// Channels: how native code calls back into the page that made an object (a menu item's action, a
// tray icon's events).
//
// The page library registers a callback as a channel and passes it in a command's arguments as
// {"__channel__": <id>}; the command turns that into a Channel bound to the calling page. Messages
// are written as JSON on the sending thread, queued, and delivered on the main loop in one script
// evaluation per page per burst, in the order they were sent. A message larger than
// kInlineChannelMessage is not put into the script: the page is told its data id and fetches it
// with the internal command "plugin:__channel__|fetch", which the permission authority admits
// without a table entry. Messages to a page that has gone (its web view destroyed, or another
// page committed in it) are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"
#include "shell/invocation.hpp"

namespace shell::detail {

struct AppState;
struct WindowState;

// Messages up to this many bytes of JSON travel inside the delivery script.
inline constexpr size_t kInlineChannelMessage = 64 * 1024;

// A copyable handle on one page's channel. Any thread may send; a default-made channel, or one
// whose page is gone, drops what it is given.
class Channel {
 public:
  Channel() = default;

  uint64_t id() const noexcept { return id_; }
  // Any thread.
  void send(const nlohmann::json& message) const;
  // The same with the message already written as JSON. Any thread.
  void send_json(std::string message) const;

 private:
  friend Result<Channel> channel_from_argument(const std::shared_ptr<WindowState>& window, const nlohmann::json& value);
  std::weak_ptr<AppState> app_;
  std::weak_ptr<WindowState> window_;
  uint64_t generation_ = 0;  // the page it belongs to: WindowState::page_generation when made
  uint64_t id_ = 0;
};

// The channel that the argument value `value` names ({"__channel__": <id>}), bound to the page now
// shown in `window`. Main thread.
Result<Channel> channel_from_argument(const std::shared_ptr<WindowState>& window, const nlohmann::json& value);
// The same for the call's argument `key`, with the command named in an argument error. Main
// thread.
Result<Channel> channel_argument(const std::shared_ptr<WindowState>& window, const Invocation& call,
                                 std::string_view key);

// The call's argument `key` as a whole number that a page's number holds exactly; otherwise the
// call's argument error with `expected` as its reason. Any thread.
Result<uint64_t> whole_number_argument(const Invocation& call, std::string_view key, std::string_view expected);

}  // namespace shell::detail
