// The notification plugin: desktop notifications from the org.freedesktop.Notifications server on
// the session bus, called over GDBus.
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
//   batch {notifications}        a list of options, all checked before any is shown, then shown
//                                in order until one fails; null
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
// Main thread only. Every call to the server is asynchronous and bounded (kServerTimeoutMs): a
// server that hangs must not hang the window, the tray and every other page call with it, so
// the page's promise waits for the server instead, and is rejected when it does not answer in
// time. A notification counts as shown (get_active, replacement by id) once the server has
// answered with its own id, and until the server reports it closed. GIO's GNotification is not
// used: it gives neither the server's id, which replacement and get_active need, nor an error
// for the page's promise.
#include <gio/gio.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/gobj.hpp"
#include "base/main_loop.hpp"
#include "shell/plugins.hpp"

namespace shell::notification {

namespace {

using detail::post_to_main_loop;
using detail::run_guarded;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// How long any call waits for the server. A server that needs longer would not show a
// notification in time either, and the page's promise should not hang on it.
constexpr int kServerTimeoutMs = 5000;

using Json = nlohmann::json;

struct Options {
  std::optional<int32_t> id;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;  // as handed to the server: an icon name or a file:// URI
};

Result<int32_t> parse_id(const Json& value, const std::string& where) {
  if (!value.is_number_integer())
    return fail(where + " must be an integer notification id, found " + std::string(value.type_name()),
                ErrorKind::bad_argument);
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  bool in_range = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t(kMax)
                                             : value.get<int64_t>() >= kMin && value.get<int64_t>() <= kMax;
  if (!in_range)
    return fail(where + " is out of the range of notification ids (32-bit integers)", ErrorKind::bad_argument);
  return static_cast<int32_t>(value.get<int64_t>());
}

Result<std::optional<std::string>> optional_text(const Json& options, const char* key, const std::string& where) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(where + "." + key + " must be a string, found " + std::string(it->type_name()),
                ErrorKind::bad_argument);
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
    if (!uri) return fail(where + ".icon is not a usable file path: " + error->message, ErrorKind::bad_argument);
    return std::string(uri.get());
  }
  if (icon.find('/') != std::string::npos)
    return fail(where + ".icon must be a theme icon name, an absolute file path or a file:// URI",
                ErrorKind::bad_argument);
  return icon;
}

Result<Options> parse_options(const Json& value, const std::string& where) {
  if (!value.is_object())
    return fail(where + " must be an object, found " + std::string(value.type_name()), ErrorKind::bad_argument);
  Options options;
  auto title = value.find("title");
  if (title == value.end() || !title->is_string())
    return fail(
        where + ".title must be a string" +
            (title == value.end() ? std::string(" and is missing") : ", found " + std::string(title->type_name())),
        ErrorKind::bad_argument);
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
  if (call.has_raw_body())
    return fail("`notifications` must be named arguments, not a raw byte body", ErrorKind::bad_argument);
  auto it = call.args().find("notifications");
  if (it == call.args().end() || it->is_null()) return std::optional<std::vector<int32_t>>();
  if (!it->is_array())
    return fail("`notifications` must be a list of ids, found " + std::string(it->type_name()),
                ErrorKind::bad_argument);
  std::vector<int32_t> ids;
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& entry = (*it)[i];
    std::string where = "notifications[" + std::to_string(i) + "]";
    const Json* id = &entry;
    if (entry.is_object()) {
      auto found = entry.find("id");
      if (found == entry.end()) return fail(where + " has no id", ErrorKind::bad_argument);
      id = &*found;
      where += ".id";
    }
    auto parsed = parse_id(*id, where);
    if (!parsed) return std::unexpected(parsed.error());
    ids.push_back(*parsed);
  }
  return std::optional<std::vector<int32_t>>(std::move(ids));
}

// Why a call to the server brought no answer, in words for the page, with the kind of failure.
Error server_error(const GError* error, std::string_view doing) {
  if (error && error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return Error("no notification server is running on the session bus", ErrorKind::unsupported);
  // Appended in place: g++ 12 warns falsely (-Warray-bounds) about the same text built with "+".
  std::string text(doing);
  text += " failed: ";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    text += "the notification server did not answer within ";
    text += std::to_string(kServerTimeoutMs / 1000);
    text += " seconds";
  } else {
    text += error ? error->message : "the notification server gave no reason";
  }
  return Error(std::move(text), ErrorKind::io);
}

struct Shown {
  uint32_t server_id = 0;  // the server's own id, which the page never sees
  std::string title;
  std::optional<std::string> body;
};

// The plugin's notifications. Calls to the server hold it weakly: the server may answer, or
// report a notification closed, after the plugin is gone.
struct State : std::enable_shared_from_this<State> {
  std::string app_name;
  gobj_ptr<GCancellable> cancellable{g_cancellable_new()};  // cancelled when the plugin ends
  gobj_ptr<GDBusConnection> bus;                            // once a call has reached the bus
  guint closed_subscription = 0;
  std::map<int32_t, Shown> shown;   // by the page's id
  std::multiset<int32_t> reserved;  // the page's ids of shows still waiting for the server

  ~State() { stop(); }

  int32_t free_id() const {
    int32_t id = 1;
    while (shown.contains(id) || reserved.contains(id)) ++id;
    return id;
  }

  void use_bus(gobj_ptr<GDBusConnection> connection);

  void stop() {
    g_cancellable_cancel(cancellable.get());
    if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), closed_subscription);
    closed_subscription = 0;
  }
};

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) noexcept {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state || g_cancellable_is_cancelled(state->cancellable.get()) ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
    return;
  guint32 server_id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &server_id, &reason);
  std::erase_if(state->shown, [&](const auto& entry) { return entry.second.server_id == server_id; });
}

void State::use_bus(gobj_ptr<GDBusConnection> connection) {
  if (bus) return;
  bus = std::move(connection);
  closed_subscription = g_dbus_connection_signal_subscribe(
      bus.get(), kServerName, kServerName, "NotificationClosed", kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_closed, new std::weak_ptr<State>(weak_from_this()),
      [](gpointer data) noexcept { delete static_cast<std::weak_ptr<State>*>(data); });
}

// What a call to the server does with its outcome: the reply, or why there is none. It gets the
// plugin's state, or null when the plugin has ended meanwhile, and must then touch nothing of it.
using OnReply = std::move_only_function<void(State*, Result<variant_ptr>)>;

// One call to the server, from the moment it is made until its outcome has been handed on.
struct ServerCall {
  std::weak_ptr<State> state;
  gobj_ptr<GCancellable> cancellable;
  const char* method;
  variant_ptr parameters;
  const GVariantType* reply_type;
  std::string doing;  // what the call is for, in the error's words
  OnReply on_reply;

  void finish(Result<variant_ptr> reply) {
    // Cancellation first: once the plugin has ended, its state is no longer ours to touch.
    std::shared_ptr<State> live;
    if (!g_cancellable_is_cancelled(cancellable.get())) live = state.lock();
    if (!live) reply = fail(doing + " was abandoned: the application is shutting down", ErrorKind::refused);
    on_reply(live.get(), std::move(reply));
  }
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<ServerCall> call(static_cast<ServerCall*>(data));
  gerror_ptr error;
  variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  run_guarded("notification server reply", [&] {
    if (!reply) return call->finish(std::unexpected(server_error(error.get(), call->doing)));
    call->finish(std::move(reply));
  });
}

void send_call(GDBusConnection* bus, std::unique_ptr<ServerCall> call) {
  // on_reply takes the call back.
  ServerCall* pending = call.release();
  g_dbus_connection_call(bus, kServerName, kServerPath, kServerName, pending->method, pending->parameters.get(),
                         pending->reply_type, G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs, pending->cancellable.get(),
                         on_reply, pending);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<ServerCall> call(static_cast<ServerCall*>(data));
  gerror_ptr error;
  gobj_ptr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
  run_guarded("notification server call", [&] {
    std::shared_ptr<State> state;
    if (!g_cancellable_is_cancelled(call->cancellable.get())) state = call->state.lock();
    if (!bus || !state) {
      std::string why = "no session bus to reach a notification server on: ";
      why += error ? error->message : "the bus is gone";
      return call->finish(fail(std::move(why), ErrorKind::unsupported));
    }
    state->use_bus(std::move(bus));
    send_call(state->bus.get(), std::move(call));
  });
}

// Calls `method` of the server, never waiting for it here: `on_reply` runs later, from the main
// loop, within the timeout. Takes `parameters` over when it is floating.
void call_server(State& state, const char* method, GVariant* parameters, const GVariantType* reply_type,
                 std::string doing, OnReply on_reply) {
  auto call = std::make_unique<ServerCall>(ServerCall{state.weak_from_this(), state.cancellable, method,
                                                      sink_variant(parameters), reply_type, std::move(doing),
                                                      std::move(on_reply)});
  if (state.bus) return send_call(state.bus.get(), std::move(call));
  GCancellable* cancellable = call->cancellable.get();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_session_bus, call.release());
}

using OnShown = std::move_only_function<void(State*, Result<void>)>;

// Shows one notification, or replaces the one the page's id names while it is open.
void show(State& state, const Options& options, OnShown on_shown) {
  int32_t id = options.id ? *options.id : state.free_id();
  auto existing = state.shown.find(id);
  uint32_t replaces = existing != state.shown.end() ? existing->second.server_id : 0;
  // Held until the server answers, so that a second show without an id does not pick it too.
  state.reserved.insert(id);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Lets the desktop tell which application (and window) the notification comes from.
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", state.app_name.c_str(), replaces, options.icon ? options.icon->c_str() : "",
                    options.title.c_str(), options.body ? options.body->c_str() : "", nullptr, &hints, -1);
  call_server(state, "Notify", parameters, G_VARIANT_TYPE("(u)"), "showing the notification",
              [id, title = options.title, body = options.body, on_shown = std::move(on_shown)](
                  State* state, Result<variant_ptr> reply) mutable {
                if (state) {
                  if (auto held = state->reserved.find(id); held != state->reserved.end()) state->reserved.erase(held);
                  if (reply) {
                    guint32 server_id = 0;
                    g_variant_get(reply->get(), "(u)", &server_id);
                    state->shown[id] = Shown{server_id, std::move(title), std::move(body)};
                  }
                }
                if (!reply) return on_shown(state, std::unexpected(reply.error()));
                on_shown(state, {});
              });
}

// The notifications of a batch, one after the other, stopping at the first the server refuses.
struct Batch {
  Invocation call;
  std::vector<Options> all;
  size_t next = 0;
};

void show_next(State& state, std::shared_ptr<Batch> batch) {
  if (batch->next == batch->all.size()) return batch->call.resolve(nullptr);
  size_t index = batch->next++;
  Options options = batch->all[index];
  show(state, options, [batch = std::move(batch), index](State* state, Result<void> shown) mutable {
    if (!shown) {
      Error error = shown.error();
      error.message = "notifications[" + std::to_string(index) + "]: " + error.message;
      return batch->call.reject(error);
    }
    show_next(*state, std::move(batch));
  });
}

// Closes those of `ids` that are open, all at once; the call is answered when the server has
// answered every one, or given up on it.
void close_shown(State& state, const std::vector<int32_t>& ids, Invocation call) {
  struct Closing {
    Invocation call;
    std::vector<std::optional<Error>> failures;
    size_t waiting = 0;

    void one_done() {
      if (--waiting) return;
      std::optional<Error> all;
      for (auto& failure : failures) {
        if (!failure) continue;
        if (!all) all = std::move(*failure);
        else all->message += "; " + failure->message;
      }
      if (all) call.reject(*all);
      else call.resolve(nullptr);
    }
  };
  std::vector<std::pair<int32_t, uint32_t>> targets;
  for (int32_t id : ids) {
    auto it = state.shown.find(id);
    if (it == state.shown.end()) continue;
    targets.emplace_back(id, it->second.server_id);
    // Whether or not the server takes the request, this client no longer holds the notification.
    state.shown.erase(it);
  }
  if (targets.empty()) return call.resolve(nullptr);
  auto closing = std::make_shared<Closing>(Closing{std::move(call), {}, targets.size()});
  closing->failures.resize(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    auto [id, server_id] = targets[i];
    call_server(state, "CloseNotification", g_variant_new("(u)", server_id), G_VARIANT_TYPE_UNIT,
                "closing the notification", [closing, i, id](State*, Result<variant_ptr> reply) {
                  if (!reply) {
                    closing->failures[i] = reply.error();
                    closing->failures[i]->message = "notification " + std::to_string(id) + ": " + reply.error().message;
                  }
                  closing->one_done();
                });
  }
}

class NotificationPlugin final : public Plugin {
 public:
  NotificationPlugin() : state_(std::make_shared<State>()) {}
  ~NotificationPlugin() override { state_->stop(); }
  // The commands hold this plugin's address.
  NotificationPlugin(const NotificationPlugin&) = delete;
  NotificationPlugin& operator=(const NotificationPlugin&) = delete;

  std::string_view name() const override { return "notification"; }

  Result<void> initialize(const AppHandle& app, const nlohmann::ordered_json&) override {
    // Nothing here asks the server: a missing or hung one must cost neither the start nor any
    // time; the commands report it.
    auto config = app.config();
    if (!config) return std::unexpected(config.error());
    state_->app_name = config->get().product_name;
    return {};
  }

  const CommandTable& commands() const override { return commands_; }

  void on_exit(const AppHandle&) override {
    state_->stop();
    // Open notifications stay on the desktop; only this process's hold on them ends.
    state_->shown.clear();
  }

 private:
  CommandTable make_commands() {
    CommandTable table;
    table.emplace("is_permission_granted", [this](Invocation call) { query_server(std::move(call), true); });
    for (const char* name : {"request_permission", "permission_state", "check_permissions"})
      table.emplace(name, [this](Invocation call) { query_server(std::move(call), false); });
    for (const char* name : {"notify", "show"})
      table.emplace(name, [this](Invocation call) { notify(std::move(call)); });
    table.emplace("batch", [this](Invocation call) { batch(std::move(call)); });
    table.emplace("cancel", [this](Invocation call) { close_listed(std::move(call), false); });
    table.emplace("remove_active", [this](Invocation call) { close_listed(std::move(call), true); });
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

  void notify(Invocation call) {
    auto value = call.arg_value("options");
    if (!value) return call.reject(value.error());
    auto options = parse_options(**value, "options");
    if (!options) return call.reject(options.error());
    show(*state_, *options, [call = std::move(call)](State*, Result<void> shown) mutable {
      if (!shown) return call.reject(shown.error());
      call.resolve(nullptr);
    });
  }

  void close_listed(Invocation call, bool all_when_absent) {
    auto ids = id_list(call);
    if (!ids) return call.reject(ids.error());
    if (!*ids && !all_when_absent)
      return call.reject(Error("`notifications`: the list of ids to cancel is missing", ErrorKind::bad_argument));
    std::vector<int32_t> listed;
    if (*ids) listed = std::move(**ids);
    else
      for (const auto& [id, entry] : state_->shown) listed.push_back(id);
    close_shown(*state_, listed, std::move(call));
  }

  void batch(Invocation call) {
    auto list = call.arg_value("notifications");
    if (!list) return call.reject(list.error());
    if (!(*list)->is_array())
      return call.reject(
          Error("`notifications` must be a list of notification options, found " + std::string((*list)->type_name()),
                ErrorKind::bad_argument));
    // All checked before any is shown.
    std::vector<Options> all;
    for (size_t i = 0; i < (*list)->size(); ++i) {
      auto options = parse_options((**list)[i], "notifications[" + std::to_string(i) + "]");
      if (!options) return call.reject(options.error());
      all.push_back(std::move(*options));
    }
    show_next(*state_, std::make_shared<Batch>(Batch{std::move(call), std::move(all)}));
  }

  // Permission is whether a server answers, and says who it is, in time.
  void query_server(Invocation call, bool as_bool) {
    call_server(*state_, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
                "asking for the notification server",
                [call = std::move(call), as_bool](State*, Result<variant_ptr> reply) mutable {
                  bool granted = reply.has_value();
                  if (as_bool) call.resolve(granted);
                  else call.resolve(granted ? "granted" : "denied");
                });
  }

  std::shared_ptr<State> state_;
  CommandTable commands_ = make_commands();
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::notification
