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

from sni_watcher_bus import Watcher

TARGETS = {
    "item": "org.kde.StatusNotifierItem",
    "menu": "com.canonical.dbusmenu",
    "item-props": "org.freedesktop.DBus.Properties",
    "menu-props": "org.freedesktop.DBus.Properties",
}

loop = GLib.MainLoop()


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


watcher = Watcher(lambda name, path, sender: send({"event": "registered", "service": name, "sender": sender}))
bus = watcher.bus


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
    if not watcher.items:
        send({"reply": "call", "ok": False, "error": "no item registered"})
        return
    name, path = watcher.newest()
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


def lost():
    send({"event": "lost"})
    loop.quit()


watcher.own_name(lambda: send({"event": "ready"}), lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR, on_input)
loop.run()
