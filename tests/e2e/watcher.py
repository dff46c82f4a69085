#!/usr/bin/python3
"""A StatusNotifierWatcher for the client-level tray tests: owns the watcher name on the session
bus and appends every registration ("<bus name> <object path>") as a line to the file named by
its only argument. Runs until killed."""
import sys

from gi.repository import Gio, GLib

XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>
"""
out = sys.argv[1]
items = []


def on_call(connection, sender, path, interface, method, params, invocation):
    invocation.return_value(None)
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(name)
        # The item learns it is registered from the reply: the reply goes out before a test can
        # read the registration and act on it.
        connection.flush_sync(None)
        with open(out, "a") as f:
            f.write(f"{name} {obj}\n")


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_name(connection, name):
    with open(out, "a") as f:
        f.write("ready\n")


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, None)
GLib.MainLoop().run()
