"""What pages reach of the user's files besides downloads: image files and the memory that
decoded images take, and the browser profile folder."""

from __future__ import annotations

import os
import stat
import struct
import threading
import unittest
import zlib

import harness
from harness import Session, StateDir, page, program

# The program's limits, as its refusals name them.
MAX_PIXELS = 64 << 20
IMAGE_BUDGET_MIB = 256


def png(width: int, height: int, channels: int) -> bytes:
    """A black PNG (RGB or RGBA), made here: all-zero rows compress to almost nothing, so a
    small file can decode to hundreds of megabytes."""
    compressor = zlib.compressobj(9)
    rows = (b"\0" * (1 + width * channels)) * 64
    data = b"".join(compressor.compress(rows) for _ in range(height // 64)) + compressor.flush()

    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, {3: 2, 4: 6}[channels], 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data)
            + chunk(b"IEND", b""))


def peak_memory_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


ATTEMPT_JS = r"""
window.attempt = async function (f) {
  try { return { ok: true, value: await f() }; }
  catch (e) { return { ok: false, error: String(e) }; }
};
window.fetchBytes = async function (path) {
  return new Uint8Array(await (await fetch(path)).arrayBuffer());
};
"""


class Images(unittest.TestCase):
    def test_image_files_and_decoded_bytes_are_bounded(self):
        program()
        with Session.for_test(self) as s:
            secret = s.state.home / "private.png"
            secret.write_bytes(png(64, 64, 4))
            s.serve("/attempt.js", ATTEMPT_JS, content_type="text/javascript")
            # 783 KB that claim 16384 x 16384 pixels: 256 Mi pixels, four times the limit.
            s.serve("/huge.png", png(16384, 16384, 3), content_type="image/png")
            # 256 KB each, 256 MiB decoded each.
            s.serve("/big.png", png(8192, 8192, 4), content_type="image/png")
            measured = threading.Event()
            s.serve("/measured", "", content_type="text/plain", gate=measured)
            s.serve("/trading?pro=1", page("", body=f"""
              <script src='/attempt.js'></script><script>
              (async function () {{
                var I = __CASEMENT__.image.Image;
                var size = function (i) {{ return i.size(); }};
                var paths = {{}};
                for (var p of [{str(secret)!r}, "../../../../../../{str(secret)[1:]}",
                               "/etc/passwd", "/proc/self/environ"]) {{
                  paths[p] = await attempt(function () {{ return I.fromPath(p).then(size); }});
                }}
                var huge = await attempt(async function () {{
                  return I.fromBytes(await fetchBytes("/huge.png")).then(size);
                }});
                ovnReport("huge", {{ paths: paths, huge: huge }});
                await fetch("/measured");
                var bytes = await fetchBytes("/big.png");
                var held = [], tries = [];
                for (var n = 0; n < 4; n++) {{
                  var r = await attempt(function () {{ return I.fromBytes(bytes); }});
                  tries.push(r.ok ? "kept" : r.error);
                  if (r.ok) {{ held.push(r.value); }}
                }}
                await held[0].close();
                var again = await attempt(function () {{ return I.fromBytes(bytes).then(size); }});
                ovnReport("budget", {{ tries: tries, again: again }});
              }})();
              </script>"""))
            prog = s.start_program()
            first = s.wait_for_report("huge", timeout=60).data
            peak = peak_memory_kib(prog.pid)
            measured.set()
            for path, result in first["paths"].items():
                self.assertFalse(result["ok"], path)
                self.assertIn("outside the program's resource folder", result["error"], path)
            huge = first["huge"]
            self.assertFalse(huge["ok"], huge)
            self.assertIn(f"at most {MAX_PIXELS} pixels", huge["error"])
            self.assertIn("this one is 16384x16384", huge["error"])
            # Refused by its header: nothing near the 1 GiB it would decode to was taken.
            self.assertLess(peak, 1 << 20, f"peak memory {peak} KiB")

            budget = s.wait_for_report("budget", timeout=120).data
            self.assertEqual(budget["tries"][0], "kept")
            for refusal in budget["tries"][1:]:
                self.assertIn(f"{IMAGE_BUDGET_MIB} MiB", refusal)
            self.assertEqual(budget["again"], {"ok": True, "value": {"width": 8192,
                                                                     "height": 8192}})


class ProfileFolder(unittest.TestCase):
    def test_an_open_profile_folder_is_made_private(self):
        program()
        with StateDir() as state:
            state.create()
            state.profile.mkdir()
            os.chmod(state.profile, 0o755)
            with Session.for_test(self, state=state) as s:
                s.serve("/trading?pro=1", page("ovnReport('loaded')"))
                s.start_program()
                s.wait_for_report("loaded")
                self.assertEqual(stat.S_IMODE(os.stat(state.profile).st_mode), 0o700)


if __name__ == "__main__":
    harness.main()
