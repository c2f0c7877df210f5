"""The navigation and new-window policies of the program's windows, seen from the pages."""

import threading
import unittest

import harness
from harness import MEMBER_HOST, USER_AGENT_SUFFIX, Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]
TRADING = f"https://{MEMBER_HOST}/trading?pro=1"


class NavigationPolicy(unittest.TestCase):
    def test_frames_load_unjudged_and_refused_top_level_navigations_go_to_the_system(self):
        binary = program()
        with Session.for_test(self) as s:
            # The trading page embeds a frame of another site (it must load), then tries to
            # leave for that site and for a mail address (both must go to the system while
            # the page stays), then reports that it is still there.
            s.serve("/trading", page(f"""
                ovnReport('trading');
                var f = document.createElement('iframe');
                f.src = 'https://{ELSEWHERE}/frame';
                f.onload = function () {{
                  location.href = 'https://{ELSEWHERE}/away';
                  setTimeout(function () {{ location.href = 'mailto:desk@ovnguild.com'; }}, 700);
                  setTimeout(function () {{ ovnReport('still-here'); }}, 2000);
                }};
                document.body.appendChild(f);
            """), host=MEMBER_HOST)
            s.serve("/frame", page("ovnReport('frame')"), host=ELSEWHERE)
            s.serve("/away", page("ovnReport('away')"), host=ELSEWHERE)
            s.start_program(binary)

            frame = s.wait_for_report("frame", timeout=60)
            self.assertFalse(frame.data["isTop"])
            self.assertEqual(frame.host, ELSEWHERE)
            # Frames get the scripts of every document too.
            self.assertEqual(frame.data["markerType"], "object")

            s.wait_for_open(f"https://{ELSEWHERE}/away")
            s.wait_for_open("mailto:desk@ovnguild.com")
            still = s.wait_for_report("still-here")
            self.assertEqual(still.data["href"], TRADING)
            self.assertEqual(s.reports("away"), [])
            self.assertNotIn(f"https://{ELSEWHERE}/frame", s.recorded_opens())


class PopoutPolicy(unittest.TestCase):
    def test_trading_popout_opens_a_window_of_its_own_and_others_go_to_the_system(self):
        binary = program()
        with Session.for_test(self) as s:
            release = threading.Event()
            s.serve("/trading?pro=1", page("""
                ovnReport('trading');
                var denied = window.open('https://elsewhere.example/x', '_blank');
                var blank = window.open('', '_blank');
                ovnReport('denied', { deniedIsNull: denied === null, blankIsNull: blank === null });
                window.open('/trading?popout=1', '_blank', 'width=640,height=420,left=40,top=50');
            """), host=MEMBER_HOST)
            s.serve("/trading?popout=1", page("""
                ovnReport('popout').then(function () {
                  return fetch('/release');
                }).then(function () { window.close(); });
            """), host=MEMBER_HOST)
            s.serve("/release", "ok", content_type="text/plain", gate=release)
            s.start_program(binary)

            denied = s.wait_for_report("denied", timeout=60)
            self.assertTrue(denied.data["deniedIsNull"])
            self.assertTrue(denied.data["blankIsNull"])
            s.wait_for_open("https://elsewhere.example/x")
            # An empty window a script opens is refused too ("about:blank" goes to the system,
            # which has no handler for it here).

            popout = s.wait_for_report("popout")
            self.assertFalse(popout.user_agent.endswith(USER_AGENT_SUFFIX), popout.user_agent)
            self.assertTrue(popout.data["hasOpener"])
            self.assertEqual((popout.data["innerWidth"], popout.data["innerHeight"]), (640, 420))
            s.wait_for_windows(2, "the main and the pop-out window")

            # The pop-out's own close ends its window; the main window stays.
            release.set()
            s.wait_for_windows(1, "the pop-out window closed")

    # WebKitGTK 2.50 gives a page that window.open() creates the opener's user content
    # manager, so per-view scripts are run by the web-process extension instead: a pop-out
    # of the main window must run its own scripts (the close shim), not the main window's
    # (the marker).
    def test_popout_pages_get_their_own_scripts(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("window.open('/trading?popout=1', '_blank');"),
                    host=MEMBER_HOST)
            s.serve("/trading?popout=1",
                    page("ovnReport('popout', { closeSrc: String(window.close) });"),
                    host=MEMBER_HOST)
            s.start_program(binary)
            popout = s.wait_for_report("popout", timeout=60)
            self.assertEqual(popout.data["markerType"], "undefined")
            self.assertNotIn("[native code]", popout.data["closeSrc"])


if __name__ == "__main__":
    harness.main()
