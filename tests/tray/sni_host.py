#!/usr/bin/python3
"""A StatusNotifierWatcher that is also the host, for the tray tests.

It owns org.kde.StatusNotifierWatcher on the session bus, records the items that register, and
acts on them as a panel would. Commands come as JSON lines on standard input; every answer and
every event goes out as one JSON line on standard output:

  {"event": "ready"}                                   the watcher name is owned
  {"event": "registered", "service": s, "sender": u}   an item called RegisterStatusNotifierItem
  {"cmd": "call", "target": "item"|"menu"|"item-props"|"menu-props", "method": m, "args": text}
      -> {"reply": "call", "ok": true, "value": ...} or {"reply": "call", "ok": false, "error": ...}
      calls the method on the last registered item; args is a GVariant in text form.

The process ends at the end of its input.
"""
import json
import os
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
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

TARGETS = {
    "item": "org.kde.StatusNotifierItem",
    "menu": "com.canonical.dbusmenu",
    "item-props": "org.freedesktop.DBus.Properties",
    "menu-props": "org.freedesktop.DBus.Properties",
}

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = []  # (bus name, object path)


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        if service.startswith("/"):
            items.append((sender, service))
        else:
            items.append((service, "/StatusNotifierItem"))
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        send({"event": "registered", "service": service, "sender": sender})
    else:
        invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [name for name, _ in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def menu_path(name, path):
    reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                          GLib.VariantType.new("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def on_command(line):
    command = json.loads(line)
    if command["cmd"] != "call":
        send({"reply": "error", "error": "unknown command"})
        return
    if not items:
        send({"reply": "call", "ok": False, "error": "no item registered"})
        return
    name, path = items[-1]
    target = command["target"]
    if target.startswith("menu"):
        path = menu_path(name, path)
    args = GLib.Variant.parse(None, command["args"], None, None) if command.get("args") else None

    def done(connection, result):
        try:
            value = connection.call_finish(result)
            send({"reply": "call", "ok": True, "value": value.unpack()})
        except GLib.Error as error:
            send({"reply": "call", "ok": False, "error": Gio.DBusError.get_remote_error(error) or error.message})

    bus.call(name, path, TARGETS[target], command["method"], args, None, Gio.DBusCallFlags.NONE, 5000, None, done)


pending = b""


def on_input(channel, condition):
    # Raw reads: a buffered reader could hold back lines that the watch would never report.
    global pending
    data = os.read(sys.stdin.fileno(), 65536) if condition & GLib.IOCondition.IN else b""
    if not data:
        loop.quit()
        return False
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        if line.strip():
            on_command(line.decode())
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)


def acquired(connection, name):
    send({"event": "ready"})


def lost(connection, name):
    send({"event": "lost"})
    loop.quit()


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR, on_input)
loop.run()
