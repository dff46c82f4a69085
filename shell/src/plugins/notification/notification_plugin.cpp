// The notification plugin: desktop notifications through libnotify on the session bus.
//
// Commands and answers:
//   is_permission_granted        true when a notification server answers on the session bus,
//                                false otherwise (no bus, no server, or no answer in time)
//   request_permission, permission_state, check_permissions
//                                "granted" or "denied" by the same test. A desktop has no
//                                per-application consent to ask for, so requesting asks nobody.
//   notify, show {options}       shows one notification; null. options: title (string, required),
//                                body (string), icon (a theme icon name, an absolute file path or a
//                                file:// URI), id (32-bit integer). Without an id the plugin picks
//                                the lowest free positive one. An id that names a notification
//                                still open replaces it in place.
//   batch {notifications}        a list of options, all checked before any is shown; null
//   cancel {notifications}       closes those of the listed ids that are open; null
//   get_active                   [{id, title, body}] for the notifications shown from here and
//                                still open, in id order; body is null when none was given
//   remove_active {notifications?}  closes the listed ones, or all when the list is absent; null
//   In the lists of cancel and remove_active an entry is an id or an object with an "id".
//   get_pending, list_channels   [] (notifications show at once; the desktop has no channels)
//   create_channel, delete_channel, register_action_types, register_listener, remove_listener
//                                null: channels, action types and notification listeners are
//                                concepts of mobile systems that this desktop does not have.
//
// Main thread only. libnotify's show and close are synchronous bus calls; the server test is
// asynchronous and holds the call until the bus answers. A shown notification's object is kept
// until the server reports it closed: some servers drop a notification whose sender forgets it.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "base/gobj.hpp"
#include "base/main_loop.hpp"
#include "shell/plugins.hpp"

namespace shell::notification {

namespace {

using detail::post_to_main_loop;
using detail::run_guarded;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// A server that needs longer than this to say who it is would not show a notification in time
// either; the page's permission question should not hang on it.
constexpr int kServerQueryTimeoutMs = 5000;

using Json = nlohmann::json;

struct Options {
  std::optional<int32_t> id;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;  // as handed to the server: an icon name or a file:// URI
};

Result<int32_t> parse_id(const Json& value, const std::string& where) {
  if (!value.is_number_integer())
    return fail(where + " must be an integer notification id, found " + std::string(value.type_name()));
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  bool in_range = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t(kMax)
                                             : value.get<int64_t>() >= kMin && value.get<int64_t>() <= kMax;
  if (!in_range) return fail(where + " is out of the range of notification ids (32-bit integers)");
  return static_cast<int32_t>(value.get<int64_t>());
}

Result<std::optional<std::string>> optional_text(const Json& options, const char* key, const std::string& where) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(where + "." + key + " must be a string, found " + std::string(it->type_name()));
  return std::optional<std::string>(it->get<std::string>());
}

// A theme icon name goes to the server as it is; a file is named by URI, which is what the
// notification protocol asks for. Anything else that looks like a path would be looked up as an
// icon name and silently show nothing, so it is refused here instead.
Result<std::string> icon_for_server(const std::string& icon, const std::string& where) {
  if (icon.starts_with("file://")) return icon;
  if (icon.starts_with("/")) {
    gerror_ptr error;
    gchar_ptr uri(g_filename_to_uri(icon.c_str(), nullptr, error.out()));
    if (!uri) return fail(where + ".icon is not a usable file path: " + error->message);
    return std::string(uri.get());
  }
  if (icon.find('/') != std::string::npos)
    return fail(where + ".icon must be a theme icon name, an absolute file path or a file:// URI");
  return icon;
}

Result<Options> parse_options(const Json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + " must be an object, found " + std::string(value.type_name()));
  Options options;
  auto title = value.find("title");
  if (title == value.end() || !title->is_string())
    return fail(where + ".title must be a string" +
                (title == value.end() ? std::string(" and is missing") : ", found " + std::string(title->type_name())));
  options.title = title->get<std::string>();
  auto body = optional_text(value, "body", where);
  if (!body) return std::unexpected(body.error());
  options.body = std::move(*body);
  auto icon = optional_text(value, "icon", where);
  if (!icon) return std::unexpected(icon.error());
  if (*icon && !(*icon)->empty()) {
    auto for_server = icon_for_server(**icon, where);
    if (!for_server) return std::unexpected(for_server.error());
    options.icon = std::move(*for_server);
  }
  if (auto id = value.find("id"); id != value.end() && !id->is_null()) {
    auto parsed = parse_id(*id, where + ".id");
    if (!parsed) return std::unexpected(parsed.error());
    options.id = *parsed;
  }
  return options;
}

// The ids of cancel and remove_active; nullopt when the list is absent (remove_active: all).
Result<std::optional<std::vector<int32_t>>> id_list(const Invocation& call) {
  if (call.has_raw_body()) return fail("`notifications` must be named arguments, not a raw byte body");
  auto it = call.args().find("notifications");
  if (it == call.args().end() || it->is_null()) return std::optional<std::vector<int32_t>>();
  if (!it->is_array()) return fail("`notifications` must be a list of ids, found " + std::string(it->type_name()));
  std::vector<int32_t> ids;
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& entry = (*it)[i];
    std::string where = "notifications[" + std::to_string(i) + "]";
    const Json* id = &entry;
    if (entry.is_object()) {
      auto found = entry.find("id");
      if (found == entry.end()) return fail(where + " has no id");
      id = &*found;
      where += ".id";
    }
    auto parsed = parse_id(*id, where);
    if (!parsed) return std::unexpected(parsed.error());
    ids.push_back(*parsed);
  }
  return std::optional<std::vector<int32_t>>(std::move(ids));
}

std::string describe_bus_error(const GError* error, std::string_view doing) {
  if (error && error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return "no notification server is running on the session bus";
  // Appended in place: g++ 12 warns falsely (-Warray-bounds) about the same text built with "+".
  std::string text(doing);
  text += " failed: ";
  text += error ? error->message : "the notification server gave no reason";
  return text;
}

struct Shown {
  gobj_ptr<NotifyNotification> notification;
  gulong closed_handler = 0;
  std::string title;
  std::optional<std::string> body;
};

// Shared with the "closed" handlers, which hold it weakly: a server may report a notification
// closed after the plugin is gone.
struct State {
  bool initted = false;
  std::map<int32_t, Shown> shown;

  int32_t free_id() const {
    int32_t id = 1;
    for (auto it = shown.lower_bound(1); it != shown.end() && it->first == id; ++it) ++id;
    return id;
  }

  // Drops our hold on a notification. Called from inside its own "closed" emission too, so the
  // last reference is let go on the next idle turn rather than under libnotify's feet.
  void forget(std::map<int32_t, Shown>::iterator it) {
    Shown entry = std::move(it->second);
    shown.erase(it);
    if (entry.closed_handler) g_signal_handler_disconnect(entry.notification.get(), entry.closed_handler);
    post_to_main_loop([held = std::move(entry.notification)]() mutable { held = {}; }, G_PRIORITY_DEFAULT_IDLE);
  }
};

void on_closed(NotifyNotification* notification, gpointer data) noexcept {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) return;
  run_guarded("notification closed", [&] {
    for (auto it = state->shown.begin(); it != state->shown.end(); ++it)
      if (it->second.notification.get() == notification) {
        state->forget(it);
        return;
      }
  });
}

Result<void> show(const std::shared_ptr<State>& state, const Options& options) {
  if (!state->initted) return fail("notifications are unavailable: libnotify could not be initialised");
  const char* body = options.body ? options.body->c_str() : nullptr;
  const char* icon = options.icon ? options.icon->c_str() : nullptr;
  auto existing = options.id ? state->shown.find(*options.id) : state->shown.end();
  gobj_ptr<NotifyNotification> notification;
  if (existing != state->shown.end()) {
    notification = existing->second.notification;
    notify_notification_update(notification.get(), options.title.c_str(), body, icon);
  } else {
    notification = gobj_ptr<NotifyNotification>(notify_notification_new(options.title.c_str(), body, icon));
  }
  gerror_ptr error;
  if (!notify_notification_show(notification.get(), error.out()))
    return fail(describe_bus_error(error.get(), "showing the notification"));
  if (existing != state->shown.end()) {
    existing->second.title = options.title;
    existing->second.body = options.body;
    return {};
  }
  Shown entry{notification, 0, options.title, options.body};
  entry.closed_handler = g_signal_connect_data(
      notification.get(), "closed", G_CALLBACK(on_closed), new std::weak_ptr<State>(state),
      [](gpointer data, GClosure*) noexcept { delete static_cast<std::weak_ptr<State>*>(data); }, GConnectFlags{});
  state->shown.emplace(options.id ? *options.id : state->free_id(), std::move(entry));
  return {};
}

Result<void> close(const std::shared_ptr<State>& state, const std::vector<int32_t>& ids) {
  std::string failures;
  for (int32_t id : ids) {
    auto it = state->shown.find(id);
    if (it == state->shown.end()) continue;
    // Whether or not the server takes the request, this client no longer holds the notification.
    gobj_ptr<NotifyNotification> notification = it->second.notification;
    state->forget(it);
    gerror_ptr error;
    if (!notify_notification_close(notification.get(), error.out())) {
      if (!failures.empty()) failures += "; ";
      failures +=
          "notification " + std::to_string(id) + ": " + describe_bus_error(error.get(), "closing the notification");
    }
  }
  if (!failures.empty()) return fail(failures);
  return {};
}

// Whether a notification server answers, asked without blocking the main loop. Owns the call
// until the bus answers; the callbacks free it whatever happens (cancellation included).
struct ServerQuery {
  Invocation call;
  bool as_bool;
  gobj_ptr<GCancellable> cancellable;

  void answer(bool granted) {
    if (as_bool) call.resolve(granted);
    else call.resolve(granted ? "granted" : "denied");
  }
};

void on_server_info(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<ServerQuery> query(static_cast<ServerQuery*>(data));
  variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  run_guarded("notification server query", [&] { query->answer(reply != nullptr); });
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<ServerQuery> query(static_cast<ServerQuery*>(data));
  gobj_ptr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus) return run_guarded("notification server query", [&] { query->answer(false); });
  GCancellable* cancellable = query->cancellable.get();
  g_dbus_connection_call(bus.get(), kServerName, kServerPath, kServerName, "GetServerInformation", nullptr,
                         G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kServerQueryTimeoutMs, cancellable,
                         on_server_info, query.release());
}

class NotificationPlugin final : public Plugin {
 public:
  NotificationPlugin() : state_(std::make_shared<State>()), cancellable_(g_cancellable_new()) {}
  ~NotificationPlugin() override { g_cancellable_cancel(cancellable_.get()); }
  // The commands hold this plugin's address.
  NotificationPlugin(const NotificationPlugin&) = delete;
  NotificationPlugin& operator=(const NotificationPlugin&) = delete;

  std::string_view name() const override { return "notification"; }

  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json&) override {
    // Failing here would cost the whole application its start for want of notifications; the
    // commands report it instead.
    auto config = app.config();
    if (!config) return std::unexpected(config.error());
    state_->initted = notify_is_initted() || notify_init(config->get().product_name.c_str());
    return {};
  }

  const CommandTable& commands() const override { return commands_; }

  void on_exit(const AppHandle&) override {
    g_cancellable_cancel(cancellable_.get());
    // Open notifications stay on the desktop; only this process's hold on them ends.
    while (!state_->shown.empty()) state_->forget(state_->shown.begin());
  }

 private:
  CommandTable make_commands() {
    CommandTable table;
    table.emplace("is_permission_granted", [this](Invocation call) { query_server(std::move(call), true); });
    for (const char* name : {"request_permission", "permission_state", "check_permissions"})
      table.emplace(name, [this](Invocation call) { query_server(std::move(call), false); });
    for (const char* name : {"notify", "show"})
      table.emplace(name, answer_with([this](const Invocation& call) { return notify(call); }));
    table.emplace("batch", answer_with([this](const Invocation& call) { return batch(call); }));
    table.emplace("cancel", answer_with([this](const Invocation& call) { return close_listed(call, false); }));
    table.emplace("remove_active", answer_with([this](const Invocation& call) { return close_listed(call, true); }));
    table.emplace(
        "get_active", answer_with([this](const Invocation&) -> Result<Json> {
          Json active = Json::array();
          for (const auto& [id, entry] : state_->shown)
            active.push_back({{"id", id}, {"title", entry.title}, {"body", entry.body ? Json(*entry.body) : Json()}});
          return active;
        }));
    for (const char* name : {"get_pending", "list_channels"})
      table.emplace(name, answer_with([](const Invocation&) -> Result<Json> { return Json::array(); }));
    for (const char* name :
         {"create_channel", "delete_channel", "register_action_types", "register_listener", "remove_listener"})
      table.emplace(name, answer_with([](const Invocation&) -> Result<Json> { return nullptr; }));
    return table;
  }

  // What the page may be told about a call refused here: the caller's to mend, whatever the cause.
  static std::unexpected<Error> refused(const std::string& text) { return fail(text, ErrorKind::bad_argument); }

  static Result<Json> answer(const Result<void>& done) {
    if (!done) return refused(done.error().text());
    return nullptr;
  }

  std::vector<int32_t> active_ids() const {
    std::vector<int32_t> ids;
    for (const auto& [id, entry] : state_->shown) ids.push_back(id);
    return ids;
  }

  Result<Json> notify(const Invocation& call) {
    auto value = call.arg_value("options");
    if (!value) return refused(value.error().text());
    auto options = parse_options(**value, "options");
    if (!options) return refused(options.error().text());
    return answer(show(state_, *options));
  }

  Result<Json> close_listed(const Invocation& call, bool all_when_absent) {
    auto ids = id_list(call);
    if (!ids) return refused(ids.error().text());
    if (!*ids && !all_when_absent) return refused("`notifications`: the list of ids to cancel is missing");
    return answer(close(state_, *ids ? **ids : active_ids()));
  }

  Result<Json> batch(const Invocation& call) {
    auto list = call.arg_value("notifications");
    if (!list) return refused(list.error().text());
    if (!(*list)->is_array())
      return refused("`notifications` must be a list of notification options, found " +
                     std::string((*list)->type_name()));
    std::vector<Options> all;
    for (size_t i = 0; i < (*list)->size(); ++i) {
      auto options = parse_options((**list)[i], "notifications[" + std::to_string(i) + "]");
      if (!options) return refused(options.error().text());
      all.push_back(std::move(*options));
    }
    for (size_t i = 0; i < all.size(); ++i)
      if (auto shown = show(state_, all[i]); !shown)
        return refused("notifications[" + std::to_string(i) + "]: " + shown.error().text());
    return nullptr;
  }

  void query_server(Invocation call, bool as_bool) {
    auto* query = new ServerQuery{std::move(call), as_bool, cancellable_};
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_session_bus, query);
  }

  std::shared_ptr<State> state_;
  gobj_ptr<GCancellable> cancellable_;
  CommandTable commands_ = make_commands();
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::notification
