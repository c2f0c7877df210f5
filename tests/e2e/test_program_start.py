"""The program starts on its loading page and hands over to the trading page as itself."""

import threading
import unittest

import harness
from harness import OPTIONS, PROGRAM_TITLE, START_URL, USER_AGENT_SUFFIX, Session, image_stats, page


def program():
    if OPTIONS.binary is None or not OPTIONS.binary.is_file():
        raise unittest.SkipTest("the program was not built in this tree (--binary PATH)")
    return OPTIONS.binary


class ProgramStart(unittest.TestCase):
    def test_loading_page_hands_over_as_the_desktop_app(self):
        binary = program()
        with Session.for_test(self) as s:
            held = threading.Event()
            s.serve("/trading", page("ovnReport('trading')"), gate=held)
            s.start_program(binary)

            request = s.wait_for_request("/trading?pro=1", timeout=60, host=harness.MEMBER_HOST)
            self.assertEqual(request.scheme, "https")
            self.assertTrue(request.user_agent.endswith(USER_AGENT_SUFFIX), request.user_agent)

            # The trading page is held back, so the window still shows the loading page.
            window = s.window_geometry(PROGRAM_TITLE)
            seen = {}

            def painted():
                seen["stats"] = image_stats(s.screenshot("loading"), window)
                return 0 < seen["stats"].lit < 0.2 and seen["stats"].mean < 0.2

            s.wait_until(painted, 15, "the loading page on screen", lambda: str(seen))
            held.set()

            report = s.wait_for_report("trading")
            self.assertEqual(report.data["href"], START_URL)
            self.assertTrue(report.data["userAgent"].endswith(USER_AGENT_SUFFIX))
            # location.replace left no entry for the loading page to go back to.
            self.assertEqual(report.data["historyLength"], 1)


if __name__ == "__main__":
    harness.main()
