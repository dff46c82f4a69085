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
import os
import sys

from gi.repository import Gio, GLib

# The watcher itself is the tray tests' own, shared with their panel.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tray"))
from sni_watcher_bus import Watcher  # noqa: E402

HOST_XML = """
<node>
  <interface name="org.test.Host">
    <method name="Dump"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Click"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="i" direction="out"/></method>
    <method name="Activate"><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

out = sys.argv[1]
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


def on_register(name, path, sender):
    owners[name] = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)").unpack()[0]
    log({"event": "registered", "service": name})


watcher = Watcher(on_register)
bus = watcher.bus


def on_host_call(connection, sender, path, interface, method, params, invocation):
    try:
        if method == "Dump":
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


def on_owner_changed(connection, sender, path, interface, signal, params):
    name, old, new = params.unpack()
    if name in owners and not new:
        del owners[name]
        watcher.forget(name)
        log({"event": "gone", "service": name})


def on_signal(connection, sender, path, interface, signal, params):
    for service, owner in owners.items():
        if owner == sender:
            log({"event": "signal", "service": service, "name": signal, "args": params.unpack()})


bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                     None, Gio.DBusSignalFlags.NONE, on_owner_changed)
for interface in ("com.canonical.dbusmenu", "org.kde.StatusNotifierItem"):
    bus.signal_subscribe(None, interface, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)

bus.register_object("/Host", Gio.DBusNodeInfo.new_for_xml(HOST_XML).interfaces[0], on_host_call, None, None)
watcher.own_name(lambda: log({"event": "ready"}))
GLib.MainLoop().run()
