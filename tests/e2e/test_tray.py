"""Close-to-tray, the close notice, the tray icon and its menu, on a private session bus.

The desktop's services are stand-ins (dbus_standins.py): a StatusNotifierWatcher that records
the items registering with it, and a notification server that records every notification.
Without a watcher the icon falls back to an XEmbed tray, tested under trayer with real clicks.
"""

from __future__ import annotations

import shutil
import sys
import time
import unittest
from pathlib import Path

import harness
from harness import PROGRAM_TITLE, Session, page, program

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dbus_standins import Bus, read_log  # noqa: E402

STANDINS = Path(__file__).resolve().parent / "dbus_standins.py"
NOTICE_TITLE = "OVN Virizide Der is still running"
NOTICE_BODY = ("Your price alerts will notify you here. "
               "Open the terminal again from the tray icon.")
POPOUT_URL = f"{harness.MEMBER_ORIGIN}/trading?popout="


class Desktop:
    """A session with the stand-ins and helpers to look at the program's windows."""

    def __init__(self, s: Session) -> None:
        self.s = s
        self.bus = Bus(s.env["DBUS_SESSION_BUS_ADDRESS"])
        self.watcher_log = s.out / "watcher.jsonl"
        self.notify_log = s.out / "notifications.jsonl"
        self.watcher = None

    def start_watcher(self, host: bool = True) -> None:
        self.watcher = self._standin("watcher", self.watcher_log,
                                     [] if host else ["--no-host"])

    def start_notifications(self) -> None:
        self._standin("notifications", self.notify_log)

    def _standin(self, kind: str, log: Path, extra: list[str] | None = None):
        p = self.s.start_program(sys.executable,
                                 [str(STANDINS), kind, "--log", str(log), *(extra or [])],
                                 name=f"standin-{kind}", expect_exit=True)
        self.s.wait_until(lambda: any(e["event"] == "ready" for e in read_log(log)), 15,
                          f"the {kind} stand-in")
        return p

    def notices(self) -> list[dict]:
        return [e for e in read_log(self.notify_log) if e["event"] == "notify"]

    def item(self, timeout: float = 30) -> dict:
        """The registration of the program's item with the watcher, once the program has
        asked the watcher whether a host shows it."""
        reg = self.s.wait_until(
            lambda: next((e for e in read_log(self.watcher_log) if e["event"] == "item"), None),
            timeout, "the tray icon to register with the watcher")
        self.wait_tray_settled(timeout)
        return reg

    def wait_tray_settled(self, timeout: float = 30) -> None:
        """Every registered item has asked the watcher whether a host shows it, and the
        program has read the answer: a call to it, made after the answer was sent, is
        answered only after what came to it before."""
        def settled():
            log = read_log(self.watcher_log)
            asked = [e for e in log if e["event"] == "property"
                     and e["name"] == "IsStatusNotifierHostRegistered"]
            items = [e for e in log if e["event"] == "item"]
            return items[-1] if items and len(asked) >= len(items) else None
        last = self.s.wait_until(settled, timeout, "the items to ask the watcher for a host")
        self.bus.properties(last["bus_name"], last["path"], "org.kde.StatusNotifierItem")

    # ---- windows

    def main_window(self, timeout: float = 30) -> str:
        return self.s.wait_until(lambda: next(iter(self.s.find_windows(PROGRAM_TITLE)), None),
                                 timeout, "the main window on screen")

    def visible(self, wid: str) -> bool:
        return self.s.viewable(wid)

    def state(self, wid: str) -> str:
        return self.s.run(["xprop", "-id", wid, "_NET_WM_STATE"], check=False).stdout

    def active(self) -> str | None:
        r = self.s.run(["xdotool", "getactivewindow"], check=False)
        return r.stdout.strip() or None

    def close(self, wid: str) -> None:
        """Closes the window through the window manager, as its close button would, and
        returns once it is hidden or gone."""
        self.s.close_window(wid)

    def iconic(self, wid: str) -> bool:
        """Minimised: the window manager keeps it, iconic, in its list."""
        return "Iconic" in self.s.run(["xprop", "-id", wid, "WM_STATE"], check=False).stdout

    def withdrawn(self, wid: str) -> bool:
        """Hidden: not shown, and the window manager keeps it in no list."""
        out = self.s.run(["xprop", "-id", wid, "WM_STATE"], check=False).stdout
        return not self.visible(wid) and ("Withdrawn" in out or "not found" in out)

    def wait_minimised(self, wid: str, timeout: float = 30) -> None:
        self.s.wait_until(lambda: self.iconic(wid), timeout, f"window {wid} to be minimised",
                          lambda: f"state {self.state(wid)!r}")

    def wait_hidden(self, wid: str, timeout: float = 30) -> None:
        self.s.wait_until(lambda: not self.visible(wid), timeout, f"window {wid} to be hidden")

    def wait_shown(self, wid: str, timeout: float = 30) -> None:
        def shown():
            return (self.visible(wid) and "_NET_WM_STATE_HIDDEN" not in self.state(wid)
                    and self.same_window(self.active(), wid))
        self.s.wait_until(shown, timeout, f"window {wid} shown, restored and focused",
                          lambda: f"state {self.state(wid)!r}, active {self.active()}")

    @staticmethod
    def same_window(a: str | None, b: str) -> bool:
        return a is not None and int(a) == int(b)

    def popup_menus(self) -> list[str]:
        """Mapped top-level windows of the menu kinds (GTK pops menus up in such windows)."""
        tree = self.s.run(["xwininfo", "-root", "-children"]).stdout
        found = []
        for line in tree.splitlines():
            parts = line.split()
            if not parts or not parts[0].startswith("0x"):
                continue
            wid = parts[0]
            kind = self.s.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], check=False).stdout
            if "MENU" in kind and self.visible(wid):
                found.append(wid)
        return found


def menu_items(layout) -> list[tuple[int, dict]]:
    _revision, (_root_id, _root_props, children) = layout
    return [(child[0], child[1]) for child in (c.unpack() if hasattr(c, "unpack") else c
                                               for c in children)]


class TrayWithHost(unittest.TestCase):
    """A StatusNotifierItem host (the watcher stand-in) and a notification server."""

    def test_icon_registers_with_its_menu(self):
        binary = program()
        with Session.for_test(self) as s:
            d = Desktop(s)
            d.start_watcher()
            d.start_notifications()
            s.start_program(binary)
            reg = d.item()
            self.assertTrue(reg["bus_name"].startswith("org.kde.StatusNotifierItem-"), reg)
            self.assertEqual(reg["path"], "/StatusNotifierItem")

            props = d.bus.properties(reg["bus_name"], reg["path"], "org.kde.StatusNotifierItem")
            self.assertEqual(props["Id"], "main")
            self.assertEqual(props["Status"], "Active")
            self.assertFalse(props["ItemIsMenu"])
            name, pixmaps, title, text = props["ToolTip"]
            self.assertEqual((name, title, text), ("", PROGRAM_TITLE, ""))
            [(width, height, argb)] = props["IconPixmap"]
            self.assertEqual((width, height, len(argb)), (32, 32, 32 * 32 * 4))
            self.assertEqual(pixmaps, props["IconPixmap"])
            self.assertTrue(any(argb[i] != 0 for i in range(0, len(argb), 4)), "all transparent")

            layout = d.bus.menu_layout(reg["bus_name"], props["Menu"])
            items = menu_items(layout)
            self.assertEqual([p.get("label") for _, p in items],
                             ["Open OVN Virizide Der", "Quit OVN Virizide Der"])
            for _, p in items:
                self.assertTrue(p.get("enabled", True), p)
                self.assertTrue(p.get("visible", True), p)
                self.assertNotIn("shortcut", p)
                self.assertIn(p.get("type", "standard"), ("standard",), p)

            # A host that asks the item for its menu (ContextMenu, the secondary button) gets
            # it popped up where it says.
            d.main_window()
            self.assertEqual(d.popup_menus(), [])
            d.bus.item_activate(reg["bus_name"], reg["path"], method="ContextMenu", x=300, y=200)
            [menu] = s.wait_until(d.popup_menus, 10, "the menu")
            info = s.run(["xwininfo", "-id", menu]).stdout
            self.assertIn("Absolute upper-left X:  300", info)

    def test_close_hides_with_one_notice_and_the_tray_brings_it_back(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page())
            d = Desktop(s)
            d.start_watcher()
            d.start_notifications()
            prog = s.start_program(binary)
            reg = d.item()
            wid = d.main_window()

            d.close(wid)
            d.wait_hidden(wid)
            s.wait_until(d.notices, 15, "the close notice")
            [notice] = d.notices()
            self.assertEqual((notice["summary"], notice["body"]), (NOTICE_TITLE, NOTICE_BODY))
            self.assertEqual(notice["app_name"], PROGRAM_TITLE)
            self.assertEqual(notice["hints"].get("desktop-entry"), harness.APP_IDENTIFIER)
            self.assertEqual((notice["actions"], notice["app_icon"]), ([], ""))

            # A left click (the host's Activate) brings it back and opens no menu.
            d.bus.item_activate(reg["bus_name"], reg["path"], x=5, y=5)
            d.wait_shown(wid)
            time.sleep(0.5)
            self.assertEqual(d.popup_menus(), [])

            # Closed again: hidden, and no second notice.
            d.close(wid)
            d.wait_hidden(wid)
            time.sleep(1.5)
            self.assertEqual(len(d.notices()), 1)

            # The menu's "open" item brings it back too.
            props = d.bus.properties(reg["bus_name"], reg["path"], "org.kde.StatusNotifierItem")
            open_id = menu_items(d.bus.menu_layout(reg["bus_name"], props["Menu"]))[0][0]
            d.bus.menu_click(reg["bus_name"], props["Menu"], open_id)
            d.wait_shown(wid)

            # Minimised, then activated: shown, restored and focused.
            s.run(["xdotool", "windowminimize", wid])
            s.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in d.state(wid), 10, "minimised")
            d.bus.item_activate(reg["bus_name"], reg["path"])
            d.wait_shown(wid)

            # The middle button (SecondaryActivate) does nothing.
            d.close(wid)
            d.wait_hidden(wid)
            d.bus.item_activate(reg["bus_name"], reg["path"], method="SecondaryActivate")
            time.sleep(1.0)
            self.assertFalse(d.visible(wid))
            self.assertTrue(prog.alive())
            self.assertEqual(len(d.notices()), 1)

    def test_quit_ends_the_run_and_a_new_run_notices_again(self):
        binary = program()
        with Session.for_test(self) as s:
            d = Desktop(s)
            d.start_watcher()
            d.start_notifications()
            for run in (1, 2):
                prog = s.start_program(binary)
                wid = d.main_window()
                s.wait_until(lambda: len([e for e in read_log(d.watcher_log)
                                          if e["event"] == "item"]) == run, 30,
                             f"the icon of run {run} to register")
                d.wait_tray_settled()
                d.close(wid)
                d.wait_hidden(wid)
                s.wait_until(lambda: len(d.notices()) == run, 15, f"the notice of run {run}")
                reg = [e for e in read_log(d.watcher_log) if e["event"] == "item"][-1]
                s.wait_until(lambda: d.bus.name_owner(reg["bus_name"]), 15, "the item's name")
                props = d.bus.properties(reg["bus_name"], reg["path"],
                                         "org.kde.StatusNotifierItem")
                items = menu_items(d.bus.menu_layout(reg["bus_name"], props["Menu"]))
                quit_id = items[1][0]
                d.bus.menu_click(reg["bus_name"], props["Menu"], quit_id)
                self.assertEqual(prog.wait(15), 0)
                # Wait for the registration of the next run, not this one's.
                s.wait_until(lambda: d.bus.name_owner(reg["bus_name"]) is None, 10,
                             "the item to leave the bus")
            self.assertEqual([n["summary"] for n in d.notices()], [NOTICE_TITLE] * 2)

    def test_popouts_close_alone_and_end_with_quit(self):
        binary = program()
        with Session.for_test(self) as s:
            # The trading page opens two pop-outs; each reports once it has loaded.
            s.serve("/trading", page(
                "if (!location.search.includes('popout')) {"
                f"  window.open('{POPOUT_URL}1', '_blank', 'width=500,height=400');"
                f"  window.open('{POPOUT_URL}2', '_blank', 'width=520,height=420');"
                "} else { ovnReport('popout', {n: location.search}); }"))
            d = Desktop(s)
            d.start_watcher()
            d.start_notifications()
            prog = s.start_program(binary)
            reg = d.item()
            s.wait_until(lambda: len(s.reports("popout")) == 2, 60, "both pop-outs loaded")
            s.wait_until(lambda: len(s.find_windows(PROGRAM_TITLE)) == 3, 30, "three windows")
            windows = s.find_windows(PROGRAM_TITLE)
            # The main window is the maximised one.
            [main_wid] = [w for w in windows if "MAXIMIZED" in d.state(w)]
            first, second = [w for w in windows if w != main_wid]

            d.close(first)
            s.wait_until(lambda: sorted(s.find_windows(PROGRAM_TITLE)) ==
                         sorted([main_wid, second]), 15, "the one pop-out to close, alone")
            time.sleep(1.0)
            self.assertEqual(d.notices(), [])
            self.assertTrue(d.visible(main_wid))
            self.assertTrue(d.visible(second))

            # Quit: the other pop-out ends with the program, which exits with 0.
            props = d.bus.properties(reg["bus_name"], reg["path"], "org.kde.StatusNotifierItem")
            items = menu_items(d.bus.menu_layout(reg["bus_name"], props["Menu"]))
            d.bus.menu_click(reg["bus_name"], props["Menu"], items[1][0])
            self.assertEqual(prog.wait(15), 0)
            self.assertEqual(s.find_windows(PROGRAM_TITLE), [])
            self.assertEqual(d.notices(), [])


class TrayWithoutServices(unittest.TestCase):
    def test_runs_on_without_watcher_or_notification_server(self):
        binary = program()
        with Session.for_test(self) as s:
            d = Desktop(s)
            prog = s.start_program(binary)
            wid = d.main_window()
            d.close(wid)
            d.wait_minimised(wid)
            self.assertTrue(prog.alive())

            # A watcher that turns up later gets the icon, which still works.
            d.start_watcher()
            reg = d.item()
            d.bus.item_activate(reg["bus_name"], reg["path"])
            d.wait_shown(wid)
            self.assertTrue(prog.alive())

    def test_without_a_tray_close_minimises_and_tells_nothing(self):
        """No tray shows the icon: a hidden window could never be brought back, so closing
        minimises it, without the notice that points at the tray; once a tray host is there,
        closing hides to it with the notice."""
        binary = program()
        with Session.for_test(self) as s:
            d = Desktop(s)
            d.start_notifications()
            prog = s.start_program(binary)
            wid = d.main_window()
            d.close(wid)
            d.wait_minimised(wid)
            s.run(["xdotool", "windowactivate", "--sync", wid])
            d.wait_shown(wid)
            self.assertTrue(prog.alive())

            # A watcher with no host to show items: still no tray.
            d.start_watcher(host=False)
            d.item()
            d.close(wid)
            d.wait_minimised(wid)
            s.run(["xdotool", "windowactivate", "--sync", wid])
            d.wait_shown(wid)

            # Shown once the watcher says a host is there: then close goes to the tray.
            d.bus.register_host()
            s.wait_until(lambda: self._close_hides(d, wid), 30, "close to hide to the tray")
            s.wait_until(d.notices, 15, "the close notice")
            self.assertEqual([n["summary"] for n in d.notices()], [NOTICE_TITLE])

    @staticmethod
    def _close_hides(d: Desktop, wid: str) -> bool:
        """Closes the window: True when it was hidden, False (and shown again) when it was
        minimised."""
        d.close(wid)
        d.s.wait_until(lambda: d.iconic(wid) or d.withdrawn(wid), 15, "the close handled")
        if d.withdrawn(wid):
            return True
        d.s.run(["xdotool", "windowactivate", "--sync", wid])
        d.wait_shown(wid)
        return False


class XEmbedTray(unittest.TestCase):
    """No StatusNotifierItem host: the icon sits in an XEmbed tray and is clicked for real."""

    def test_clicks_on_the_xembed_icon(self):
        binary = program()
        if shutil.which("trayer") is None:
            self.skipTest("no XEmbed tray host (the trayer package) on this machine")
        with Session.for_test(self) as s:
            d = Desktop(s)
            d.start_notifications()
            self._start_trayer(s)
            prog = s.start_program(binary)
            s.wait_until(lambda: self._icon(s), 30, "the icon in the tray")
            # The icon carries the program's title, but only the main window is the program's
            # window: closing the icon instead would close nothing.
            wid = d.main_window()
            self.assertEqual(s.find_windows(PROGRAM_TITLE), [wid])
            d.close(wid)
            d.wait_hidden(wid)

            x, y = self._settled_icon(s)
            # Pressing alone shows nothing; the release does.
            s.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
            time.sleep(1.0)
            self.assertFalse(d.visible(wid))
            s.run(["xdotool", "mouseup", "1"])
            d.wait_shown(wid)
            self.assertEqual(d.popup_menus(), [])

            # The right button opens the menu on release; the window stays as it is.
            d.close(wid)
            d.wait_hidden(wid)
            x, y = self._settled_icon(s)
            s.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
            s.wait_until(d.popup_menus, 30, "the tray menu")
            self.assertFalse(d.visible(wid))
            # Down twice and Return: the second item, "Quit OVN Virizide Der". Keys that come
            # before the open menu holds the keyboard are lost; while it stays open they go
            # again, a bounded number of times.
            for attempt in range(3):
                s.run(["xdotool", "key", "Down", "Down", "Return"])
                try:
                    s.wait_until(lambda: not prog.alive() or not d.popup_menus(), 10,
                                 "the menu to take the keys")
                    break
                except harness.HarnessTimeout:
                    print(f"\n[e2e] tray menu still open after keys {attempt + 1}",
                          file=sys.stderr)
            self.assertEqual(prog.wait(30), 0)

    def test_icon_moves_between_a_watcher_and_the_xembed_tray(self):
        binary = program()
        if shutil.which("trayer") is None:
            self.skipTest("no XEmbed tray host (the trayer package) on this machine")
        with Session.for_test(self) as s:
            d = Desktop(s)
            d.start_watcher()
            self._start_trayer(s)
            prog = s.start_program(binary)
            reg = d.item()
            time.sleep(1.0)
            self.assertIsNone(self._icon(s), "shown in both places")
            # The watcher goes: the XEmbed tray shows the icon, and a click there works.
            d.watcher.stop()
            s.wait_until(lambda: self._icon(s), 30, "the icon in the XEmbed tray")
            wid = d.main_window()
            d.close(wid)
            d.wait_hidden(wid)
            x, y = self._settled_icon(s)
            s.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
            d.wait_shown(wid)
            # A watcher again: the icon registers anew and leaves the XEmbed tray.
            d.start_watcher()
            s.wait_until(lambda: len([e for e in read_log(d.watcher_log)
                                      if e["event"] == "item"]) == 2, 30, "a new registration")
            s.wait_until(lambda: self._icon(s) is None, 15, "the icon to leave the XEmbed tray")
            self.assertEqual(d.bus.properties(reg["bus_name"], reg["path"],
                                              "org.kde.StatusNotifierItem")["Id"], "main")
            self.assertTrue(prog.alive())

    @staticmethod
    def _start_trayer(s: Session) -> None:
        s.start_program(shutil.which("trayer"), ["--edge", "bottom", "--align", "right",
                        "--widthtype", "request", "--height", "32", "--SetDockType", "true",
                        "--expand", "false", "--transparent", "false"], name="trayer",
                        expect_exit=True)

    @classmethod
    def _settled_icon(cls, s: Session) -> tuple[int, int]:
        """The icon's centre once the tray has stopped moving it: the tray resizes and moves
        itself as icons arrive, so a place read too early may be missed by a click."""
        seen: dict = {}

        def settled():
            now = cls._icon(s)
            same = now is not None and now == seen.get("last")
            seen["last"] = now
            return now if same else None
        return s.wait_until(settled, 30, "the icon to settle in the tray", interval=0.3)

    @staticmethod
    def _icon(s: Session) -> tuple[int, int] | None:
        """The centre of the program's icon in the tray, once embedded: the program's one
        small viewable window (its windows share the class the identifier gives them)."""
        ids = s.run(["xdotool", "search", "--class", harness.APP_IDENTIFIER],
                    check=False).stdout.split()
        for wid in ids:
            info = s.run(["xwininfo", "-id", wid], check=False).stdout
            if "IsViewable" not in info:
                continue
            f = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
            x, y = int(f["Absolute upper-left X"]), int(f["Absolute upper-left Y"])
            w, h = int(f["Width"]), int(f["Height"])
            if 8 <= w <= 64 and 8 <= h <= 64:
                return x + w // 2, y + h // 2
        return None


if __name__ == "__main__":
    harness.main()
