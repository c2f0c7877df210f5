"""The engine floor hands over to the trading page: proves the harness's namespaces, hosts file,
trusted test CA, desktop and screenshots with a program known to be simple."""

import threading
import unittest

import harness
from harness import OPTIONS, START_URL, Session, page

FLOOR_TITLE = "OVN engine floor"


def floor():
    if OPTIONS.floor is None or not OPTIONS.floor.is_file():
        raise unittest.SkipTest("no engine floor given (--floor PATH)")
    return OPTIONS.floor


class FloorHandover(unittest.TestCase):
    def test_hands_over_over_trusted_tls_after_painting(self):
        with Session.for_test(self) as s:
            # Held back so the loading page stays on screen long enough to be looked at.
            held = threading.Event()
            s.serve("/trading", page("ovnReport('trading')"), gate=held)
            s.start_program(floor(), name="floor")

            request = s.wait_for_request("/trading?pro=1", timeout=45)
            self.assertEqual(request.scheme, "https")
            self.assertEqual(request.host, harness.MEMBER_HOST)

            s.wait_for_loading_page(FLOOR_TITLE)
            held.set()

            report = s.wait_for_report("trading")
            self.assertEqual(report.data["href"], START_URL)
            self.assertEqual(report.data["historyLength"], 1)
            self.assertEqual(report.data["markerType"], "undefined")
            self.assertEqual(s.tls_errors(), [])
            # A window manager runs: the maximised window fills the screen and says so.
            self.assertTrue({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                            <= s.window_state(FLOOR_TITLE))
            self.assertGreaterEqual(s.window_geometry(FLOOR_TITLE).width, 1900)

    def test_untrusted_certificate_is_refused(self):
        # Without the test CA in the bundle the engine must stop at the handshake: shows that
        # the bundle bound over the system one is what the engine trusts.
        with Session.for_test(self, trust_ca=False) as s:
            s.serve("/trading", page("ovnReport('trading')"))
            s.start_program(floor(), name="floor")
            s.wait_until(s.tls_errors, 45, "a refused TLS handshake")
            self.assertEqual(s.requests("/trading"), [])

    def test_exit_after_handover_reports_time(self):
        with Session.for_test(self) as s:
            s.serve("/trading", page())
            p = s.start_program(floor(), ["--exit-after-handover"], name="floor",
                                expect_exit=True)
            self.assertEqual(p.wait(60), 0, p.stderr())
            words = p.stdout().split()
            self.assertEqual(words[0], "handover-finished-ms")
            self.assertGreater(int(words[1]), 0)
            self.assertEqual(len(s.requests("/trading?pro=1")), 1)

    def test_exit_after_handover_fails_without_the_page(self):
        # Benchmarks must not time an error page: an untrusted site is no hand-over.
        with Session.for_test(self, trust_ca=False) as s:
            s.serve("/trading", page())
            p = s.start_program(floor(), ["--exit-after-handover"], name="floor",
                                expect_exit=True)
            self.assertEqual(p.wait(60), 1)
            self.assertIn("handover-failed", p.stderr())


if __name__ == "__main__":
    harness.main()
