/*
 * Exports a MenuNode tree on D-Bus as a com.canonical.dbusmenu object that a host can draw and
 * drive. DbusMenuExport::create registers the object with a vtable that sends method calls to
 * method() and property reads to property(); method() resolves ids through lookup(), which keeps a
 * lazily rebuilt id-to-node index, and builds replies with layout() and properties(). The model's
 * edits reach the host through set_root, node_changed and children_changed, which mark the index
 * stale and emit LayoutUpdated or ItemsPropertiesUpdated, with revision_ counting layout changes.
 * A click runs only after the connection flushes, so its reply is sent first. Id 0 stands for the
 * root.
 */
#include "menu/menu.hpp"

#include <gdk/gdk.h>

#include <string_view>

#include "base/main_loop.hpp"

namespace shell::detail {
namespace {

// GDBus checks incoming calls against this data; every method and property it names is answered by
// method() or property().
constexpr const char* kIntrospection = R"xml(<node>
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

constexpr const char* kInterface = "com.canonical.dbusmenu";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the process: the text is ours and always parses.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The pointer is borrowed from the node info, which is never freed, so it stays valid for the
  // process.
  return g_dbus_node_info_lookup_interface(info, kInterface);
}

// dbusmenu labels mark mnemonics with "_"; a literal underscore is written twice.
std::string escape_label(const std::string& text) {
  std::string out;
  // Each underscore is doubled, so "save_as" becomes "save__as" and the host shows the underscore
  // instead of taking it as a mnemonic mark.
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
  if (count == 0) return true;
  for (gsize i = 0; i < count; ++i) {
    const char* candidate = nullptr;
    // "&s" points into names itself, so nothing is freed here.
    g_variant_get_child(names, i, "&s", &candidate);
    if (g_strcmp0(candidate, name) == 0) return true;
  }
  return false;
}

// Builds an "aas" with one combination: modifiers in a fixed order, then the key name; Control and
// Shift bits with the keysym "a" give [["Control","Shift","a"]].
GVariant* shortcut_variant(const global_shortcut::Shortcut& shortcut) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  // The X11 modifier bits, in dbusmenu's names.
  if (shortcut.modifiers & (1u << 2)) g_variant_builder_add(&keys, "s", "Control");
  if (shortcut.modifiers & (1u << 3)) g_variant_builder_add(&keys, "s", "Alt");
  if (shortcut.modifiers & (1u << 0)) g_variant_builder_add(&keys, "s", "Shift");
  if (shortcut.modifiers & (1u << 6)) g_variant_builder_add(&keys, "s", "Super");
  // A keysym with no name ends the list with an empty string.
  const char* key = gdk_keyval_name(shortcut.keysym);
  g_variant_builder_add(&keys, "s", key ? key : "");
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

// Carries a click's action through the flush's user data; flushed() takes ownership and deletes
// it.
struct Deferred {
  std::function<void()> action;
};

void flushed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Deferred> deferred(static_cast<Deferred*>(data));
  gerror_ptr error;
  g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, error.out());
  // The destructor cancels cancellable_, so a click still waiting when the export is destroyed
  // never runs.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // A failed flush (the bus went away) does not undo the click that the user made.
  run_guarded("menu click", deferred->action);
}

// Answers InvalidArgs naming the id that lookup() did not find.
void unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

// Takes its own reference on the connection; registration happens only in create(), which fills
// path_ and registration_.
DbusMenuExport::DbusMenuExport(GDBusConnection* connection, std::shared_ptr<MenuNode> root, NativeMenuClick native)
    : connection_(gobj_ptr<GDBusConnection>::ref(connection)),
      cancellable_(g_cancellable_new()),
      root_(std::move(root)),
      native_(std::move(native)) {}

// GDBus calls method() and property() with the raw pointer as user data, which stays valid because
// the destructor unregisters before the object goes.
Result<std::unique_ptr<DbusMenuExport>> DbusMenuExport::create(GDBusConnection* connection, const char* path,
                                                               std::shared_ptr<MenuNode> root, NativeMenuClick native) {
  static const GDBusInterfaceVTable kVtable{&DbusMenuExport::method, &DbusMenuExport::property, nullptr, {}};
  std::unique_ptr<DbusMenuExport> menu(new DbusMenuExport(connection, std::move(root), std::move(native)));
  // Set before registration, since every signal is emitted on path_.
  menu->path_ = path;
  gerror_ptr error;
  menu->registration_ =
      g_dbus_connection_register_object(connection, path, interface_info(), &kVtable, menu.get(), nullptr, error.out());
  // On failure menu is deleted here; its destructor only cancels, since registration_ is zero.
  if (!menu->registration_) return fail(std::string("cannot export the menu: ") + error->message);
  return menu;
}

// Cancelling drops clicks still waiting on a flush; unregistering stops GDBus from calling into
// this object after it is gone.
DbusMenuExport::~DbusMenuExport() {
  g_cancellable_cancel(cancellable_.get());
  if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

// Parent 0 tells the host to reread the whole tree; the index is rebuilt at the next lookup.
void DbusMenuExport::set_root(std::shared_ptr<MenuNode> root) {
  root_ = std::move(root);
  index_stale_ = true;
  layout_updated(0);
}

// Walks the tree depth-first without recursion, indexing each node below the root by its number;
// the root is left out because lookup() maps id 0 to it directly.
void DbusMenuExport::reindex() {
  index_.clear();
  if (root_) {
    std::vector<const MenuNode*> pending{root_.get()};
    while (!pending.empty()) {
      const MenuNode* node = pending.back();
      pending.pop_back();
      for (const auto& child : node->children()) {
        // emplace leaves an existing entry in place, so if two nodes share a number the first one
        // visited keeps it.
        index_.emplace(child->number, child.get());
        pending.push_back(child.get());
      }
    }
  }
  index_stale_ = false;
}

// Not const because it may rebuild the index; gives null for an id no node in the current tree
// carries.
const MenuNode* DbusMenuExport::lookup(gint32 id) {
  if (id == 0) return root_.get();
  if (index_stale_) reindex();
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

gint32 DbusMenuExport::number_of(const MenuNode& node) const { return &node == root_.get() ? 0 : node.number; }

void DbusMenuExport::layout_updated(gint32 parent) {
  // Bumped before the signal, so a GetLayout that follows it carries the revision the host was
  // just told.
  ++revision_;
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, parent), nullptr);
}

void DbusMenuExport::node_changed(const MenuNode& node) {
  // Ignores a node that is the root or that this tree does not hold: lookup() must give back this
  // very node.
  if (!root_ || &node == root_.get() || lookup(node.number) != &node) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", node.number, properties(&node, nullptr));
  // What the node no longer has.
  GVariantBuilder gone;
  g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
  // Properties the node has lost are listed as removed, so the host clears a shortcut or icon it
  // showed before.
  if (!node.accelerator) g_variant_builder_add(&gone, "s", "shortcut");
  if (!node.icon) g_variant_builder_add(&gone, "s", "icon-data");
  GVariantBuilder removed;
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  g_variant_builder_add(&removed, "(i@as)", node.number, g_variant_builder_end(&gone));
  g_dbus_connection_emit_signal(
      connection_.get(), nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
      g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated), g_variant_builder_end(&removed)), nullptr);
}

void DbusMenuExport::children_changed(const MenuNode& node) {
  if (!root_) return;
  // The tree changes only through the children of its own nodes, so the index from before the
  // change tells whether this one is ours.
  if (&node != root_.get() && lookup(node.number) != &node) return;
  // The next lookup reindexes, picking up added children and forgetting removed ones.
  index_stale_ = true;
  layout_updated(number_of(node));
}

// Gives a floating a{sv}, filtered by names; a checked, disabled check item gives label, enabled
// false, toggle-type "checkmark" and toggle-state 1.
GVariant* DbusMenuExport::properties(const MenuNode* node, GVariant* names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    // A null value, such as a missing icon PNG, adds nothing.
    if (!value) return;
    if (wanted(names, name)) g_variant_builder_add(&builder, "{sv}", name, value);
    else sink_variant(value);  // floating and unwanted: dropped here; a borrowed one keeps its owner's reference
  };
  // A null node stands for a missing root, so it and the root both show only as a submenu holder.
  if (!node || node == root_.get()) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  if (node->is_separator()) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&builder);
  }
  add("label", g_variant_new_string(escape_label(node->label()).c_str()));
  add("enabled", g_variant_new_boolean(node->enabled));
  if (node->has_children()) add("children-display", g_variant_new_string("submenu"));
  if (node->kind == MenuKind::check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(node->checked ? 1 : 0));
  }
  if (node->accelerator) add("shortcut", shortcut_variant(*node->accelerator));
  // The image's small PNG, made once and shared by every export that shows it.
  if (node->kind == MenuKind::icon && node->icon && node->icon->pixels)
    add("icon-data", node->icon->pixels->menu_png());
  return g_variant_builder_end(&builder);
}

// Recurses once for each level: the model keeps a menu within kMaxMenuDepth.
GVariant* DbusMenuExport::layout(const MenuNode* node, gint32 depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (node && depth != 0)
    for (const auto& child : node->children())
      g_variant_builder_add(&children, "v", layout(child.get(), depth - 1, names));
  gint32 id = node ? number_of(*node) : 0;
  return g_variant_new("(i@a{sv}@av)", id, properties(node, names), g_variant_builder_end(&children));
}

// A click on an enabled item acts once the reply is out; a check item turns over first, so the
// page's handler and the host both see the new state.
void DbusMenuExport::event(gint32 id, const char* event_id) {
  const MenuNode* entry = lookup(id);
  // Only "clicked" on an enabled item other than the root acts; other events are accepted and
  // ignored.
  if (!entry || id == 0 || !entry->enabled || g_strcmp0(event_id, "clicked") != 0) return;
  // Submenus and separators do nothing when clicked.
  if (entry->has_children() || entry->is_separator()) return;
  // Find the owning pointer, so the deferred click holds the node even if the menu drops it.
  std::shared_ptr<MenuNode> held;
  std::vector<const MenuNode*> pending{root_.get()};
  while (!held && !pending.empty()) {
    const MenuNode* parent = pending.back();
    pending.pop_back();
    for (const auto& child : parent->children()) {
      if (child.get() == entry) {
        held = child;
        break;
      }
      pending.push_back(child.get());
    }
  }
  // A node the tree no longer holds is not clicked.
  if (!held) return;
  // The check turns over now, so the change is signalled before the page's handler runs.
  if (held->kind == MenuKind::check) set_checked(*held, !held->checked);
  // The lambda holds the node and a copy of native_, so the click still works if the menu changes
  // first.
  g_dbus_connection_flush(connection_.get(), cancellable_.get(), &flushed,
                          new Deferred{[held, native = native_] { activate_menu_node(*held, nullptr, native); }});
}

void DbusMenuExport::method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept {
  // GDBus has checked the arguments' types against the introspection data before we get here.
  // A method that throws leaves its caller to time out; the export itself stays.
  run_guarded("dbusmenu method", [&] {
    auto* menu = static_cast<DbusMenuExport*>(self);
    std::string_view name(method);
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      // "@as" yields a reference owned here, released by held_names.
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      variant_ptr held_names(names);
      const MenuNode* node = menu->lookup(parent);
      // Parent 0 is answered even with no root, as an empty root.
      if (node || parent == 0)
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", menu->revision_, menu->layout(node, depth, names)));
      else unknown_id(invocation, parent);
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      variant_ptr held_ids(ids), held_names(names);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      // The array is borrowed from ids, which held_ids keeps alive through the loop.
      const gint32* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i)
        if (const MenuNode* node = menu->lookup(values[i]); node || values[i] == 0)
          g_variant_builder_add(&builder, "(i@a{sv})", values[i], menu->properties(node, names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      const MenuNode* node = menu->lookup(id);
      if (!node && id != 0) {
        unknown_id(invocation, id);
        return;
      }
      // Takes ownership of the floating result so it is freed when all goes.
      variant_ptr all = sink_variant(menu->properties(node, nullptr));
      if (variant_ptr value{g_variant_lookup_value(all.get(), property, nullptr)})
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
      else
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, property);
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      // The event data and timestamp are skipped.
      g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
      if (!menu->lookup(id) && id != 0) {
        unknown_id(invocation, id);
        return;
      }
      // Queued before event() starts its flush, so the flush sends this reply before the click
      // acts.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      menu->event(id, event_id);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      c_ptr<GVariantIter, g_variant_iter_free> held_events(events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> accepted;
      gint32 id = 0;
      const char* event_id = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
        // event_id is copied because g_variant_iter_loop reuses its storage on the next round;
        // events run only after the reply is sent.
        if (menu->lookup(id) || id == 0) accepted.emplace_back(id, event_id);
        else g_variant_builder_add(&errors, "i", id);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [accepted_id, accepted_event] : accepted) menu->event(accepted_id, accepted_event.c_str());
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      // FALSE: the host needs no refetch, since changes are already sent as signals.
      if (menu->lookup(id) || id == 0) g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      else unknown_id(invocation, id);
    } else if (name == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      variant_ptr held_ids(ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gsize count = 0;
      const gint32* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i)
        if (!menu->lookup(values[i]) && values[i] != 0) g_variant_builder_add(&errors, "i", values[i]);
      // No item asks for an update; only the ids that lookup() did not find are listed.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  });
}

GVariant* DbusMenuExport::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer) noexcept {
  std::string_view name(property);
  // Fixed answers: protocol version 3, left-to-right text, normal status and no extra icon theme
  // paths.
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // Any other property name fails with UnknownProperty and a null value.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace shell::detail
