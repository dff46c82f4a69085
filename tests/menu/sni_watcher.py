#!/usr/bin/python3
"""A StatusNotifierWatcher and host for the page-made tray and menu tests.

Owns org.kde.StatusNotifierWatcher on the session bus and appends one JSON line per happening to
the file named by its only argument:

  {"event": "ready"}
  {"event": "registered", "service": s}                 an item registered
  {"event": "gone", "service": s}                       a registered item left the bus
  {"event": "signal", "service": s, "name": n, "args": [...]}   dbusmenu and item signals

and offers the tests, on /Host, interface org.test.Host:

  Dump(s service, s path)   writes {"props": the item's properties, "layout": its menu layout}
                            as JSON to path
  Click(s service, s label) sends "clicked" to the menu item with that label; answers its id
  Activate(s service)       activates the item as a left click at (7, 9) would

Runs until killed.
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.test.Host">
    <method name="Dump"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Click"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="i" direction="out"/></method>
    <method name="Activate"><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

out = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
owners = {}  # service -> unique name of its connection


def log(entry):
    with open(out, "a") as f:
        f.write(json.dumps(entry) + "\n")


def call(service, path, interface, method, args, reply_type=None):
    return bus.call_sync(service, path, interface, method, args,
                         GLib.VariantType.new(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def menu_path(service):
    return call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]


def layout(service):
    return call(service, menu_path(service), "com.canonical.dbusmenu", "GetLayout",
                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()


def find(node, label):
    if node[1].get("label") == label:
        return node[0]
    for child in node[2]:
        found = find(child, label)
        if found is not None:
            return found
    return None


def on_call(connection, sender, path, interface, method, params, invocation):
    try:
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            name = sender if service.startswith("/") else service
            owners[name] = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)").unpack()[0]
            invocation.return_value(None)
            log({"event": "registered", "service": name})
        elif method == "Dump":
            service, target = params.unpack()
            props = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
            revision, tree = layout(service)
            with open(target, "w") as f:
                json.dump({"props": props, "revision": revision, "layout": tree}, f)
            invocation.return_value(None)
        elif method == "Click":
            service, label = params.unpack()
            item = find(layout(service)[1], label)
            if item is None:
                raise Exception("no menu item labelled " + label)
            call(service, menu_path(service), "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)))
            invocation.return_value(GLib.Variant("(i)", (item,)))
        elif method == "Activate":
            (service,) = params.unpack()
            call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                 GLib.Variant("(ii)", (7, 9)))
            invocation.return_value(None)
        else:
            invocation.return_value(None)
    except Exception as error:  # the test sees the error text in gdbus's output
        invocation.return_dbus_error("org.test.Error", str(error))


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(owners))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_owner_changed(connection, sender, path, interface, signal, params):
    name, old, new = params.unpack()
    if name in owners and not new:
        del owners[name]
        log({"event": "gone", "service": name})


def on_signal(connection, sender, path, interface, signal, params):
    for service, owner in owners.items():
        if owner == sender:
            log({"event": "signal", "service": service, "name": signal, "args": params.unpack()})


bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                     None, Gio.DBusSignalFlags.NONE, on_owner_changed)
for interface in ("com.canonical.dbusmenu", "org.kde.StatusNotifierItem"):
    bus.signal_subscribe(None, interface, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)

node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
bus.register_object("/Host", node.interfaces[1], on_call, on_get, None)


def on_name(connection, name):
    log({"event": "ready"})


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.MainLoop().run()
