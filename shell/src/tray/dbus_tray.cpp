// The tray icon as a StatusNotifierItem with its menu exported over com.canonical.dbusmenu, for
// desktops whose panel hosts items through org.kde.StatusNotifierWatcher.
//
// Registration, in order:
//   1. Open a private connection to the session bus (each icon has its own, so that every icon
//      can export the conventional object paths below and own its own name).
//   2. Ask whether the watcher's name has an owner; without one, answer "no backend" so that the
//      caller falls back to XEmbed.
//   3. Export the item at /StatusNotifierItem and, when there is a menu, the menu at /MenuBar.
//   4. Own org.kde.StatusNotifierItem-<pid>-<n>.
//   5. Watch the watcher's name: each time it gets an owner (now, and again whenever the watcher
//      restarts or is replaced) call its RegisterStatusNotifierItem with our name. The icon counts
//      as shown from the watcher's successful reply until the name loses its owner.
//
// Clicks answer the host first and act once the reply is written out: the action may end the
// process ("Quit"), and the host must still get its reply.
#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_internal.hpp"
#include "base/gobj.hpp"
#include "tray/tray_internal.hpp"

namespace shell::detail {
namespace {

constexpr const char* watcher_bus_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_name_prefix = "org.kde.StatusNotifierItem-";

constexpr const char* introspection_xml = R"xml(<node>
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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu never changes once built, so its layout has one revision.
constexpr guint32 layout_revision = 1;

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the process: the text is ours and always parses.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  return info;
}

GDBusInterfaceInfo* interface_info(const char* name) {
  return g_dbus_node_info_lookup_interface(introspection(), name);
}

// StatusNotifierItem pixmaps are ARGB32 in network byte order: A, R, G, B for each pixel.
std::vector<uint8_t> argb_from_rgba(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> argb(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

GVariant* pixmaps(const std::vector<uint8_t>& argb, uint32_t width, uint32_t height) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(width), static_cast<gint32>(height), bytes);
  }
  return g_variant_builder_end(&builder);
}

// dbusmenu labels mark mnemonics with "_"; a literal underscore is written twice.
std::string escape_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// `names` null or empty: every property.
bool wanted(GVariant* names, const char* name) {
  if (!names) return true;
  gsize count = g_variant_n_children(names);
  if (count == 0) return true;  // an empty list asks for every property
  for (gsize i = 0; i < count; ++i) {
    const char* candidate = nullptr;
    g_variant_get_child(names, i, "&s", &candidate);
    if (g_strcmp0(candidate, name) == 0) return true;
  }
  return false;
}

struct Deferred {
  std::weak_ptr<TrayState> tray;
  std::function<void(TrayState&)> action;
};

class DbusTray final : public TrayBackend {
 public:
  DbusTray(std::weak_ptr<TrayState> tray, gobj_ptr<GDBusConnection> connection, const TrayImage& image,
           const TrayState& state)
      : tray_(std::move(tray)),
        connection_(std::move(connection)),
        cancellable_(g_cancellable_new()),
        argb_(argb_from_rgba(image.rgba)),
        width_(image.width),
        height_(image.height),
        id_(state.id),
        has_menu_(state.has_menu),
        item_is_menu_(state.has_menu && state.menu_on_left_click) {
    for (const auto& item : state.menu) items_.push_back({item.id(), item.text(), item.enabled()});
  }

  ~DbusTray() override {
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (item_registration_) g_dbus_connection_unregister_object(connection_.get(), item_registration_);
    if (menu_registration_) g_dbus_connection_unregister_object(connection_.get(), menu_registration_);
    // Closing the private connection gives up the name, which tells the watcher the item is gone.
    g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
  }

  // Steps 3 to 5.
  Result<void> start() {
    static const GDBusInterfaceVTable item_vtable{&DbusTray::item_method, &DbusTray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{&DbusTray::menu_method, &DbusTray::menu_property, nullptr, {}};
    gerror_ptr error;
    item_registration_ = g_dbus_connection_register_object(connection_.get(), item_path,
                                                           interface_info("org.kde.StatusNotifierItem"),
                                                           &item_vtable, this, nullptr, error.out());
    if (!item_registration_) return fail(std::string("cannot export the item: ") + error->message);
    if (has_menu_) {
      menu_registration_ = g_dbus_connection_register_object(connection_.get(), menu_path,
                                                             interface_info("com.canonical.dbusmenu"),
                                                             &menu_vtable, this, nullptr, error.out());
      if (!menu_registration_) return fail(std::string("cannot export the menu: ") + error->message);
    }

    static unsigned owned = 0;  // main thread
    bus_name_ = item_name_prefix + std::to_string(getpid()) + "-" + std::to_string(++owned);
    constexpr guint32 do_not_queue = 4;
    constexpr guint32 primary_owner = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error.out());
    if (!reply) return fail("cannot own " + bus_name_ + ": " + error->message);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != primary_owner) return fail("cannot own " + bus_name_ + ": the name is taken");

    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), watcher_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &DbusTray::watcher_appeared, &DbusTray::watcher_vanished, this,
                                               nullptr);
    return {};
  }

  GDBusConnection* connection() const { return connection_.get(); }

 private:
  struct Item {
    std::string id, text;
    bool enabled;
  };

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    g_dbus_connection_call(tray->connection_.get(), watcher_bus_name, watcher_path, watcher_interface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, tray->cancellable_.get(), &DbusTray::registered, self);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer self) noexcept {
    gerror_ptr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply) g_variant_unref(reply);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // Not cancelled: the backend, and the state that owns it, are still there.
    // A watcher that refuses leaves the icon unshown until the next watcher comes.
    if (error) g_debug("status notifier watcher refused the item: %s", error->message);
    static_cast<DbusTray*>(self)->set_shown(!error);
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) noexcept {
    static_cast<DbusTray*>(self)->set_shown(false);
  }

  void set_shown(bool shown) {
    if (auto tray = tray_.lock()) tray->set_shown(shown);
  }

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
    if (auto tray = deferred->tray.lock()) {
      try {
        deferred->action(*tray);
      } catch (...) {
      }
    }
  }

  void deliver_click(MouseButton button) {
    after_replies([button](TrayState& tray) {
      tray.deliver_tray_event({TrayIconEvent::Kind::click, button, MouseButtonState::up});
    });
  }

  static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    std::string_view name(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") tray->deliver_click(MouseButton::left);
    else if (name == "SecondaryActivate") tray->deliver_click(MouseButton::middle);
    else if (name == "ContextMenu") tray->deliver_click(MouseButton::right);
    // Scroll: the tray event model has no scrolling.
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) noexcept {
    auto* tray = static_cast<DbusTray*>(self);
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->id_.c_str());
    if (name == "Title") return g_variant_new_string("");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(tray->argb_, tray->width_, tray->height_);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({}, 0, 0);
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}, 0, 0), "", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray->item_is_menu_);
    if (name == "Menu") return g_variant_new_object_path(tray->has_menu_ ? menu_path : "/");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // dbusmenu ids: 0 is the root, item i of the menu is i + 1.
  const Item* item(gint32 id) const {
    if (id < 1 || static_cast<size_t>(id) > items_.size()) return nullptr;
    return &items_[static_cast<size_t>(id) - 1];
  }

  GVariant* properties(gint32 id, GVariant* names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const Item* entry = item(id)) {
      if (wanted(names, "label"))
        g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(escape_label(entry->text).c_str()));
      if (wanted(names, "enabled"))
        g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
      for (size_t i = 0; i < items_.size(); ++i)
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
  }

  bool known(gint32 id) const { return id == 0 || item(id); }

  // A click on an enabled item becomes a menu event once the reply is out.
  void event(gint32 id, const char* event_id) {
    const Item* entry = item(id);
    if (!entry || !entry->enabled || g_strcmp0(event_id, "clicked") != 0) return;
    after_replies([item_id = entry->id](TrayState& tray) { tray.deliver_menu_event(item_id); });
  }

  static void unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  }

  static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    // GDBus has checked the arguments' types against the introspection data before we get here.
    auto* tray = static_cast<DbusTray*>(self);
    std::string_view name(method);
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      if (tray->known(parent))
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", layout_revision, tray->layout(parent, depth, names)));
      else
        unknown_id(invocation, parent);
      g_variant_unref(names);
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const gint32* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i)
        if (tray->known(values[i]))
          g_variant_builder_add(&builder, "(i@a{sv})", values[i], tray->properties(values[i], names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
      g_variant_unref(ids);
      g_variant_unref(names);
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      GVariant* all = tray->known(id) ? tray->properties(id, nullptr) : nullptr;
      if (all) g_variant_ref_sink(all);
      GVariant* value = all ? g_variant_lookup_value(all, property, nullptr) : nullptr;
      if (value)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      else if (!tray->known(id))
        unknown_id(invocation, id);
      else
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, property);
      if (value) g_variant_unref(value);
      if (all) g_variant_unref(all);
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
      if (!tray->known(id)) {
        unknown_id(invocation, id);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      tray->event(id, event_id);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> accepted;
      gint32 id = 0;
      const char* event_id = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
        if (tray->known(id)) accepted.emplace_back(id, event_id);
        else g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [accepted_id, accepted_event] : accepted) tray->event(accepted_id, accepted_event.c_str());
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (tray->known(id)) g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      else unknown_id(invocation, id);
    } else if (name == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gsize count = 0;
      const gint32* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i)
        if (!tray->known(values[i])) g_variant_builder_add(&errors, "i", values[i]);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                          g_variant_builder_end(&errors)));
      g_variant_unref(ids);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer) noexcept {
    std::string_view name(property);
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  std::weak_ptr<TrayState> tray_;
  gobj_ptr<GDBusConnection> connection_;
  gobj_ptr<GCancellable> cancellable_;  // cancelled when the icon goes: pending replies then leave us alone
  std::vector<uint8_t> argb_;
  uint32_t width_, height_;
  std::string id_;
  bool has_menu_;
  bool item_is_menu_;
  std::vector<Item> items_;
  std::string bus_name_;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint watch_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_dbus_tray(const std::shared_ptr<TrayState>& tray, const TrayImage& image) {
  // Step 1.
  gerror_ptr error;
  gchar_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return fail(std::string("no session bus: ") + error->message);
  gobj_ptr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) return fail(std::string("cannot connect to the session bus: ") + error->message);

  // Step 2.
  GVariant* reply = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", watcher_bus_name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  gboolean has_watcher = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has_watcher);
    g_variant_unref(reply);
  }
  if (!has_watcher) {
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) return fail(std::string("cannot ask for a status notifier watcher: ") + error->message);
    return std::unique_ptr<TrayBackend>();
  }

  // Steps 3 to 5.
  auto backend = std::make_unique<DbusTray>(tray, std::move(connection), image, *tray);
  if (auto started = backend->start(); !started) return std::unexpected(started.error());

  // Replies queued just before the process ends (the "Quit" click) still go out.
  if (auto app = tray->app.lock()) {
    auto flushing = gobj_ptr<GDBusConnection>::ref(backend->connection());
    add_exit_hook(AppHandle(std::move(app)), [flushing] { g_dbus_connection_flush_sync(flushing.get(), nullptr, nullptr); });
  }
  return std::unique_ptr<TrayBackend>(std::move(backend));
}

}  // namespace shell::detail
