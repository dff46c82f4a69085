// The bridge's interface to the shell's other components: the page's native objects, channels and
// events, the state the bridge keeps of the application and of each page, and the transport's
// start.
#pragma once

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/pixel_ledger.hpp"
#include "shell/app.hpp"
#include "shell/error.hpp"
#include "shell/invocation.hpp"
#include "shell/url.hpp"

namespace shell::detail {

struct AppState;
struct WindowState;

// ---- resources ------------------------------------------------------------------------------
//
// Native objects that a page makes (images, menus, menu items, tray icons), held per web view and
// known to the page by an integer id, the rid.
//
// Ownership: the web view's table holds the only long-lived strong reference the page side has;
// other native objects may share one (a menu holds its items), so closing a rid only ends the
// page's hold. A resource's destructor undoes what it set up (a tray icon leaves the bus, a window
// menu goes). The table is emptied when a new page commits in the web view and when the web view
// goes, so nothing outlives the page that made it.
//
// Rids are unique in the process and never reused: a rid that a page kept from before a reload, or
// read from another web view, never names somebody else's object.
//
// Threads: main thread only (the table and the resources it drops touch GTK and D-Bus).

using Rid = uint64_t;

// A native object made by a page. Subclasses name their kind in `kKind` ("image", "menu", ...);
// `get<T>` accepts T and anything derived from it.
class PageResource {
 public:
  virtual ~PageResource() = default;
  virtual std::string_view kind() const noexcept = 0;
  // Bytes the object holds alone beyond its bookkeeping, for the page's budgets. Pixels are not
  // counted here: images, icon items and tray icons share them, and the page's pixel ledger
  // (pixel_ledger below) counts each buffer once, for as long as anything holds it.
  virtual size_t footprint() const noexcept { return 0; }
};

class ResourceTable {
 public:
  // `owner` names the web view in errors ("main"); it must outlive the table (the window's label).
  // `pixel_budget`: what each page's ledger allows.
  explicit ResourceTable(const std::string& owner, size_t pixel_budget = kMaxPagePixelBytes);
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Adds a resource and answers its new rid; refused when the page already holds `limit`
  // (commands pass the configuration's AppConfig::page_resource_limit).
  Result<Rid> add(std::shared_ptr<PageResource> resource, size_t limit);

  // The resource of this rid as a T. Errors name the rid and the kind expected: an unknown or
  // closed rid, a rid of another web view's table, a resource of another kind.
  template <class T>
  Result<std::shared_ptr<T>> get(Rid rid) const {
    auto any = find(rid, T::kKind);
    if (!any) return std::unexpected(any.error());
    auto typed = std::dynamic_pointer_cast<T>(*any);
    if (!typed) return wrong_kind(rid, (*any)->kind(), T::kKind);
    return typed;
  }
  // The resource whatever its kind; `expected` only words the error.
  Result<std::shared_ptr<PageResource>> find(Rid rid, std::string_view expected = "resource") const;

  // Ends the page's hold on `rid`. The resource goes when nothing else shares it.
  Result<void> close(Rid rid);
  // Drops every resource (the page is gone). Resources are destroyed after the table is empty, so
  // a destructor that looks at the table sees it consistent.
  void clear();

  size_t size() const noexcept { return resources_.size(); }
  // The sum of the live resources' footprints.
  size_t footprint() const noexcept { return footprint_; }
  const std::string& owner() const noexcept { return owner_; }
  // The ledger that the pixel buffers of this page's objects are charged to, for as long as they
  // live. Each page gets its own: what an earlier page's buffers give back is not the new page's.
  const std::shared_ptr<PixelLedger>& pixel_ledger() const noexcept { return pixels_; }

 private:
  static std::unexpected<Error> wrong_kind(Rid rid, std::string_view found, std::string_view expected);

  const std::string& owner_;
  std::map<Rid, std::shared_ptr<PageResource>> resources_;
  size_t footprint_ = 0;
  std::shared_ptr<PixelLedger> pixels_;
};

// The rid in the call's argument `key`: a whole number from 1 up. The error names the command.
Result<Rid> rid_argument(const Invocation& call, std::string_view key = "rid");

// The call's argument `key` looked up as a T in `table` (the calling web view's).
template <class T>
Result<std::shared_ptr<T>> resource_argument(const ResourceTable& table, const Invocation& call,
                                             std::string_view key = "rid") {
  auto rid = rid_argument(call, key);
  if (!rid) return std::unexpected(rid.error());
  return table.get<T>(*rid);
}

// Everything the page made goes: its listeners, its resources, its channels' undelivered data.
// Called when a new main-frame page commits in the web view and when the web view is destroyed.
// Main thread.
void drop_page_objects(WindowState& window);

// ---- channels -------------------------------------------------------------------------------
//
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
  uint64_t generation_ = 0;  // the page it belongs to: PageState::generation when made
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

// ---- events ---------------------------------------------------------------------------------
//
// Events to pages. Native events are written as JSON on the emitting thread, queued under the
// bridge's event lock, and delivered on the main loop in one script evaluation per page per
// burst, in emission order. Only listeners that a permitted "plugin:event|listen" registered
// (PageState::listeners) receive anything.

// Letters, digits, '-', '/', ':' and '_'; not empty.
bool valid_event_name(std::string_view name);

// One event for the pages: its payload already written as JSON; only to the window of that label
// when `only_window` is set.
struct Delivery {
  std::string event;
  std::string payload;
  std::optional<std::string> only_window;
};

// Queues an event for every listening page. Fails (refused) once the application is shutting
// down, and (bad_argument) for a name that is not valid_event_name. Any thread.
Result<void> queue_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json);

// Delivers what the queue holds now. Main thread.
void flush_events(const std::shared_ptr<AppState>& app);

// Delivers `deliveries` to their listening pages at once, after nothing else. Main thread.
void deliver(const std::shared_ptr<AppState>& app, const std::vector<Delivery>& deliveries);

// ---- the bridge's state ---------------------------------------------------------------------

// A channel message between the sending thread and the main loop.
struct ChannelMessage {
  std::weak_ptr<WindowState> window;
  uint64_t generation = 0;
  uint64_t channel = 0;
  std::string json;
};

// What the bridge keeps of the application, for the application's life (AppState::bridge). Main
// thread unless a member says otherwise.
struct BridgeState {
  // The per-launch key that only the top-frame script knows; every call must carry it.
  std::string invoke_key;
  // The core script with the key bound, then the other scripts; built once (start_bridge).
  std::vector<std::string> page_scripts;

  uint64_t next_listener_id = 1;

  // Events wait here between the emitting thread and the main loop, so that a burst is
  // delivered in one script evaluation per page, in order.
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> pending_events;
  bool events_flush_scheduled = false;
  // Channel messages wait here the same way.
  std::mutex channels_mutex;
  std::vector<ChannelMessage> pending_channel_messages;
  bool channels_flush_scheduled = false;
};

// What the bridge keeps of the page that a window shows (WindowState::page); what the page made
// goes with it (drop_page_objects). Main thread.
struct PageState {
  // `owner`: the window's label, which outlives this.
  explicit PageState(const std::string& owner) : resources(owner) {}

  // Event listeners that permitted listen calls registered: event name -> listener ids.
  std::map<std::string, std::vector<uint64_t>> listeners;
  // The native objects the current page made.
  ResourceTable resources;
  // Counts main-frame commits: a channel made by an earlier page never reaches a later one.
  uint64_t generation = 0;
  // Channel messages too large for a delivery script, until the page fetches them.
  std::map<uint64_t, std::string> channel_data;
  uint64_t next_channel_data = 1;
};

// ---- the transport --------------------------------------------------------------------------

// Makes the per-launch key and the page scripts that hold it, then the web context with the
// command scheme registered on it (AppState::web_context). Main thread, once, before any window.
void start_bridge(const std::shared_ptr<AppState>& app);

// Adds the page scripts to a new view's content manager, in their order. The first of the page
// scripts is the library with the key bound; it goes only into top frames of the pages that may
// hold the key (bridge/webkit_page_scripts.hpp). The other scripts go into every top frame and do
// nothing where the library is missing. Main thread.
void add_page_scripts(const AppState& app, WebKitUserContentManager* content);

// Whether a page of this URL counts as the application's own.
bool is_local_origin(const AppState& app, const Url& url);

}  // namespace shell::detail
