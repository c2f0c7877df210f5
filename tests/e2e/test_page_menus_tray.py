"""Menus, tray icons and notification actions that a page makes through the page API, seen
from the desktop's side: the page's tray icon registers with the watcher under its id, its
menu's clicks reach the page's callbacks and the application's menu listeners, and a chosen
notification action reaches the page's listener."""

from __future__ import annotations

import sys
import unittest
from pathlib import Path

import harness
from harness import MEMBER_HOST, Session, page

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dbus_standins import read_log  # noqa: E402
from test_tray import Desktop, menu_items, program  # noqa: E402

PAGE = """
var C = __CASEMENT__;
var tray = null;
(async function () {
  try {
    var act = await C.menu.MenuItem.new({ id: 'act', text: 'Act_now', action: function (id) {
      ovnReport('action', { id: id });
      tray.setTooltip('second').then(function () { ovnReport('tooltip'); },
                                     function (e) { ovnReport('tooltip', { error: String(e) }); });
    } });
    var open = await C.menu.MenuItem.new({ id: 'open', text: 'Open from page' });
    var menu = await C.menu.Menu.new({ items: [act, { item: 'Separator' }, open] });
    tray = await C.tray.TrayIcon.new({ id: 'pages', menu: menu, tooltip: 'first',
                                       title: 'Page tray' });
    await C.notification.registerActionTypes([{ id: 'deal',
                                                actions: [{ id: 'buy', title: 'Buy' }] }]);
    await C.notification.onAction(function (e) { ovnReport('notification-action', e); });
    await C.notification.sendNotification({ id: 42, title: 'Deal', body: 'Cheap',
                                            actionTypeId: 'deal', icon: 'dialog-information' });
    var seen = {};
    try { await menu.setAsWindowMenu(); } catch (e) { seen.windowMenu = String(e); }
    try { seen.mainTray = (await C.tray.TrayIcon.getById('main')).id; } catch (e) { seen.mainTray = String(e); }
    try { await menu.append(act); } catch (e) { seen.twice = String(e); }
    seen.byId = (await C.tray.TrayIcon.getById('pages')).id;
    seen.channels = await C.notification.channels();
    seen.items = (await menu.items()).map(function (i) { return [i.kind, i.id]; });
    seen.got = (await menu.get('open')).id;
    ovnReport('ready', seen);
  } catch (e) {
    ovnReport('ready', { error: String(e) });
  }
})();
"""

# A long-running page: it looks the application's icon up again and again, reloads, and tries
# the id an earlier load of itself was given.
RELOADING = """
var C = __CASEMENT__;
(async function () {
  var load = Number(sessionStorage.getItem('load') || '0') + 1;
  sessionStorage.setItem('load', String(load));
  var seen = { load: load };
  try {
    var ids = {};
    for (var i = 0; i < 400; i++) { ids[(await C.tray.TrayIcon.getById('main')).rid] = true; }
    seen.ids = Object.keys(ids).length;
    var old = sessionStorage.getItem('rid');
    if (old) {
      try {
        await C.core.invoke('plugin:tray|set_tooltip', { rid: Number(old), tooltip: 'stale' });
        seen.old = 'works';
      } catch (e) { seen.old = String(e); }
    }
    sessionStorage.setItem('rid', Object.keys(ids)[0]);
    if (load === 1) {
      await C.tray.TrayIcon.new({ id: 'kept', tooltip: 'made by load 1',
                                  action: function () { ovnReport('kept-clicked'); } });
    }
    seen.kept = (await C.tray.TrayIcon.getById('kept')) !== null;
    if (load === LOADS) {
      await C.tray.TrayIcon.new({ id: 'last', action: function (e) {
        if (e.type === 'Click' && e.buttonState === 'Up') {
          C.tray.TrayIcon.removeById('kept').then(function () { ovnReport('last-clicked'); });
        } } });
    }
    await (await C.tray.TrayIcon.getById('main')).setTooltip('load ' + load);
  } catch (e) { seen.error = String(e); }
  await ovnReport('load', seen);
  if (load < LOADS) { location.reload(); }
})();
"""
LOADS = 5


class PageMenusAndTray(unittest.TestCase):
    def test_page_tray_menu_and_notification_actions(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page(PAGE), host=MEMBER_HOST)
            d = Desktop(s)
            d.start_watcher()
            d.start_notifications()
            s.start_program(binary)

            ready = s.wait_for_report("ready", timeout=60).data
            self.assertNotIn("error", ready)
            self.assertIn("menu bars are not supported on Linux", ready["windowMenu"])
            # The application's own icon is found by its id, as the tray grants intend.
            self.assertEqual(ready["mainTray"], "main")
            self.assertIn("is already in a menu", ready["twice"])
            self.assertEqual(ready["byId"], "pages")
            self.assertEqual(ready["channels"], [])
            self.assertEqual(ready["items"], [["MenuItem", "act"], ["Predefined", "1"],
                                              ["MenuItem", "open"]])
            self.assertEqual(ready["got"], "open")

            # The page's icon registers beside the application's own, under its id.
            def page_item():
                for e in read_log(d.watcher_log):
                    if e["event"] != "item":
                        continue
                    props = d.bus.properties(e["bus_name"], e["path"],
                                             "org.kde.StatusNotifierItem")
                    if props["Id"] == "pages":
                        return e, props
                return None
            reg, props = s.wait_until(page_item, 30, "the page's icon to register")
            self.assertEqual(props["Title"], "Page tray")
            self.assertEqual(props["ToolTip"][2], "first")
            items = menu_items(d.bus.menu_layout(reg["bus_name"], props["Menu"]))
            self.assertEqual([p.get("label") for _, p in items],
                             ["Act__now", None, "Open from page"])
            self.assertEqual(items[1][1].get("type"), "separator")

            # A click on its item reaches the page's action with the item's id.
            d.bus.menu_click(reg["bus_name"], props["Menu"], items[0][0])
            self.assertEqual(s.wait_for_report("action", timeout=20).data["id"], "act")
            self.assertNotIn("error", s.wait_for_report("tooltip", timeout=20).data)
            props = d.bus.properties(reg["bus_name"], reg["path"], "org.kde.StatusNotifierItem")
            self.assertEqual(props["ToolTip"][2], "second")

            # The notification carries its icon and action; choosing it reaches the page.
            shown = s.wait_until(
                lambda: next((n for n in d.notices() if n["summary"] == "Deal"), None), 20,
                "the page's notification")
            self.assertEqual(shown["actions"], ["buy", "Buy"])
            self.assertEqual(shown["app_icon"], "dialog-information")
            d.bus.invoke_notification_action(shown["id"], "buy")
            chosen = s.wait_for_report("notification-action", timeout=20).data
            self.assertEqual(chosen["actionId"], "buy")
            self.assertEqual(chosen["notification"]["id"], 42)

            # A page item with the id "open" is a menu event like the tray's own "open".
            wid = d.main_window()
            d.close(wid)
            d.wait_hidden(wid)
            d.bus.menu_click(reg["bus_name"], props["Menu"], items[2][0])
            d.wait_shown(wid)

    def test_lookups_and_reloads_keep_nothing_of_gone_pages(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page(RELOADING.replace("LOADS", str(LOADS))), host=MEMBER_HOST)
            d = Desktop(s)
            d.start_watcher()
            s.start_program(binary)
            s.wait_until(lambda: len(s.reports("load")) == LOADS, 120, "every load to report",
                         lambda: str([r.data for r in s.reports("load")]))
            loads = sorted((r.data for r in s.reports("load")), key=lambda x: x["load"])
            for seen in loads:
                self.assertNotIn("error", seen)
                # The same icon looked up again is the same id, not a new entry each time.
                self.assertEqual(seen["ids"], 1, seen)
                # The page-made icon outlives the load that made it.
                self.assertTrue(seen["kept"], seen)
            for seen in loads[1:]:
                # An id of a document that went is gone with it.
                self.assertRegex(seen["old"], "no tray icon with id", seen)

            reg = d.item()
            s.wait_until(lambda: d.bus.properties(reg["bus_name"], reg["path"],
                         "org.kde.StatusNotifierItem")["ToolTip"][2] == f"load {LOADS}", 15,
                         "the last load's tooltip")
            # The kept icon's handler went with its document: a click on it reaches nobody,
            # while one on the last load's own icon, after it, reaches that load.
            kept, last = (self._item(s, d, icon) for icon in ("kept", "last"))
            d.bus.item_activate(kept["bus_name"], kept["path"])
            d.bus.item_activate(last["bus_name"], last["path"])
            s.wait_for_report("last-clicked", timeout=20)
            self.assertEqual(s.reports("kept-clicked"), [])
            # Removed (by the last load's click), the page's icon leaves the bus with its own
            # name, so a watcher drops it; the other icons keep theirs.
            for item in (kept, last, reg):
                self.assertTrue(item["bus_name"].startswith("org.kde.StatusNotifierItem-"), item)
                self.assertEqual(item["path"], "/StatusNotifierItem")
            s.wait_until(lambda: d.bus.name_owner(kept["bus_name"]) is None, 15,
                         "the removed icon's name to leave the bus")
            self.assertIsNotNone(d.bus.name_owner(last["bus_name"]))
            self.assertEqual(d.bus.properties(last["bus_name"], last["path"],
                                              "org.kde.StatusNotifierItem")["Id"], "last")

    @staticmethod
    def _item(s: Session, d: Desktop, icon: str) -> dict:
        def find():
            for e in read_log(d.watcher_log):
                if e["event"] == "item" and d.bus.properties(
                        e["bus_name"], e["path"], "org.kde.StatusNotifierItem")["Id"] == icon:
                    return e
            return None
        return s.wait_until(find, 30, f"the icon {icon!r} to register")


if __name__ == "__main__":
    harness.main()
