"""The program on a Wayland display: a headless weston compositor, GDK_BACKEND=wayland.

One run through what a member does, driven from the page and over the session bus (no X tools
reach a Wayland display): start, hand-over to the member page, a command, a pop-out, close to
the tray and back, Quit; and nothing of ours complains on the standard error stream.
"""

from __future__ import annotations

import re
import sys
import threading
import unittest
from pathlib import Path

import harness
from harness import MEMBER_HOST, Session, page, program

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dbus_standins import read_log  # noqa: E402
from test_tray import NOTICE_TITLE, POPOUT_URL, Desktop, menu_items  # noqa: E402

# The trading page reports what it sees and opens a pop-out; the pop-out, once loaded, closes
# the main window through the framework (as pop-out pages may), as its close button would.
TRADING = f"""
var C = __CASEMENT__;
if (location.search.includes('popout')) {{
  ovnReport('popout');
  new C.window.Window('main').close().catch(function (e) {{
    ovnReport('popout', {{ error: String(e) }});
  }});
}} else {{
  document.addEventListener('visibilitychange', function () {{
    ovnReport('visibility', {{ state: document.visibilityState }});
  }});
  C.app.getName().then(function (name) {{
    ovnReport('command', {{ name: name }});
    window.open('{POPOUT_URL}1', '_blank', 'width=500,height=400');
  }}, function (e) {{ ovnReport('command', {{ error: String(e) }}); }});
}}
"""

# What GTK, GLib and GDK print when code misuses them; none may come from the program.
COMPLAINTS = re.compile(r"(CRITICAL|Gtk-WARNING|Gdk-WARNING|GLib-GObject-WARNING)")
# The headless compositor has no seat, and GTK itself asks the seat for its keyboard while it
# opens the display (gtk_accelerator_get_default_mod_mask); so does the web process.
SEATLESS = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


class Wayland(unittest.TestCase):
    def test_smoke(self):
        binary = program()
        with Session.for_test(self) as s:
            wayland = s.start_wayland()
            s.serve("/trading", page(TRADING), host=MEMBER_HOST)
            # The pop-out loads once the tray is there, so its close goes to the tray.
            tray_up = threading.Event()
            s.serve("/trading?popout=1", page(TRADING), host=MEMBER_HOST, gate=tray_up)
            d = Desktop(s)
            d.start_notifications()
            # No StatusNotifierItem host at first: Wayland has no XEmbed tray to fall back to,
            # and none is tried.
            prog = s.start_program(binary, env=wayland)

            # Start and hand-over: the loading page replaces itself with the trading page.
            s.wait_for_request("/trading?pro=1", timeout=60)
            command = s.wait_for_report("command", timeout=60).data
            self.assertEqual(command.get("name"), harness.PROGRAM_TITLE, command)

            # The tray through StatusNotifierItem alone, once a host is there.
            d.start_watcher()
            reg = d.item()
            tray_up.set()
            props = d.bus.properties(reg["bus_name"], reg["path"], "org.kde.StatusNotifierItem")
            self.assertEqual(props["Id"], "main")

            # A pop-out, which closes the main window: to the tray, the page hidden, and the
            # notice shown once.
            popout = s.wait_for_report("popout", timeout=60).data
            self.assertNotIn("error", popout)
            s.wait_for_report(lambda r: r.kind == "visibility" and r.data["state"] == "hidden",
                              timeout=30)
            s.wait_until(d.notices, 15, "the close notice")
            self.assertEqual([n["summary"] for n in d.notices()], [NOTICE_TITLE])

            # Back from the tray (a left click, the host's Activate).
            d.bus.item_activate(reg["bus_name"], reg["path"])
            s.wait_for_report(lambda r: r.kind == "visibility" and r.data["state"] == "visible",
                              timeout=30)

            # Quit from the tray menu.
            items = menu_items(d.bus.menu_layout(reg["bus_name"], props["Menu"]))
            d.bus.menu_click(reg["bus_name"], props["Menu"], items[1][0])
            self.assertEqual(prog.wait(30), 0)
            complaints = [line for line in prog.stderr().splitlines()
                          if COMPLAINTS.search(line) and SEATLESS not in line]
            self.assertEqual(complaints, [])


if __name__ == "__main__":
    harness.main()
