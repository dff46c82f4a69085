"""The StatusNotifierWatcher that the tests' panels stand on (tests/tray/sni_host.py and
tests/menu/sni_watcher.py): the session bus, the watcher's interface and properties, the items
that registered, and the watcher's name.

Imported, never run: each panel adds its own way of reporting and acting on the items.
"""
from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"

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


class Watcher:
    """Exports the watcher on the session bus and keeps the items that registered, as bus name ->
    object path with the newest last. `on_register(name, path, sender)` runs before the item's
    call is answered; what it raises goes back to the item as a D-Bus error and the item is not
    kept."""

    def __init__(self, on_register):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = {}
        self._on_register = on_register
        interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object(WATCHER_PATH, interface, self._on_call, self._on_get, None)

    def own_name(self, acquired, lost=None):
        """Asks for the watcher's name; `acquired()` once the bus gives it, `lost()` if it goes."""
        Gio.bus_own_name_on_connection(self.bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                                       lambda connection, name: acquired(),
                                       (lambda connection, name: lost()) if lost else None)

    def newest(self):
        """(bus name, object path) of the item that registered last, or None."""
        return next(reversed(self.items.items()), None)

    def forget(self, name):
        self.items.pop(name, None)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method != "RegisterStatusNotifierItem":
            invocation.return_value(None)
            return
        (service,) = params.unpack()
        # An object path alone names an item on the caller's own connection.
        name, item_path = (sender, service) if service.startswith("/") else (service, ITEM_PATH)
        try:
            self._on_register(name, item_path, sender)
        except Exception as error:  # the item, and the test through it, sees the text
            invocation.return_dbus_error("org.test.Error", str(error))
            return
        # A name that registers again moves to the end: hosts act on the newest item.
        self.items.pop(name, None)
        self.items[name] = item_path
        invocation.return_value(None)
        connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (service,)))

    def _on_get(self, connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)
