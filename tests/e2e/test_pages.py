"""What a member sees first and when things go wrong: the loading page keeps moving while the
member site is slow, and a page that cannot be shown says why and offers to try again."""

from __future__ import annotations

import hashlib
import subprocess
import threading
import time
import unittest

import harness
from harness import MEMBER_HOST, PROGRAM_TITLE, START_URL, Session, page, program

BRIDGE_JS = r"""
window.bridgeCall = function (cmd, args) {
  var I = window.__CASEMENT_INTERNALS__;
  if (!I) { return Promise.resolve({ missing: true }); }
  return Promise.race([
    I.invoke(cmd, args).then(function (v) { return { ok: true, value: v }; },
                             function (e) { return { ok: false, error: String(e) }; }),
    new Promise(function (r) { setTimeout(function () { r({ pending: true }); }, 8000); })
  ]);
};
"""


def frame_digest(s: Session, region: harness.Geometry) -> str:
    """A digest of the window's pixels as they are on screen now."""
    shot = s.screenshot("frame")
    pixels = subprocess.run(
        [harness._CONVERT, str(shot), "-crop",
         f"{region.width}x{region.height}+{region.x}+{region.y}", "+repage", "rgb:-"],
        check=True, stdout=subprocess.PIPE).stdout
    return hashlib.sha256(pixels).hexdigest()


class LoadingPage(unittest.TestCase):
    def test_the_loading_page_moves_until_the_site_arrives_and_all_works_after(self):
        binary = program()
        with Session.for_test(self) as s:
            held = threading.Event()
            s.serve("/bridge.js", BRIDGE_JS, content_type="text/javascript")
            s.serve("/trading?pro=1", page("""
                bridgeCall("plugin:app|version").then(function (r) {
                  ovnReport("trading", { version: r });
                  window.open("/trading?popout=1", "_blank", "width=500,height=400");
                });
            """, body="<script src='/bridge.js'></script>"), host=MEMBER_HOST, gate=held)
            s.serve("/trading?popout=1", page("""
                bridgeCall("plugin:window|set_focus").then(function (r) {
                  ovnReport("popout", { focus: r });
                });
            """, body="<script src='/bridge.js'></script>"), host=MEMBER_HOST)
            s.start_program(binary)
            s.wait_for_request("/trading?pro=1", timeout=60, host=MEMBER_HOST)
            window = s.window_geometry(PROGRAM_TITLE)
            # While the site is held back, the loader's bar keeps sweeping: frames differ.
            seen: set[str] = set()
            s.wait_until(lambda: seen.add(frame_digest(s, window)) or len(seen) >= 3, 30,
                         "the loading page to move", lambda: f"{len(seen)} distinct frames")
            held.set()
            report = s.wait_for_report("trading", timeout=60)
            self.assertEqual(report.data["href"], START_URL)
            self.assertEqual(report.data["markerType"], "object")
            self.assertTrue(report.data["version"].get("ok"), report.data)
            popout = s.wait_for_report("popout", timeout=60)
            self.assertTrue(popout.data["focus"].get("ok"), popout.data)
            self.assertEqual(popout.data["markerType"], "undefined")


if __name__ == "__main__":
    harness.main()
