#!/usr/bin/python3
"""Leaves a bus name owned by a process that has ended, as the bus daemon sees it for a moment
after a client quits (or restarts in place): owns the name given as the first argument on the
session bus, hands its connection to a child that keeps it, without answering, for the seconds
given as the second argument, prints "held" and ends."""
import os
import sys
import time

from gi.repository import Gio, GLib

name, seconds = sys.argv[1], float(sys.argv[2])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
if reply.unpack()[0] != 1:
    sys.exit("the name is taken already")
left, joined = os.pipe()
if os.fork() == 0:
    # The child only holds the descriptor: no thread of the parent's reads the connection here.
    # A session of its own, so that the end of the parent's process group does not end it; the
    # parent ends only once the child has left.
    os.setsid()
    os.write(joined, b"x")
    time.sleep(seconds)
    os._exit(0)
os.read(left, 1)
print("held", flush=True)
os._exit(0)
