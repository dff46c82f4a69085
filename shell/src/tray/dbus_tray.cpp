// The tray icon as a StatusNotifierItem with its menu exported over com.canonical.dbusmenu, for
// desktops whose panel hosts items through org.kde.StatusNotifierWatcher.
//
// Registration, in order:
//   1. Open a private connection to the session bus (each icon has its own, so that every icon
//      can export the conventional object paths below and own its own name).
//   2. Export the item at /StatusNotifierItem and its menu (the dbusmenu view of the menu model,
//      empty until the icon gets one) at /MenuBar.
//   3. Own org.kde.StatusNotifierItem-<pid>-<n>.
//   4. Watch the watcher's name: each time it gets an owner (now, later when a panel starts after
//      us, and again whenever the watcher restarts or is replaced) call its
//      RegisterStatusNotifierItem with our name. The icon counts as shown from the watcher's
//      successful reply until the name loses its owner.
//
// The item is exported and its name owned whether or not a watcher is there: while none is (at
// the start, or once the watcher's name has lost its owner) the front shows an XEmbed icon in its
// place, and drops it when a watcher accepts the registration.
//
// Clicks answer the host first and act once the reply is written out: the action may end the
// process ("Quit"), and the host must still get its reply. Changes to the icon (image, tooltip,
// title, visibility) are announced with the item's New* signals.
#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/gobj.hpp"
#include "base/main_loop.hpp"
#include "menu/menu.hpp"
#include "tray/tray.hpp"

namespace shell::detail {
namespace {

constexpr const char* kWatcherBusName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemNamePrefix = "org.kde.StatusNotifierItem-";

constexpr const char* kIntrospectionXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the process: the text is ours and always parses.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospectionXml, nullptr);
  return info;
}

GDBusInterfaceInfo* interface_info(const char* name) {
  return g_dbus_node_info_lookup_interface(introspection(), name);
}

// No pixmaps: the properties the item does not use, and an icon without an image.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The image's pixmaps at the few small sizes hosts show, made once and shared by every item that
// shows it (a host is never sent the image at its full size, which may pass the bus's limits).
GVariant* icon_pixmaps(const TrayImage& image) {
  GVariant* shared = image.pixels ? image.pixels->tray_pixmaps() : nullptr;
  // The property getter owns what it returns.
  return shared ? g_variant_ref(shared) : no_pixmaps();
}

struct Deferred {
  std::weak_ptr<TrayState> tray;
  std::function<void(TrayState&)> action;
};

class DbusTray final : public TrayBackend {
 public:
  DbusTray(const std::shared_ptr<TrayState>& tray, gobj_ptr<GDBusConnection> connection)
      : tray_(tray), state_(*tray), connection_(std::move(connection)), cancellable_(g_cancellable_new()) {}

  ~DbusTray() override {
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (item_registration_) g_dbus_connection_unregister_object(connection_.get(), item_registration_);
    menu_.reset();
    // Closing the private connection gives up the name, which tells the watcher the item is gone.
    g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
  }

  // Steps 2 to 4.
  Result<void> start() {
    static const GDBusInterfaceVTable kItemVtable{&DbusTray::item_method, &DbusTray::item_property, nullptr, {}};
    gerror_ptr error;
    item_registration_ =
        g_dbus_connection_register_object(connection_.get(), kItemPath, interface_info("org.kde.StatusNotifierItem"),
                                          &kItemVtable, this, nullptr, error.out());
    if (!item_registration_) return fail(std::string("cannot export the item: ") + error->message);
    auto menu =
        DbusMenuExport::create(connection_.get(), kMenuPath, state_.menu, [tray = tray_](const std::string& id) {
          if (auto state = tray.lock()) state->deliver_menu_event(id);
        });
    if (!menu) return std::unexpected(menu.error());
    menu_ = std::move(*menu);

    static unsigned owned = 0;  // main thread
    bus_name_ = kItemNamePrefix + std::to_string(getpid()) + "-" + std::to_string(++owned);
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    variant_ptr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error.out()));
    if (!reply) return fail("cannot own " + bus_name_ + ": " + error->message);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    if (result != kPrimaryOwner) return fail("cannot own " + bus_name_ + ": the name is taken");

    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &DbusTray::watcher_appeared, &DbusTray::watcher_vanished, this, nullptr);
    return {};
  }

  GDBusConnection* connection() const { return connection_.get(); }

  void update(TrayChange change) override {
    switch (change) {
      case TrayChange::icon: return emit("NewIcon", nullptr);
      case TrayChange::menu: return menu_->set_root(state_.menu);
      case TrayChange::tooltip: return emit("NewToolTip", nullptr);
      case TrayChange::title: return emit("NewTitle", nullptr);
      case TrayChange::visible: return emit("NewStatus", g_variant_new("(s)", status()));
      case TrayChange::menu_on_left_click: return;  // ItemIsMenu has no signal; hosts read it when they show
    }
  }

  bool hosted() const override { return registered_; }

 private:
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    g_dbus_connection_call(tray->connection_.get(), kWatcherBusName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, tray->cancellable_.get(), &DbusTray::registered, self);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer self) noexcept {
    gerror_ptr error;
    variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // Not cancelled: the backend, and the state that owns it, are still there.
    auto* tray = static_cast<DbusTray*>(self);
    auto state = tray->tray_.lock();
    if (!state) return;
    tray->registered_ = !error;
    // A watcher that refuses leaves the item unshown until the next watcher comes, and leaves an
    // XEmbed stand-in that is already there in place.
    if (error) {
      g_debug("status notifier watcher refused the item: %s", error->message);
      state->hosting_changed();
    } else {
      state->item_host_found();
    }
  }

  // Also the watch's first answer when no watcher is on the bus yet.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    tray->registered_ = false;
    if (auto state = tray->tray_.lock()) state->item_host_lost();
  }

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", signal,
                                  parameters, nullptr);
  }

  const char* status() const { return state_.visible ? "Active" : "Passive"; }

  // Runs `action` once every reply sent so far has been written to the bus.
  void after_replies(std::function<void(TrayState&)> action) {
    g_dbus_connection_flush(connection_.get(), cancellable_.get(), &DbusTray::flushed,
                            new Deferred{tray_, std::move(action)});
  }

  static void flushed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Deferred> deferred(static_cast<Deferred*>(data));
    gerror_ptr error;
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A failed flush (the bus went away) does not undo the click that the user made.
    if (auto tray = deferred->tray.lock()) run_guarded("tray click", [&] { deferred->action(*tray); });
  }

  // The host's x and y are where it wants a menu shown: the pointer's place on the screen.
  void deliver_click(MouseButton button, gint32 x, gint32 y) {
    after_replies([button, x, y](TrayState& tray) {
      TrayIconEvent event;
      event.button = button;
      event.position = TrayIconEvent::Point{x, y};
      tray.deliver_tray_event(event);
    });
  }

  static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    std::string_view name(method);
    gint32 x = 0, y = 0;
    if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") tray->deliver_click(MouseButton::left, x, y);
    else if (name == "SecondaryActivate") tray->deliver_click(MouseButton::middle, x, y);
    else if (name == "ContextMenu") tray->deliver_click(MouseButton::right, x, y);
    // Scroll: the tray event model has no scrolling.
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    const TrayState& state = tray->state_;
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(state.id.c_str());
    if (name == "Title") return g_variant_new_string(state.title.c_str());
    if (name == "Status") return g_variant_new_string(tray->status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return icon_pixmaps(state.image);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), state.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(state.menu && state.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  std::weak_ptr<TrayState> tray_;
  const TrayState& state_;  // owns this backend
  gobj_ptr<GDBusConnection> connection_;
  gobj_ptr<GCancellable> cancellable_;  // cancelled when the icon goes: pending replies then leave us alone
  std::unique_ptr<DbusMenuExport> menu_;
  std::string bus_name_;
  guint item_registration_ = 0;
  guint watch_id_ = 0;
  bool registered_ = false;  // by the watcher that owns its name now
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_dbus_tray(const std::shared_ptr<TrayState>& tray) {
  // Step 1.
  gerror_ptr error;
  gchar_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return fail(std::string("no session bus: ") + error->message);
  gobj_ptr<GDBusConnection> connection(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, error.out()));
  if (!connection) return fail(std::string("cannot connect to the session bus: ") + error->message);

  // Steps 2 to 4.
  auto backend = std::make_unique<DbusTray>(tray, std::move(connection));
  if (auto started = backend->start(); !started) return std::unexpected(started.error());

  // Replies queued just before the process ends (the "Quit" click) still go out. The
  // application keeps its own icons to the end; the page's come and go and need no hook.
  if (auto app = tray->app.lock(); app && !tray->standalone) {
    auto flushing = gobj_ptr<GDBusConnection>::ref(backend->connection());
    add_exit_hook(AppHandle(std::move(app)),
                  [flushing] { g_dbus_connection_flush_sync(flushing.get(), nullptr, nullptr); });
  }
  return std::unique_ptr<TrayBackend>(std::move(backend));
}

}  // namespace shell::detail
