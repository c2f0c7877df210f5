"""The main window and the shell's identity: the window as the window manager sees it, the
desktop marker and user agent as pages see them, and the profile the program keeps."""

import json
import re
import time
import unittest

import harness
from harness import (APP_IDENTIFIER, MEMBER_HOST, PROGRAM_TITLE, START_URL, Session, StateDir,
                     page, program)

ELSEWHERE = harness.OTHER_HOSTS[0]
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/153.0.0.0 Safari/537.36 OVNVirizideDer/1.2.0")
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


# Everything a page can try against the marker, run in the page's own realm. Strict-mode
# attempts must throw a TypeError; the same attempts in sloppy code (new Function is never
# strict) must pass silently; neither may change anything.
MARKER_CHECKS = r"""
function ovnMarkerChecks() {
  'use strict';
  var m = window.__OVN_DESKTOP__;
  var r = { type: typeof m };
  if (r.type !== 'object' || m === null) { return r; }
  function attempt(f) {
    try { f(); return 'no error'; }
    catch (e) { return e instanceof TypeError ? 'TypeError' : String(e); }
  }
  r.frozen = Object.isFrozen(m);
  r.keys = Object.keys(m);
  r.values = [m.shell, m.version, m.start];
  r.strict = {
    assignGlobal: attempt(function () { window.__OVN_DESKTOP__ = { shell: 'page' }; }),
    assignProperty: attempt(function () { m.start = 'https://elsewhere.example/'; }),
    addProperty: attempt(function () { m.extra = 1; }),
    deleteGlobal: attempt(function () { delete window.__OVN_DESKTOP__; }),
    deleteProperty: attempt(function () { delete m.version; }),
    redefine: attempt(function () {
      Object.defineProperty(window, '__OVN_DESKTOP__', { value: { shell: 'page' } });
    }),
    redefineProperty: attempt(function () { Object.defineProperty(m, 'shell', { value: 'x' }); })
  };
  r.sloppy = attempt(new Function(
    "window.__OVN_DESKTOP__ = 1; __OVN_DESKTOP__.shell = 'x'; __OVN_DESKTOP__.extra = 1;" +
    "delete __OVN_DESKTOP__.start; delete window.__OVN_DESKTOP__;"));
  r.after = { same: window.__OVN_DESKTOP__ === m, keys: Object.keys(m),
              values: [m.shell, m.version, m.start] };
  r.inWindowKeys = Object.keys(window).indexOf('__OVN_DESKTOP__') >= 0;
  r.inForIn = false;
  for (var k in window) { if (k === '__OVN_DESKTOP__') { r.inForIn = true; } }
  var d = Object.getOwnPropertyDescriptor(window, '__OVN_DESKTOP__');
  r.descriptor = { writable: d.writable, configurable: d.configurable,
                   enumerable: d.enumerable, accessor: !!(d.get || d.set) };
  return r;
}
"""


class MainWindow(unittest.TestCase):
    def test_starts_maximised_restores_to_its_size_and_keeps_its_minimum(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page("""
                ovnReport('trading');
                window.addEventListener('resize', function () { ovnReport('resized'); });
            """), host=MEMBER_HOST)
            s.start_program(binary)
            s.wait_for_report("trading", timeout=60)

            wid = s.window_geometry(PROGRAM_TITLE).window_id
            self.assertEqual(s.find_windows(PROGRAM_TITLE), [wid])
            s.wait_until(lambda: MAXIMIZED <= s.window_state(), 10, "the window maximised",
                         lambda: str(s.window_state()))
            wm_class = s.xprop(wid, "WM_CLASS")
            self.assertIn(f'"{APP_IDENTIFIER}"', wm_class)
            self.assertEqual(s.min_size_hint(wid), (960, 600), s.xprop(wid, "WM_NORMAL_HINTS"))

            # Restored by the user: the inner area is the window's own size.
            s.run(["wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz"])
            s.wait_until(lambda: not (MAXIMIZED & s.window_state()), 10, "the window restored")
            s.wait_until(lambda: s.inner_size(wid) == (1440, 900), 10, "a 1440x900 inner area",
                         lambda: str(s.inner_size(wid)))
            s.wait_until(lambda: any((r.data["innerWidth"], r.data["innerHeight"]) == (1440, 900)
                                     for r in s.reports("resized")), 10,
                         "the page to see 1440x900",
                         lambda: str([(r.data["innerWidth"], r.data["innerHeight"])
                                      for r in s.reports("resized")]))

            # Asked to shrink below its minimum, the window stops at the minimum.
            s.run(["xdotool", "windowsize", wid, "300", "200"])
            s.wait_until(lambda: s.inner_size(wid) == (960, 600), 10, "the minimum size",
                         lambda: str(s.inner_size(wid)))
            time.sleep(0.5)
            self.assertEqual(s.inner_size(wid), (960, 600))

    def test_desktop_marker_in_the_page_and_in_a_frame_of_another_origin(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page(MARKER_CHECKS + f"""
                ovnReport('top', {{ checks: ovnMarkerChecks() }});
                var f = document.createElement('iframe');
                f.src = 'https://{ELSEWHERE}/frame';
                document.body.appendChild(f);
            """), host=MEMBER_HOST)
            s.serve("/frame", page(MARKER_CHECKS + "ovnReport('frame', "
                                   "{ checks: ovnMarkerChecks() });"), host=ELSEWHERE)
            s.start_program(binary)

            top = s.wait_for_report("top", timeout=60)
            frame = s.wait_for_report("frame")
            self.assertEqual(top.host, MEMBER_HOST)
            self.assertEqual(frame.host, ELSEWHERE)
            self.assertFalse(frame.data["isTop"])
            values = ["casement", "1.2.0", START_URL]
            for report in (top, frame):
                checks = report.data["checks"]
                with self.subTest(document=report.kind, checks=json.dumps(checks)):
                    self.assertEqual(checks["type"], "object")
                    self.assertTrue(checks["frozen"])
                    self.assertEqual(checks["keys"], ["shell", "version", "start"])
                    self.assertEqual(checks["values"], values)
                    self.assertEqual(set(checks["strict"].values()), {"TypeError"})
                    self.assertEqual(checks["sloppy"], "no error")
                    self.assertEqual(checks["after"], {
                        "same": True, "keys": ["shell", "version", "start"], "values": values})
                    self.assertFalse(checks["inWindowKeys"])
                    self.assertFalse(checks["inForIn"])
                    self.assertEqual(checks["descriptor"], {
                        "writable": False, "configurable": False, "enumerable": False,
                        "accessor": False})

    def test_exact_user_agent_and_no_way_back_to_the_loading_page(self):
        binary = program()
        with Session.for_test(self) as s:
            # Once only (sessionStorage survives the round trip): go back; if that reaches the
            # loading page, it hands over again and the page reports "again".
            s.serve("/trading", page("""
                if (sessionStorage.getItem('wentBack')) {
                  ovnReport('again');
                } else {
                  sessionStorage.setItem('wentBack', '1');
                  ovnReport('trading').then(function () {
                    history.back();
                    setTimeout(function () { ovnReport('after-back'); }, 1500);
                  });
                }
            """), host=MEMBER_HOST)
            s.start_program(binary)

            request = s.wait_for_request("/trading?pro=1", timeout=60, host=MEMBER_HOST)
            self.assertEqual(request.user_agent, USER_AGENT)
            report = s.wait_for_report("trading")
            self.assertEqual(report.data["userAgent"], USER_AGENT)
            self.assertEqual(report.user_agent, USER_AGENT)
            self.assertEqual(report.data["historyLength"], 1)

            after = s.wait_for_report("after-back")
            self.assertEqual(after.data["href"], START_URL)
            self.assertEqual(after.data["historyLength"], 1)
            time.sleep(1.0)
            self.assertEqual(s.reports("again"), [])
            self.assertEqual(len(s.requests("/trading?pro=1")), 1)

    def test_own_paths_that_do_not_decode_show_the_loading_page(self):
        binary = program()
        with Session.for_test(self) as s:
            # The member page sends the window to each own path in turn; the loading page it
            # gets there hands over to the start address again, and the next path is taken.
            s.serve("/trading", page("""
                var paths = ['/%zz', '/100%', '/%00'];
                var n = Number(sessionStorage.getItem('n') || 0);
                sessionStorage.setItem('n', String(n + 1));
                ovnReport('trading', { n: n }).then(function () {
                  if (n < paths.length) { location.href = 'casement://localhost' + paths[n]; }
                });
            """), host=MEMBER_HOST)
            s.start_program(binary)

            last = s.wait_for_report(lambda r: r.kind == "trading" and r.data["n"] == 3,
                                     timeout=90)
            self.assertEqual(last.data["href"], START_URL)

    def test_a_second_start_opens_a_second_window_sharing_the_profile(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading", page("""
                ovnReport('trading', { cookie: document.cookie });
                document.cookie = 'instance=first; Max-Age=3600; Secure; SameSite=Lax';
            """), host=MEMBER_HOST)
            first = s.start_program(binary)
            s.wait_for_report("trading", timeout=60)
            s.wait_for_windows(1, "the main window")

            second = s.start_program(binary)
            s.wait_until(lambda: len(s.reports("trading")) == 2, 60, "the second main window's page")
            windows = s.wait_until(
                lambda: (lambda w: w if len(w) == 2 else None)(s.find_windows(PROGRAM_TITLE)),
                15, "two main windows")
            self.assertTrue(first.alive() and second.alive())
            pids = set()
            for wid in windows:
                pids.update(int(n) for n in re.findall(r"\d+", s.xprop(wid, "_NET_WM_PID")))
            self.assertEqual(pids, {first.pid, second.pid})

            # The second process reads the cookie the first one stored in the shared profile.
            reports = s.reports("trading")
            self.assertNotIn("instance=first", reports[0].data["cookie"])
            self.assertIn("instance=first", reports[1].data["cookie"])
            self.assertIn("instance=first", s.requests("/trading?pro=1")[1].headers.get("cookie", ""))


class Profile(unittest.TestCase):
    def test_cookies_and_storage_outlive_the_run_in_the_identifier_folder(self):
        binary = program()
        with StateDir() as state:
            with Session.for_test(self, state=state, run="first") as s:
                s.serve("/trading", page("""
                    document.cookie = 'kept=run1; Max-Age=86400; Secure; SameSite=Lax';
                    localStorage.setItem('kept', 'run1');
                    ovnReport('stored', { cookie: document.cookie });
                """), host=MEMBER_HOST)
                p = s.start_program(binary)
                stored = s.wait_for_report("stored", timeout=60)
                self.assertIn("kept=run1", stored.data["cookie"])
                # The cookie and the site's storage land in the profile folder; the engine
                # writes them out a moment after the change.
                s.wait_until(lambda: state.profile_holds("run1")
                             and state.profile_holds("run1", "utf-16-le"), 30,
                             "the cookie and the site's storage in the profile folder",
                             lambda: str(list(state.profile.rglob("*"))))
                p.stop()

            self.assertFalse((state.home / ".local" / "share" / APP_IDENTIFIER).exists())

            with Session.for_test(self, state=state, run="second") as s:
                s.serve("/trading", page("""
                    ovnReport('seen', { cookie: document.cookie,
                                        stored: localStorage.getItem('kept') });
                """), host=MEMBER_HOST)
                s.start_program(binary)
                request = s.wait_for_request("/trading?pro=1", timeout=60, host=MEMBER_HOST)
                self.assertIn("kept=run1", request.headers.get("cookie", ""))
                seen = s.wait_for_report("seen")
                self.assertIn("kept=run1", seen.data["cookie"])
                self.assertEqual(seen.data["stored"], "run1")


if __name__ == "__main__":
    harness.main()
