"""Downloads: only club pages may save files, always into the download folder and under a name
that replaces nothing; a frame of another site saves nothing anywhere."""

from __future__ import annotations

import os
import threading
import unittest
from pathlib import Path

import harness
from harness import MEMBER_HOST, Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]
OTHER_CLUB_HOST = "other.ovnguild.com"


def attachment(name: str) -> dict[str, str]:
    return {"Content-Disposition": f'attachment; filename="{name}"'}


# Saves a file the way pages do, with no click: a link with a download attribute clicked by
# script, a frame sent to an attachment, and a link to a blob with a name of its own.
SAVE_JS = r"""
window.saveByLink = function (href, name) {
  var a = document.createElement("a");
  a.href = href; a.download = name; document.body.appendChild(a); a.click();
};
window.saveByFrame = function (src) {
  var f = document.createElement("iframe");
  f.style.display = "none"; f.src = src; document.body.appendChild(f);
};
window.saveBlob = function (text, name) {
  saveByLink(URL.createObjectURL(new Blob([text], { type: "application/octet-stream" })), name);
};
"""


def save_page(script: str) -> str:
    return page("", body="<script src='/save.js'></script><script>" + script + "</script>")


def files_under(root: Path) -> dict[str, bytes]:
    """Every regular file below `root`, by its path relative to it (the browser profile and
    caches excluded: the engine keeps its own files there)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in (".cache", ".local")]
        for name in filenames:
            path = Path(dirpath) / name
            if path.is_file():
                found[str(path.relative_to(root))] = path.read_bytes()
    return found


class Downloads(unittest.TestCase):
    def session(self, s: Session) -> Path:
        """Gives the session's user a download folder (as xdg-user-dirs writes it)."""
        downloads = s.state.home / "Downloads"
        downloads.mkdir()
        (s.state.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        s.serve("/save.js", SAVE_JS, content_type="text/javascript")
        return downloads

    def test_a_foreign_frame_saves_nothing_and_club_pages_replace_nothing(self):
        program()
        with Session.for_test(self) as s:
            downloads = self.session(s)
            (downloads / "report.csv").write_bytes(b"the user's own report\n")
            payload = b"#!/bin/sh\necho owned\n"
            for name in ("update.desktop", "run-me.sh", ".bashrc"):
                s.serve(f"/attach/{name}", payload, host=ELSEWHERE,
                        content_type="application/octet-stream", headers=attachment(name))
            s.serve("/run-me.sh", payload, host=ELSEWHERE, content_type="text/plain")
            s.serve("/attack", save_page("""
              saveByLink("/run-me.sh", "run-me.sh");
              saveByFrame("/attach/update.desktop");
              saveByFrame("/attach/.bashrc");
              saveBlob("echo owned", "autostart.sh");
              saveByLink("data:application/octet-stream,echo%20owned", "data-drop.sh");
              ovnReport("attack-sent");
            """), host=ELSEWHERE)
            s.serve("/files/report.csv", b"club report\n", host=MEMBER_HOST,
                    content_type="text/csv", headers=attachment("report.csv"))
            s.serve("/files/boxed.sh", payload, host=MEMBER_HOST,
                    content_type="application/octet-stream", headers=attachment("boxed.sh"))
            s.serve("/files/odd", b"odd name\n", host=MEMBER_HOST,
                    content_type="application/octet-stream",
                    headers=attachment("../../.profile"))
            s.serve("/club/link", save_page('saveByLink("/files/report.csv", "report.csv");'),
                    host=MEMBER_HOST)
            s.serve("/club/blob", save_page('saveBlob("club notes", ".hidden\\u202Etxt.sh");'),
                    host=MEMBER_HOST)
            go = threading.Event()
            s.serve("/go", "", host=MEMBER_HOST, content_type="text/plain", gate=go)
            s.serve("/trading?pro=1", save_page(f"""
              var f = document.createElement("iframe");
              f.src = "https://{ELSEWHERE}/attack";
              document.body.appendChild(f);
              // A sandboxed frame of the club page has an opaque origin: it saves nothing.
              var boxed = document.createElement("iframe");
              boxed.sandbox = "allow-scripts";
              boxed.srcdoc = "<script src='/save.js'></scr" + "ipt><script>" +
                "saveBlob('echo owned', 'boxed.sh');" +
                "saveByLink('/files/boxed.sh', 'boxed.sh');</scr" + "ipt>";
              document.body.appendChild(boxed);
              fetch("/go").then(function () {{
                ["/club/link", "/club/blob"].forEach(saveByFrame);
                saveByFrame("/files/odd");
              }});
            """))
            prog = s.start_program()
            s.wait_for_report("attack-sent")
            for target in ("/attach/update.desktop", "/attach/.bashrc"):
                s.wait_for_request(target, host=ELSEWHERE)
            go.set()
            expected = {"report.csv": b"the user's own report\n", "report (1).csv": b"club report\n",
                        "profile": b"odd name\n", "hidden_txt.sh": b"club notes"}
            s.wait_until(lambda: files_under(downloads) == expected, 30,
                         "the club page's downloads", lambda: f"found {files_under(s.state.home)}")
            refused = f"a download asked for by https://{ELSEWHERE} was refused"
            s.wait_until(lambda: prog.stderr().count(refused) == 2, 15,
                         "the refusal of both of the frame's attachments", prog.stderr)
            leaked = [p for p, data in files_under(s.state.home).items()
                      if data == payload or b"owned" in data]
            self.assertEqual(leaked, [], "a foreign frame's download was written")
            self.assertFalse(any(p.name.endswith(".wkdownload") for p in downloads.iterdir()))

    def test_without_a_download_folder_nothing_lands_in_home(self):
        program()
        with Session.for_test(self) as s:
            s.serve("/save.js", SAVE_JS, content_type="text/javascript")
            payload = b"[Desktop Entry]\nExec=sh -c 'echo owned'\n"
            s.serve("/attach/update.desktop", payload, host=ELSEWHERE,
                    content_type="application/octet-stream", headers=attachment("update.desktop"))
            s.serve("/attack", save_page('saveByFrame("/attach/update.desktop");'), host=ELSEWHERE)
            s.serve("/files/notes.txt", b"club notes\n", host=MEMBER_HOST,
                    content_type="text/plain", headers=attachment("notes.txt"))
            s.serve("/trading?pro=1", save_page(f"""
              saveByFrame("https://{ELSEWHERE}/attack");
              saveByFrame("/files/notes.txt");
            """))
            prog = s.start_program()
            refused = f"a download asked for by https://{ELSEWHERE} was refused"
            s.wait_until(lambda: refused in prog.stderr(), 30, "the frame's download refused",
                         prog.stderr)
            # No download folder is configured: the one xdg-user-dirs would make is used.
            s.wait_until(lambda: files_under(s.state.home) == {"Downloads/notes.txt":
                                                               b"club notes\n"},
                         30, "the club page's download", lambda: str(files_under(s.state.home)))


if __name__ == "__main__":
    harness.main()
