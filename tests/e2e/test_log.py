"""The program's standard error stream as pages can reach it: text a page supplies stays on
its own line, and a note a page can repeat at will is written a few times, then summed up."""

from __future__ import annotations

import unittest

import harness
from harness import Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]


WRONG_KEY_FLOOD = """
  for (var i = 0; i < 200; i++) {
    fetch("casement-ipc://localhost/plugin%3Awindow%7Cis_fullscreen",
          { method: "POST", body: "{}",
            headers: { "Casement-Bridge-Key": "00000000000000000000" } }).catch(function () {});
  }
  ovnReport("flooded");
"""

THROWING_LISTENER = f"""
  (async function () {{
    await __CASEMENT__.event.listen("tick", function () {{
      throw new Error("boom\\ncasement: forged line\\r\\u001b[2J");
    }});
    for (var n = 0; n < 30; n++) {{ await __CASEMENT__.event.emit("tick", {{ n: n }}); }}
    var f = document.createElement("iframe");
    f.src = "https://{ELSEWHERE}/flood";
    document.body.appendChild(f);
  }})();
"""


class Log(unittest.TestCase):
    def test_page_text_stays_on_its_line_and_repeats_are_cut(self):
        program()
        with Session.for_test(self) as s:
            s.serve("/flood", page(WRONG_KEY_FLOOD), host=ELSEWHERE)
            s.serve("/trading?pro=1", page(THROWING_LISTENER))
            prog = s.start_program()
            s.wait_for_report("flooded")
            s.wait_until(lambda: "more notes like the last one are not shown" in prog.stderr(),
                         30, "the note that further wrong keys are not shown", prog.stderr)
            lines = prog.stderr().splitlines()
            self.assertEqual([ln for ln in lines if ln.startswith("casement: forged")], [])
            thrown = [ln for ln in lines if "a page callback failed" in ln]
            self.assertTrue(thrown and len(thrown) <= 5, lines)
            self.assertIn("boom\\x0acasement: forged line\\x0d\\x1b[2J", thrown[0])
            self.assertEqual(len([ln for ln in lines if "wrong bridge key" in ln]), 5, lines)
            self.assertEqual(len([ln for ln in lines if "(wrong-bridge-key)" in ln]), 1, lines)


if __name__ == "__main__":
    harness.main()
