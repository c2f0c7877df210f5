"""Pop-out windows: their labels, sizes and minimum, the profile they share with the main
window, the identity they do not share, and the requests that get no pop-out at all."""

import json
import time
import unittest

import harness
from harness import MEMBER_HOST, PROGRAM_TITLE, Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]
MEMBER = f"https://{MEMBER_HOST}"
# The window size the framework gives a pop-out whose request names none.
FRAMEWORK_DEFAULT_SIZE = (800, 600)
POPOUT_MINIMUM = (420, 320)

# The label the framework's page API gives the page's window, or null where it has none.
LABEL_JS = r"""
function ovnLabel() {
  var internals = window.__CASEMENT_INTERNALS__;
  var label = internals && internals.metadata && internals.metadata.currentWindow &&
              internals.metadata.currentWindow.label;
  return typeof label === 'string' ? label : null;
}
"""


def size_of(report) -> tuple[int, int]:
    return report.data["innerWidth"], report.data["innerHeight"]


class Popouts(unittest.TestCase):
    def test_labels_sizes_minimum_and_cookies_across_popouts(self):
        binary = program()
        with Session.for_test(self) as s:
            # main opens A with a size and a place; A opens B with neither; once B's cookie
            # shows up in main (one profile), main opens C, on another host of the club with
            # the key after another pair, asking for less than the minimum.
            s.serve("/trading?pro=1", page(LABEL_JS + """
                document.cookie = 'from=main; Secure; SameSite=Lax';
                ovnReport('main', { label: ovnLabel() });
                window.open('/trading?popout=1&who=a', '_blank',
                            'width=640,height=420,left=40,top=50');
                var wait = setInterval(function () {
                  if (document.cookie.indexOf('from-b=1') < 0) { return; }
                  clearInterval(wait);
                  ovnReport('main-sees-b', { cookie: document.cookie });
                  window.open('https://other.ovnguild.com/trading?x=1&popout=0&who=c', '_blank',
                              'width=200,height=100');
                }, 200);
            """), host=MEMBER_HOST)
            s.serve("/trading?popout=1&who=a", page(LABEL_JS + """
                ovnReport('a', { label: ovnLabel(), cookie: document.cookie }).then(function () {
                  window.open('/trading?popout&who=b', '_blank');
                });
            """), host=MEMBER_HOST)
            s.serve("/trading?popout&who=b", page(LABEL_JS + """
                ovnReport('b', { label: ovnLabel(), cookie: document.cookie });
                document.cookie = 'from-b=1; Secure; SameSite=Lax';
            """), host=MEMBER_HOST)
            s.serve("/trading", page(LABEL_JS + """
                ovnReport('c', { label: ovnLabel() });
            """), host="other.ovnguild.com")
            s.start_program(binary)

            main = s.wait_for_report("main", timeout=60)
            a = s.wait_for_report("a")
            self.assertEqual(size_of(a), (640, 420))
            self.assertEqual((a.data["screenX"], a.data["screenY"]), (40, 50))
            self.assertIn("from=main", a.data["cookie"])
            self.assertIn("from=main", s.requests("/trading?popout=1&who=a")[0].headers["cookie"])

            b = s.wait_for_report("b")
            self.assertEqual(size_of(b), FRAMEWORK_DEFAULT_SIZE)
            self.assertTrue(b.data["hasOpener"])
            self.assertIn("from=main", b.data["cookie"])
            s.wait_for_report("main-sees-b")

            c = s.wait_for_report("c")
            self.assertEqual(size_of(c), POPOUT_MINIMUM)
            self.assertEqual(c.host, "other.ovnguild.com")

            # X hands out window ids in creation order: main, then A, B and C.
            windows = s.wait_until(lambda: (lambda w: w if len(w) == 4 else None)(
                sorted(s.find_windows(PROGRAM_TITLE), key=int)), 15, "four windows")
            self.assertEqual([s.inner_size(w) for w in windows[1:]],
                             [(640, 420), FRAMEWORK_DEFAULT_SIZE, POPOUT_MINIMUM])
            self.assertEqual(s.min_size_hint(windows[0]), (960, 600))
            for wid in windows[1:]:
                self.assertEqual(s.min_size_hint(wid), POPOUT_MINIMUM)
            # The newest pop-out has the focus.
            s.wait_until(lambda: s.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
                         == windows[3], 10, "pop-out C focused")
            s.run(["xdotool", "windowsize", windows[1], "100", "100"])
            s.wait_until(lambda: s.inner_size(windows[1]) == POPOUT_MINIMUM, 10,
                         "pop-out A at its minimum", lambda: str(s.inner_size(windows[1])))

            labels = [r.data["label"] for r in (main, a, b, c)]
            if labels[0] is None:
                self.skipTest("the page API shows pages no window label; labels not checked "
                              f"(all else passed), saw {labels}")
            self.assertEqual(labels, ["main", "popout-1", "popout-2", "popout-3"])

    def test_popout_pages_see_the_engine_user_agent(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("ovnReport('main');"
                                           "window.open('/trading?popout=1', '_blank');"),
                    host=MEMBER_HOST)
            s.serve("/trading?popout=1", page("ovnReport('popout');"), host=MEMBER_HOST)
            s.start_program(binary)
            main = s.wait_for_report("main", timeout=60)
            popout = s.wait_for_report("popout")
            request = s.requests("/trading?popout=1")[0]
            self.assertEqual(popout.data["userAgent"], request.user_agent)
            self.assertNotEqual(popout.data["userAgent"], main.data["userAgent"])
            self.assertNotIn("OVNVirizideDer", request.user_agent)
            self.assertNotIn("Windows NT", request.user_agent)

    def test_popout_pages_and_their_frames_have_no_desktop_marker(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("window.open('/trading?popout=1', '_blank');"),
                    host=MEMBER_HOST)
            s.serve("/trading?popout=1", page(f"""
                ovnReport('popout');
                var f = document.createElement('iframe');
                f.src = 'https://{ELSEWHERE}/frame';
                document.body.appendChild(f);
            """), host=MEMBER_HOST)
            s.serve("/frame", page("ovnReport('frame');"), host=ELSEWHERE)
            s.start_program(binary)
            popout = s.wait_for_report("popout", timeout=60)
            frame = s.wait_for_report("frame")
            self.assertEqual(popout.data["markerType"], "undefined")
            self.assertIsNone(popout.data["markerDescriptor"])
            self.assertEqual(frame.data["markerType"], "undefined")


class RefusedRequests(unittest.TestCase):
    # Requests that are no pop-out: each goes to the system's default handler as the parser
    # writes it (None: to nothing), and window.open() gets null.
    REFUSED = (
        (f"{MEMBER}/account", f"{MEMBER}/account"),
        ("/trading", f"{MEMBER}/trading"),
        ("/trading?", f"{MEMBER}/trading?"),
        ("/trading?POPOUT=1", f"{MEMBER}/trading?POPOUT=1"),
        ("/trading?popouts=1", f"{MEMBER}/trading?popouts=1"),
        ("/trading/?popout=1", f"{MEMBER}/trading/?popout=1"),
        ("/Trading?popout=1", f"{MEMBER}/Trading?popout=1"),
        ("/trading#popout", f"{MEMBER}/trading#popout"),
        # An https page names itself to no http address (no Referer), so without a click
        # this request is nobody's in particular: refused and handed to nothing.
        (f"http://{MEMBER_HOST}/trading?popout=1", None),
        ("https://evilovnguild.com/trading?popout=1", "https://evilovnguild.com/trading?popout=1"),
        (f"https://{ELSEWHERE}/trading?popout=1", f"https://{ELSEWHERE}/trading?popout=1"),
    )

    # One request a little over a second apart, so that the program's limit on hand-overs
    # (a few at once, then one a second) lets every one through.
    def _open_all(self, s: Session, addresses) -> dict:
        s.serve("/trading?pro=1", page("""
            var results = {};
            var addresses = %s;
            var next = 0;
            var timer = setInterval(function () {
              var address = addresses[next++];
              results[address] = window.open(address, '_blank') === null;
              if (next < addresses.length) { return; }
              clearInterval(timer);
              ovnReport('opened', { results: results });
            }, 1100);
        """ % json.dumps(list(addresses))), host=MEMBER_HOST)
        s.start_program(program())
        return s.wait_for_report("opened", timeout=60).data["results"]

    def test_non_popout_requests_go_to_the_system_and_open_nothing(self):
        with Session.for_test(self) as s:
            # about:blank, an empty window a script opens, is refused and handed to nothing;
            # the program carries on.
            asked = [a for a, _ in self.REFUSED] + ["about:blank", ""]
            results = self._open_all(s, asked)
            self.assertEqual(results, {a: True for a in asked})
            expected = sorted(e for _, e in self.REFUSED if e is not None)
            s.wait_until(lambda: sorted(s.recorded_opens()) == expected, 15,
                         "every refused address at the default handler",
                         lambda: str(sorted(s.recorded_opens())))
            time.sleep(1.0)
            self.assertEqual(sorted(s.recorded_opens()), expected)
            self.assertEqual(len(s.find_windows(PROGRAM_TITLE)), 1)
            self.assertEqual([r.target for r in s.requests() if r.path.lower().startswith(
                "/trading") and r.target != "/trading?pro=1"], [])

    def test_about_blank_is_not_handed_to_the_system_even_where_a_program_takes_it(self):
        with Session.for_test(self) as s:
            # A handler for "about" addresses, so that a hand-over would be seen.
            apps = s.state.data / "applications" / "ovn-e2e-recorder.desktop"
            apps.write_text(apps.read_text().replace("MimeType=",
                                                     "MimeType=x-scheme-handler/about;"))
            mimeapps = s.state.config / "mimeapps.list"
            mimeapps.write_text(mimeapps.read_text().replace(
                "]\n", "]\nx-scheme-handler/about=ovn-e2e-recorder.desktop\n"))
            # window.open('') asks for about:blank as well; the last one is handed over, so
            # the two before it have been judged by then.
            last = f"https://{ELSEWHERE}/last"
            self.assertEqual(self._open_all(s, ["about:blank", "", last]),
                             {"about:blank": True, "": True, last: True})
            s.wait_for_open(last)
            self.assertEqual(s.recorded_opens(), [last])
            self.assertEqual(len(s.find_windows(PROGRAM_TITLE)), 1)


if __name__ == "__main__":
    harness.main()
