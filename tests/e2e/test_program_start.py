"""The program starts on its loading page and hands over to the trading page as itself."""

import shutil
import signal
import tempfile
import threading
import unittest
from pathlib import Path

import harness
from harness import PROGRAM_TITLE, START_URL, USER_AGENT_SUFFIX, Session, page, program


class ProgramStart(unittest.TestCase):
    def test_loading_page_hands_over_as_the_desktop_app(self):
        binary = program()
        with Session.for_test(self) as s:
            held = threading.Event()
            s.serve("/trading", page("""
                __CASEMENT__.app.getBundleType().then(
                  function (type) { ovnReport('trading', { bundleType: type }); },
                  function (e) { ovnReport('trading', { bundleType: 'error: ' + e }); });
            """), gate=held)
            s.start_program(binary)

            request = s.wait_for_request("/trading?pro=1", timeout=60, host=harness.MEMBER_HOST)
            self.assertEqual(request.scheme, "https")
            self.assertTrue(request.user_agent.endswith(USER_AGENT_SUFFIX), request.user_agent)

            # The trading page is held back, so the window still shows the loading page.
            s.wait_for_loading_page(PROGRAM_TITLE)
            held.set()

            report = s.wait_for_report("trading")
            self.assertEqual(report.data["href"], START_URL)
            self.assertTrue(report.data["userAgent"].endswith(USER_AGENT_SUFFIX))
            # location.replace left no entry for the loading page to go back to.
            self.assertEqual(report.data["historyLength"], 1)
            # Fixed when the program was built: "deb" in the Debian package, none here.
            self.assertEqual(report.data["bundleType"], harness.OPTIONS.bundle_type)

    def test_a_failed_build_reports_on_stderr_and_ends_without_a_window(self):
        # A copy of the program without its web-process extension beside it cannot be built.
        binary = program()
        with Session.for_test(self) as s, tempfile.TemporaryDirectory() as folder:
            alone = Path(folder) / "bin" / binary.name
            alone.parent.mkdir()
            shutil.copy2(binary, alone)
            p = s.start_program(alone, expect_exit=True)
            status = p.wait(30)
            self.assertEqual(status, -signal.SIGABRT)
            report = p.stderr()
            self.assertIn(PROGRAM_TITLE + " could not start: ", report)
            self.assertEqual(s.find_windows(PROGRAM_TITLE), [])


if __name__ == "__main__":
    harness.main()
