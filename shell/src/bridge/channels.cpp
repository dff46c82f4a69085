// Channel messages: queued by any thread under the bridge's channel lock, flushed on the main
// loop, where each page's share of a burst goes out in one script evaluation. Stored large
// messages live in their page's state (main thread) until the page fetches them or goes.
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/app.hpp"
#include "base/main_loop.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail {
namespace {

// Above this a channel id could not round-trip through a page's number.
constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// Unsigned integers pass as they are. A floating value passes only when it is non-negative, at
// most kMaxSafeInteger and has no fraction, so 3.0 gives 3 while 3.5 and -1 fail.
Result<uint64_t> whole_number(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 0 && d <= static_cast<double>(kMaxSafeInteger) && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<uint64_t>(d);
  }
  return fail("not a whole number", ErrorKind::bad_argument);
}

void flush_channels(const std::shared_ptr<AppState>& app) {
  std::vector<ChannelMessage> pending;
  {
    std::lock_guard lock(app->bridge->channels_mutex);
    // Taking the whole queue and clearing the flag under the lock means that a message sent while
    // this flush runs schedules a new flush and is not lost.
    pending.swap(app->bridge->pending_channel_messages);
    app->bridge->channels_flush_scheduled = false;
  }
  // Per page, in sending order; pages in the order their first message was sent.
  std::vector<std::pair<std::shared_ptr<WindowState>, std::string>> scripts;
  for (auto& message : pending) {
    auto window = message.window.lock();
    // Drops a message when its window is gone or closing, or when its page has since been
    // replaced, because the page generation no longer matches the one recorded when the channel
    // was made.
    if (!window || !window->alive || !window->webview || window->page->generation != message.generation) continue;
    auto it = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == window; });
    if (it == scripts.end()) it = scripts.insert(scripts.end(), {window, std::string()});
    std::string& script = it->second;
    // Each page's batch is an array of entries: [7,{"x":1}] for a message sent inline, or
    // [7,null,3] when the message is stored under data id 3 for the page to fetch.
    script += script.empty() ? "[" : ",";
    script += "[" + std::to_string(message.channel) + ",";
    if (message.json.size() > kInlineChannelMessage) {
      uint64_t data_id = window->page->next_channel_data++;
      window->page->channel_data.emplace(data_id, std::move(message.json));
      script += "null," + std::to_string(data_id) + "]";
    } else {
      script += message.json + "]";
    }
  }
  for (auto& [window, batch] : scripts) {
    // The guard makes the call do nothing on a page where the library is not loaded.
    std::string script = "window.__SHELL__&&window.__SHELL__.__channel(" + batch + "]);";
    webkit_web_view_evaluate_javascript(window->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

void Channel::send(const nlohmann::json& message) const {
  // Id 0 marks a default-made channel, which drops messages. Invalid UTF-8 in strings is replaced,
  // so the dump does not fail.
  if (!id_) return;
  send_json(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Channel::send_json(std::string message) const {
  auto app = app_.lock();
  if (!app || app->shutting_down || window_.expired()) return;
  bool schedule = false;
  {
    auto& bridge = *app->bridge;
    std::lock_guard lock(bridge.channels_mutex);
    bridge.pending_channel_messages.push_back({window_, generation_, id_, std::move(message)});
    // Only the first message of a burst schedules a flush; later messages ride along until
    // flush_channels resets the flag.
    schedule = !std::exchange(bridge.channels_flush_scheduled, true);
  }
  if (schedule)
    invoke_on_main_loop([weak = std::weak_ptr<AppState>(app)] {
      if (auto app = weak.lock()) flush_channels(app);
    });
}

Result<Channel> channel_from_argument(const std::shared_ptr<WindowState>& window, const nlohmann::json& value) {
  // Exactly one key is accepted. The error quotes at most the first 60 characters of the value
  // written as JSON.
  if (!value.is_object() || value.size() != 1 || !value.contains("__channel__"))
    return fail("expected a channel ({\"__channel__\": <id>}), found " + value.dump().substr(0, 60),
                ErrorKind::bad_argument);
  auto id = whole_number(value["__channel__"]);
  // Id 0 is refused because it is the id of a default channel, which drops everything.
  if (!id || *id == 0)
    return fail("expected a channel id (a whole number from 1), found " + value.dump().substr(0, 60),
                ErrorKind::bad_argument);
  if (!window || !window->alive) return fail("the calling page is gone", ErrorKind::not_found);
  Channel channel;
  channel.app_ = window->app;
  channel.window_ = window;
  channel.generation_ = window->page->generation;
  channel.id_ = *id;
  return channel;
}

Result<Channel> channel_argument(const std::shared_ptr<WindowState>& window, const Invocation& call,
                                 std::string_view key) {
  return call.arg_value(key) | and_then([&](const nlohmann::json* value) {
           return channel_from_argument(window, *value) | or_else([&](const Error& error) -> Result<Channel> {
                    // Only malformed-value errors are reworded to name the command's argument; a
                    // gone page keeps its not_found error.
                    if (error.kind != ErrorKind::bad_argument) return std::unexpected(error);
                    return call.bad_argument(key, error.text());
                  });
         });
}

Result<uint64_t> whole_number_argument(const Invocation& call, std::string_view key, std::string_view expected) {
  return call.arg_value(key) | and_then([&](const nlohmann::json* value) -> Result<uint64_t> {
           // Any failure of whole_number is replaced by the caller's own wording.
           if (auto n = whole_number(*value)) return *n;
           return call.bad_argument(key, expected);
         });
}

}  // namespace shell::detail
