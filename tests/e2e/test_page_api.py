"""The framework's page API and its plugins, seen from the member site's pages: window
commands from a pop-out, web notifications reaching the desktop's notification service, and
new-window links going where the new-window policy sends them."""

import sys
import threading
import unittest
from pathlib import Path

import harness
from harness import APP_IDENTIFIER, MEMBER_HOST, PROGRAM_TITLE, Session, page, program

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dbus_standins import read_log  # noqa: E402

STANDINS = Path(__file__).resolve().parent / "dbus_standins.py"
ELSEWHERE = harness.OTHER_HOSTS[0]


def start_notification_service(s: Session) -> Path:
    log = s.out / "notifications.jsonl"
    s.start_program(sys.executable, [str(STANDINS), "notifications", "--log", str(log)],
                    name="standin-notifications", expect_exit=True)
    s.wait_until(lambda: any(e["event"] == "ready" for e in read_log(log)), 15,
                 "the notification stand-in")
    return log


class PageApi(unittest.TestCase):
    def test_popout_closes_itself_through_the_framework(self):
        binary = program()
        with Session.for_test(self) as s:
            release = threading.Event()
            s.serve("/trading?pro=1", page("""
                ovnReport('trading');
                window.open('/trading?popout=1', '_blank', 'width=640,height=420');
            """), host=MEMBER_HOST)
            # A granted command answers; an ungranted one is refused by name; then the page's
            # own window.close() goes through the framework's close command.
            s.serve("/trading?popout=1", page("""
                var w = __CASEMENT__.window.getCurrentWindow();
                w.setFocus().then(function (answer) {
                  return w.isFullscreen().then(function () { return 'granted'; },
                                               function (e) { return String(e); })
                    .then(function (refusal) {
                      return ovnReport('popout', { label: w.label, focus: answer,
                                                   refusal: refusal });
                    });
                }, function (e) { return ovnReport('popout', { label: w.label, error: String(e) }); })
                .then(function () { return fetch('/release'); })
                .then(function () { window.close(); });
            """), host=MEMBER_HOST)
            s.serve("/release", "ok", content_type="text/plain", gate=release)
            s.start_program(binary)

            popout = s.wait_for_report("popout", timeout=60)
            self.assertEqual(popout.data.get("label"), "popout-1")
            self.assertNotIn("error", popout.data)
            self.assertIsNone(popout.data["focus"])
            self.assertEqual(popout.data["refusal"],
                             "Command plugin:window|is_fullscreen not allowed by ACL")
            s.wait_for_windows(2, "two windows")
            release.set()
            s.wait_for_windows(1, "the pop-out to close")

    def test_popout_on_another_club_host_closes_by_the_pages_own_close(self):
        # No grant covers another club host: the framework's close is refused there, and the
        # close shim falls back to the page's own close, which still ends the pop-out.
        binary = program()
        with Session.for_test(self) as s:
            release = threading.Event()
            s.serve("/trading?pro=1", page("""
                ovnReport('trading');
                window.open('https://other.ovnguild.com/trading?popout=1', '_blank',
                            'width=640,height=420');
            """), host=MEMBER_HOST)
            s.serve("/trading?popout=1", page("""
                var w = __CASEMENT__.window.getCurrentWindow();
                w.close().then(function () { return 'granted'; }, function (e) { return String(e); })
                .then(function (answer) { return ovnReport('popout', { close: answer }); })
                .then(function () { return fetch('/release'); })
                .then(function () { window.close(); });
            """), host="other.ovnguild.com")
            s.serve("/release", "ok", content_type="text/plain", gate=release,
                    host="other.ovnguild.com")
            s.start_program(binary)

            popout = s.wait_for_report("popout", timeout=60)
            self.assertEqual(popout.data["close"],
                             "Command plugin:window|close not allowed by ACL")
            s.wait_for_windows(2, "two windows")
            release.set()
            s.wait_for_windows(1, "the pop-out to close by its own close")

    def test_web_notifications_reach_the_desktop(self):
        binary = program()
        with Session.for_test(self) as s:
            log = start_notification_service(s)
            s.serve("/trading?pro=1", page("""
                var before = Notification.permission;
                setTimeout(function () {
                  var after = Notification.permission;
                  var threw = '';
                  try { Notification.permission = 'granted'; } catch (e) { threw = e.message; }
                  new Notification('Price alert', { body: 'BTC crossed 100k' });
                  ovnReport('notification', { before: before, after: after, threw: threw,
                                              api: typeof __CASEMENT__.notification });
                }, 0);
            """), host=MEMBER_HOST)
            s.start_program(binary)

            report = s.wait_for_report("notification", timeout=60)
            self.assertEqual(report.data["after"], "denied")
            self.assertEqual(report.data["threw"], "Readonly property")
            self.assertEqual(report.data["api"], "object")
            shown = s.wait_until(
                lambda: next((e for e in read_log(log) if e["event"] == "notify"), None), 20,
                "the notification to reach the service")
            self.assertEqual(shown["summary"], "Price alert")
            self.assertEqual(shown["body"], "BTC crossed 100k")
            self.assertEqual(shown["app_name"], PROGRAM_TITLE)
            self.assertEqual(shown["hints"].get("desktop-entry"), APP_IDENTIFIER)

    def test_new_window_links_go_where_the_policy_sends_them(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page(f"""
                ovnReport('trading');
                document.getElementById('ext').click();
                document.getElementById('pop').click();
                var alt = new MouseEvent('click', {{ bubbles: true, cancelable: true, altKey: true }});
                document.getElementById('alt').addEventListener('click', function (e) {{
                  ovnReport('alt', {{ prevented: e.defaultPrevented }});
                  e.preventDefault();
                }});
                document.getElementById('alt').dispatchEvent(alt);
            """, body=f"""
                <a id="ext" href="https://{ELSEWHERE}/ext" target="_blank">elsewhere</a>
                <a id="pop" href="/trading?popout=7" target="_blank">pop out</a>
                <a id="alt" href="https://{ELSEWHERE}/alt" target="_blank">alt</a>
            """), host=MEMBER_HOST)
            s.serve("/trading?popout=7", page("ovnReport('popout')"), host=MEMBER_HOST)
            s.start_program(binary)

            s.wait_for_open(f"https://{ELSEWHERE}/ext", timeout=60)
            s.wait_for_report("popout", timeout=30)
            alt = s.wait_for_report("alt")
            self.assertFalse(alt.data["prevented"])
            self.assertNotIn(f"https://{ELSEWHERE}/alt", s.recorded_opens())
            self.assertNotIn(f"https://{MEMBER_HOST}/trading?popout=7", s.recorded_opens())

    def test_bad_notification_arguments_are_refused_before_anything_is_shown(self):
        binary = program()
        with Session.for_test(self) as s:
            log = start_notification_service(s)
            s.serve("/trading?pro=1", page("""
                var N = __CASEMENT__.notification, out = {};
                function keep(name, p) {
                  return p.then(function (v) { out[name] = { ok: v }; },
                                function (e) { out[name] = { error: String(e) }; });
                }
                keep('nul', N.sendNotification({ title: 'cut\\u0000here' }))
                  .then(function () { return keep('nulBody', N.sendNotification(
                      { title: 'nul body', body: 'a\\u0000b' })); })
                  .then(function () { return keep('numberBody', N.sendNotification(
                      { title: 'number body', body: 5 })); })
                  .then(function () { return keep('batch', N.batch(
                      [{ title: 'first of batch' }, { title: 'second', body: [] }])); })
                  .then(function () { return keep('action', N.registerActionTypes(
                      [{ id: 'alerts', actions: [{ id: 'open', title: 'Op\\u0000en' }] }])); })
                  .then(function () { return keep('last', N.sendNotification(
                      { title: 'last', body: 'shown' })); })
                  .then(function () { ovnReport('answers', { answers: out }); });
            """), host=MEMBER_HOST)
            s.start_program(binary)

            a = s.wait_for_report("answers", timeout=60).data["answers"]
            prefix = "command notify: "
            self.assertEqual(a["nul"], {"error": prefix + "a notification's title must not "
                                        "contain NUL characters"})
            self.assertEqual(a["nulBody"], {"error": prefix + "a notification's body must not "
                                            "contain NUL characters"})
            self.assertEqual(a["numberBody"], {"error": prefix + "a notification's body must "
                                               "be a string"})
            self.assertEqual(a["batch"], {"error": "command batch: notification 2 of the "
                                          "batch: a notification's body must be a string"})
            self.assertEqual(a["action"], {"error": "command register_action_types: an "
                                           "action's id and title must not contain NUL "
                                           "characters"})
            self.assertEqual(a["last"], {"ok": None})
            # Shown in order: once the last is there, nothing before it was shown.
            s.wait_until(lambda: any(e["event"] == "notify" and e["summary"] == "last"
                                     for e in read_log(log)), 20, "the last notification")
            shown = [e["summary"] for e in read_log(log) if e["event"] == "notify"]
            self.assertEqual(shown, ["last"])

    def test_the_link_fallback_keeps_the_links_rel(self):
        # No window is granted the link opener, so these clicks take the fallback; the page
        # notes what the fallback asks window.open() for.
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("""
                var realOpen = window.open, asked = [];
                window.open = function (url, target, features) {
                  asked.push([url, target, features === undefined ? null : features]);
                  var w = realOpen.apply(window, arguments);
                  if (asked.length === 2) { ovnReport('asked', { asked: asked }); }
                  return w;
                };
                document.getElementById('noreferrer').click();
                document.getElementById('noopener').click();
            """, body="""
                <a id="noopener" href="/trading?popout=8" target="_blank"
                   rel="NoOpener">noopener</a>
                <a id="noreferrer" href="/trading?popout=9" target="_blank"
                   rel="external noreferrer">noreferrer</a>
            """), host=MEMBER_HOST)
            for n in (8, 9):
                s.serve(f"/trading?popout={n}", page(f"ovnReport('popout-{n}')"),
                        host=MEMBER_HOST)
            s.start_program(binary)

            asked = s.wait_for_report("asked", timeout=60).data["asked"]
            base = f"https://{MEMBER_HOST}/trading?popout="
            self.assertCountEqual(asked, [[base + "9", "_blank", "noreferrer"],
                                          [base + "8", "_blank", "noopener"]])
            noopener = s.wait_for_report("popout-8", timeout=60).data
            self.assertFalse(noopener["hasOpener"])
            self.assertEqual(noopener["referrer"], f"https://{MEMBER_HOST}/trading?pro=1")
            # Without its referrer, nothing tells the new-window policy that a club page asked,
            # and the fallback runs after a round trip, no longer in the click's gesture: the
            # pop-out is refused. Whatever opened, nothing of it carried the referrer.
            for r in s.requests("/trading?popout=9"):
                self.assertFalse(r.headers.get("referer"))
            for r in s.reports("popout-9"):
                self.assertFalse(r.data["hasOpener"])
                self.assertEqual(r.data["referrer"], "")

    def test_main_window_commands_answer(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("""
                var C = __CASEMENT__, w = C.window.getCurrentWindow(), out = {};
                function keep(name, p) {
                  return p.then(function (v) { out[name] = v; },
                                function (e) { out[name] = 'error: ' + e; });
                }
                var got = new Promise(function (resolve) {
                  C.event.listen('ping', function (e) { resolve(e.payload); });
                });
                Promise.all([
                  keep('name', C.app.getName()),
                  keep('version', C.app.getVersion()),
                  keep('framework', C.app.getFrameworkVersion()),
                  keep('join', C.path.join('a', '../b', 'c.txt')),
                  keep('appData', C.path.appDataDir()),
                  keep('windows', C.window.getAllWindows().then(function (l) {
                    return l.map(function (x) { return x.label; }); })),
                  keep('size', w.innerSize()),
                  keep('maximized', w.isMaximized()),
                  keep('title', w.title()),
                  keep('image', C.image.Image.new([1, 2, 3, 4], 1, 1).then(function (i) {
                    return i.size(); })),
                  keep('badImage', C.image.Image.new([1, 2, 3], 1, 1)),
                  keep('nsapp', C.core.invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: 1 })),
                  keep('activity', w.activityName()),
                ]).then(function () {
                  return C.event.emit('ping', { n: 42 });
                }).then(function () {
                  return Promise.race([got, new Promise(function (r) { setTimeout(r, 5000); })]);
                }).then(function (payload) {
                  out.ping = payload;
                  ovnReport('answers', { answers: out });
                });
            """), host=MEMBER_HOST)
            s.start_program(binary)

            a = s.wait_for_report("answers", timeout=60).data["answers"]
            self.assertEqual(a["name"], PROGRAM_TITLE)
            self.assertEqual(a["version"], "1.2.0")
            self.assertEqual(a["join"], "b/c.txt")
            self.assertTrue(a["appData"].endswith("/" + APP_IDENTIFIER), a["appData"])
            self.assertEqual(a["windows"], ["main"])
            self.assertGreater(a["size"]["width"], 900)
            self.assertTrue(a["maximized"])
            self.assertEqual(a["title"], PROGRAM_TITLE)
            self.assertEqual(a["image"], {"width": 1, "height": 1})
            self.assertEqual(a["badImage"],
                             "error: command new: a 1x1 image needs 4 bytes of RGBA, not 3")
            self.assertEqual(a["nsapp"],
                             "error: set_as_help_menu_for_nsapp is only available on macOS")
            self.assertEqual(a["activity"], "error: activity_name is only available on Android")
            self.assertEqual(a["ping"], {"n": 42})


if __name__ == "__main__":
    harness.main()
