#!/usr/bin/python3
"""A minimal desktop notification server for tests, on the session bus.

Owns org.freedesktop.Notifications and implements Notify, CloseNotification, GetCapabilities and
GetServerInformation, emitting NotificationClosed when a notification closes. Every call is
appended to --log as one JSON line. A second interface, org.tolvin.test.NotificationServer,
lets a test dismiss a notification as a user would (Dismiss(id) closes it with reason 2).
Prints "ready" once the name is owned.
"""
import argparse
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.tolvin.test.NotificationServer">
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    open_ids = set()
    next_id = [1]
    loop = GLib.MainLoop()

    def log(entry):
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def close(connection, nid, reason):
        if nid not in open_ids:
            return
        open_ids.discard(nid)
        connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, reason)))

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = replaces if replaces in open_ids else next_id[0]
            if nid == next_id[0]:
                next_id[0] += 1
            open_ids.add(nid)
            log({"call": "Notify", "id": nid, "app_name": app_name, "replaces_id": replaces, "app_icon": icon,
                 "summary": summary, "body": body,
                 "hints": {k: v for k, v in hints.items() if isinstance(v, (str, int, bool))}})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            log({"call": "CloseNotification", "id": nid})
            invocation.return_value(None)
            close(connection, nid, 3)
        elif method == "GetCapabilities":
            log({"call": "GetCapabilities"})
            invocation.return_value(GLib.Variant("(as)", (["body", "icon-static"],)))
        elif method == "GetServerInformation":
            log({"call": "GetServerInformation"})
            invocation.return_value(GLib.Variant("(ssss)", ("test-server", "tolvin-tests", "1.0", "1.2")))
        elif method == "Dismiss":
            (nid,) = params.unpack()
            log({"call": "Dismiss", "id": nid})
            invocation.return_value(None)
            close(connection, nid, 2)

    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(connection, name):
        for interface in info.interfaces:
            connection.register_object(PATH, interface, on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("name lost", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
