"""Stand-ins for the desktop's D-Bus services, on a test's private session bus.

Run as a program inside a `Session` (the bus address comes from the environment):

    python3 dbus_standins.py watcher --log FILE         # org.kde.StatusNotifierWatcher
    python3 dbus_standins.py watcher --no-host ...      # ... whose host comes only on request
    python3 dbus_standins.py notifications --log FILE   # org.freedesktop.Notifications

Each writes one JSON object a line to its log: {"event": "ready"} once it owns its name, then
one line per call it received. The test side reads the log with `read_log` and talks to the
program on the bus with `Bus`.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <!-- The test's own: a host turns up. -->
  <method name="TestRegisterHost"/>
</interface></node>
"""

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg name="caps" type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
    <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <!-- The test's own: has the server report that the user chose an action. -->
  <method name="TestInvokeAction">
    <arg name="id" type="u" direction="in"/><arg name="action" type="s" direction="in"/>
  </method>
</interface></node>
"""


# --------------------------------------------------------------------------------------------
# The stand-in services


class _Log:
    def __init__(self, path: Path) -> None:
        self._file = open(path, "a", encoding="utf-8")

    def write(self, **entry) -> None:
        self._file.write(json.dumps(entry) + "\n")
        self._file.flush()


def _plain(value):
    """A GVariant's content as JSON-friendly Python values."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def _serve(name: str, path: str, xml: str, log: _Log, on_call, on_property=None) -> None:
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def method_call(conn, sender, obj_path, iface, method, params, invocation):
        try:
            reply = on_call(sender, method, params)
        except Exception as e:  # a stand-in that fails answers with the failure
            invocation.return_dbus_error("org.ovn.Test.Failed", str(e))
            return
        invocation.return_value(reply)

    def get_property(conn, sender, obj_path, iface, prop):
        # Logged once the answer is on its way, so a reader of the log knows it was sent.
        GLib.idle_add(lambda: log.write(event="property", name=prop, sender=sender))
        return on_property(prop) if on_property else None

    bus.register_object(path, node.interfaces[0], method_call, get_property, None)

    def acquired(*_):
        log.write(event="ready", unique_name=bus.get_unique_name())

    def lost(*_):
        log.write(event="name-lost")
        loop.quit()

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    loop = GLib.MainLoop()
    loop.run()


def run_watcher(log: _Log, host: bool) -> None:
    items: list[str] = []
    has_host = [host]

    def emit(signal: str, args: GLib.Variant | None = None) -> None:
        # The shared connection is the one that owns the watcher's name.
        Gio.bus_get_sync(Gio.BusType.SESSION, None).emit_signal(
            None, WATCHER_PATH, WATCHER_NAME, signal, args)

    def on_call(sender, method, params):
        if method == "TestRegisterHost":
            has_host[0] = True
            log.write(event="host", service="test", sender=sender)
            emit("StatusNotifierHostRegistered")
            return None
        (service,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            if service.startswith("/"):
                bus_name, path = sender, service
            else:
                bus_name, path = service, DEFAULT_ITEM_PATH
            items.append(f"{bus_name}{path}")
            log.write(event="item", service=service, sender=sender, bus_name=bus_name, path=path)
            # As real watchers do; items must not take it for news of a host.
            emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (f"{bus_name}{path}",)))
        else:
            log.write(event="host", service=service, sender=sender)
        return None

    def on_property(prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", has_host[0])
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    _serve(WATCHER_NAME, WATCHER_PATH, WATCHER_XML, log, on_call, on_property)


def run_notifications(log: _Log) -> None:
    counter = [0]

    def on_call(sender, method, params):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            counter[0] += 1
            log.write(event="notify", sender=sender, app_name=app_name, replaces_id=replaces,
                      app_icon=icon, summary=summary, body=body, actions=list(actions),
                      hints=_plain(hints), expire_timeout=timeout, id=counter[0])
            return GLib.Variant("(u)", (counter[0],))
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (["body"],))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("ovn-test", "ovn", "1.0", "1.2"))
        if method == "TestInvokeAction":
            notification, action = params.unpack()
            log.write(event="invoke-action", id=notification, action=action)
            # The shared connection is the one that owns the service's name.
            Gio.bus_get_sync(Gio.BusType.SESSION, None).emit_signal(
                None, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "ActionInvoked",
                GLib.Variant("(us)", (notification, action)))
            return None
        log.write(event=method, sender=sender)
        return None

    _serve(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_XML, log, on_call)


# --------------------------------------------------------------------------------------------
# The test side


def read_log(path: Path) -> list[dict]:
    if not path.exists():
        return []
    entries = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.strip():
            entries.append(json.loads(line))
    return entries


class Bus:
    """A client connection to a session's bus, for calls into the program."""

    def __init__(self, address: str) -> None:
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def close(self) -> None:
        self.conn.close_sync(None)

    def call(self, name: str, path: str, interface: str, method: str,
             args: GLib.Variant | None = None, reply: str | None = None, timeout_ms: int = 10000):
        result = self.conn.call_sync(name, path, interface, method, args,
                                     GLib.VariantType.new(reply) if reply else None,
                                     Gio.DBusCallFlags.NO_AUTO_START, timeout_ms, None)
        return result.unpack() if result is not None else None

    def properties(self, name: str, path: str, interface: str) -> dict:
        (props,) = self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (interface,)), "(a{sv})")
        return props

    def name_owner(self, name: str) -> str | None:
        try:
            (owner,) = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner",
                                 GLib.Variant("(s)", (name,)), "(s)")
            return owner
        except GLib.Error:
            return None

    # ---- a StatusNotifierItem and its menu

    def item_activate(self, name: str, path: str, method: str = "Activate", x: int = 0,
                      y: int = 0) -> None:
        self.call(name, path, ITEM_INTERFACE, method, GLib.Variant("(ii)", (x, y)))

    def menu_layout(self, name: str, path: str) -> tuple[int, tuple]:
        """GetLayout of the whole menu: (revision, (id, properties, children))."""
        return self.call(name, path, MENU_INTERFACE, "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

    def register_host(self) -> None:
        """Has the watcher stand-in (started with --no-host) report that a host turned up."""
        self.call(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "TestRegisterHost")

    def invoke_notification_action(self, notification: int, action: str) -> None:
        self.call(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "TestInvokeAction",
                  GLib.Variant("(us)", (notification, action)))

    def menu_click(self, name: str, path: str, item_id: int) -> None:
        self.call(name, path, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("service", choices=("watcher", "notifications"))
    parser.add_argument("--log", type=Path, required=True)
    parser.add_argument("--no-host", action="store_true")
    opts = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("no session bus")
    log = _Log(opts.log)
    if opts.service == "watcher":
        run_watcher(log, not opts.no_host)
    else:
        run_notifications(log)


if __name__ == "__main__":
    main()
