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

ELSEWHERE = harness.OTHER_HOSTS[0]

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


def stands_still(s: Session, region: harness.Geometry, span: float = 2.0) -> bool:
    """The window's pixels stay the same for longer than one sweep of the loader's bar (whose
    highlight is out of sight for part of each sweep, so two frames alone could match)."""
    first = frame_digest(s, region)
    start = time.monotonic()
    while time.monotonic() - start < span:
        if frame_digest(s, region) != first:
            return False
    return True


TRADING = page("ovnReport('trading')")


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
            # The site replaced the loader on screen: the window stands still again.
            s.wait_until(lambda: stands_still(s, window), 30,
                         "the window to stand still once the site is shown")
            # The loader's own hand-over was made once, by the window, not again by what
            # showed the loader meanwhile.
            self.assertEqual(len(s.requests("/trading?pro=1")), 1)


    def test_a_redirected_first_page_gets_its_scripts(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", "", host=MEMBER_HOST, status=302,
                    headers={"Location": "/sign-in"})
            s.serve("/sign-in", page("ovnReport('sign-in')"), host=MEMBER_HOST)
            s.start_program(binary)
            report = s.wait_for_report("sign-in", timeout=60)
            self.assertEqual(report.data["href"], f"https://{MEMBER_HOST}/sign-in")
            self.assertEqual(report.data["markerType"], "object")
            self.assertEqual(report.data["casementType"], "object")


class ErrorPages(unittest.TestCase):
    def test_name_not_found_and_a_refused_navigation_shows_no_error_page(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page(f"""
                if (!sessionStorage.left) {{
                  sessionStorage.left = "1";
                  // A frame that cannot load shows no error page of ours over the page.
                  var f = document.createElement("iframe");
                  f.src = "https://nowhere.{ELSEWHERE}/frame";
                  document.body.appendChild(f);
                  location.href = "mailto:desk@ovnguild.com";
                  setTimeout(function () {{ location.href = "https://{ELSEWHERE}/away"; }}, 700);
                  setTimeout(function () {{
                    ovnReport("stayed");
                    location.href = "https://nowhere.ovnguild.com/trading";
                  }}, 2000);
                }}
            """), host=MEMBER_HOST)
            s.start_program(binary)
            # Handed to the system (and a frame that failed): the page stays, no error page
            # takes its place.
            s.wait_for_open("mailto:desk@ovnguild.com")
            s.wait_for_open(f"https://{ELSEWHERE}/away")
            self.assertEqual(s.wait_for_report("stayed", timeout=30).data["href"], START_URL)
            # A club host that no name service knows.
            text = s.page_text("nowhere.ovnguild.com")
            self.assertIn("could not be found", text)
            self.assertIn("Try again", text)

    def test_refused_connection_then_try_again_and_f5_load_the_site(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", TRADING, host=MEMBER_HOST)
            https = s._servers[0]
            https.shutdown()
            https.server_close()
            s.start_program(binary)
            text = s.page_text("refused the connection")
            self.assertIn(MEMBER_HOST, text)
            self.assertIn("Try again", text)
            # Nothing retries by itself.
            time.sleep(2.0)
            self.assertEqual(s.reports("trading"), [])
            s._servers[0] = restart_https(s)
            s.press("Return")  # "Try again" has the focus
            self.assertEqual(s.wait_for_report("trading", timeout=30).data["href"], START_URL)

            # F5 on an error page loads the failed address again too: an empty 500 first.
            s.serve("/trading?pro=1", "", host=MEMBER_HOST, status=500)
            s.press("F5")
            text = s.page_text("HTTP 500")
            self.assertIn("sent no page", text)
            s.serve("/trading?pro=1", TRADING, host=MEMBER_HOST)
            s.press("F5")
            s.wait_until(lambda: len(s.reports("trading")) == 2, 30, "the site again after F5")
            # Ctrl+R reloads the member site itself.
            s.press("ctrl+r")
            s.wait_until(lambda: len(s.reports("trading")) == 3, 30, "the site after Ctrl+R")

    def test_a_failed_tls_check_says_so_and_offers_no_way_past(self):
        binary = program()
        with Session.for_test(self, trust_ca=False) as s:
            s.serve("/trading?pro=1", TRADING, host=MEMBER_HOST)
            s.start_program(binary)
            text = s.page_text("certificate")
            self.assertIn(MEMBER_HOST, text)
            self.assertIn("not trusted", text)
            for way_past in ("proceed", "continue", "anyway", "exception"):
                self.assertNotIn(way_past, text.lower())
            s.press("Return")  # "Try again" checks again, and fails again
            time.sleep(2.0)
            s.page_text("not trusted")
            self.assertEqual(s.reports("trading"), [])
            self.assertEqual([r for r in s.requests() if r.path == "/trading"], [])


def restart_https(s: Session) -> harness._Server:
    tls = harness.ssl.SSLContext(harness.ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(s._dir / "tls" / "server.pem", s._dir / "tls" / "server.key")
    server = harness._Server(443, "https", s.standin, tls)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


if __name__ == "__main__":
    harness.main()
