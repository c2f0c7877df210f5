"""What command bodies cost the program: a foreign frame that sends many large commands is
refused without the program reading them, the member page's large commands still run up to
the 16 MiB limit, and the bytes of bodies read at once in one window stay bounded."""

from __future__ import annotations

import threading
import unittest
from pathlib import Path

import harness
from harness import MEMBER_HOST, Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]
MIB = 1 << 20
REFUSED_COUNT = 40
REFUSED_SIZE = 15 * MIB
# Growth of the program's own process (peak RSS over RSS before) that reading every refused
# body would far exceed (40 x 15 MiB), with room for the engine's own buffers.
REFUSED_GROWTH_LIMIT = 150 * MIB
# A frame policy that blocks fetch() to the endpoint: its commands go by page messages.
CSP_NO_ENDPOINT = {"Content-Security-Policy": "connect-src 'self'"}

# Sends `count` commands with arguments of exactly `size` bytes at once; tallies the outcomes.
BODIES_JS = r"""
window.sendBodies = function (cmd, count, size) {
  var I = window.__CASEMENT_INTERNALS__;
  var pad = "a".repeat(size - '{"pad":""}'.length);
  var calls = [];
  for (var i = 0; i < count; i++) {
    calls.push(I.invoke(cmd, { pad: pad }).then(function (v) { return { ok: true, value: v }; },
                                                function (e) { return { ok: false, error: e }; }));
  }
  return Promise.all(calls);
};
window.tally = function (results) {
  var out = {};
  results.forEach(function (r) {
    var k = r.ok ? "ok:" + JSON.stringify(r.value) : "error:" + r.error;
    out[k] = (out[k] || 0) + 1;
  });
  return out;
};
"""


def memory_kb(pid: int) -> dict[str, int]:
    """VmRSS and VmHWM (peak RSS) of a process, in kB."""
    out = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            out[key] = int(value.split()[0])
    return out


class RefusedBodies(unittest.TestCase):
    def test_a_foreign_frame_flooding_large_commands_costs_the_program_nothing(self):
        binary = program()
        # Through the endpoint, and by page messages where the frame's policy blocks fetch().
        for transport, headers in (("endpoint", {}), ("messages", CSP_NO_ENDPOINT)):
            with self.subTest(transport), Session.for_test(self, run=transport) as s:
                go = threading.Event()
                s.serve("/bodies.js", BODIES_JS, content_type="text/javascript")
                s.serve("/go", "go", content_type="text/plain", gate=go)
                s.serve("/frame", page(f"""
                  ovnReport("frame-ready");
                  fetch("/go", {{ cache: "no-store" }}).then(function () {{
                    return sendBodies("plugin:app|version", {REFUSED_COUNT}, {REFUSED_SIZE});
                  }}).then(function (r) {{ ovnReport("refused", {{ outcomes: tally(r) }}); }});
                """, body="<script src='/bodies.js'></script>"), host=ELSEWHERE, headers=headers)
                s.serve("/trading?pro=1", page(f"""
                  var f = document.createElement("iframe");
                  f.src = "https://{ELSEWHERE}/frame";
                  document.body.appendChild(f);
                """), host=MEMBER_HOST)
                prog = s.start_program(binary)

                s.wait_for_report("frame-ready", timeout=60)
                before = memory_kb(prog.pid)
                go.set()
                refused = s.wait_for_report("refused", timeout=240).data["outcomes"]
                after = memory_kb(prog.pid)
                self.assertEqual(refused, {
                    "error:Command plugin:app|version not allowed by ACL": REFUSED_COUNT})
                growth = (after["VmHWM"] - before["VmRSS"]) * 1024
                self.assertLess(growth, REFUSED_GROWTH_LIMIT, (before, after))

    def test_large_member_commands_run_up_to_the_limit_with_bounded_bytes_in_flight(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/bodies.js", BODIES_JS, content_type="text/javascript")
            s.serve("/trading?pro=1", page(f"""
              (async function () {{
                var one = await sendBodies("plugin:app|version", 1, {16 * MIB});
                var over = await sendBodies("plugin:app|version", 1, {16 * MIB + 1});
                var many = await sendBodies("plugin:app|version", 6, {15 * MIB});
                var after = await sendBodies("plugin:app|version", 1, 64);
                ovnReport("granted", {{ one: tally(one), over: tally(over), many: tally(many),
                                        after: tally(after) }});
              }})();
            """, body="<script src='/bodies.js'></script>"), host=MEMBER_HOST)
            s.start_program(binary)

            r = s.wait_for_report("granted", timeout=240).data
            self.assertEqual(r["one"], {'ok:"1.2.0"': 1})
            self.assertEqual(r["over"], {"error:command arguments are larger than 16 MiB": 1})
            # Six at once: those that fit the window's bound run, the rest are told why.
            many = r["many"]
            self.assertGreaterEqual(many.get('ok:"1.2.0"', 0), 1, many)
            busy = "error:too many command bytes are in flight in this window; send it again " \
                   "once earlier commands have answered"
            self.assertEqual(set(many) - {'ok:"1.2.0"', busy}, set(), many)
            self.assertEqual(sum(many.values()), 6, many)
            self.assertEqual(r["after"], {'ok:"1.2.0"': 1})


if __name__ == "__main__":
    harness.main()
