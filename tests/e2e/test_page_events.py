"""Page events across the documents of one window: the member page and a same-origin frame of
it each listen; an event reaches each listener in its own document, and a frame's listener goes
with the frame's document."""

from __future__ import annotations

import unittest

import harness
from harness import MEMBER_HOST, Session, page, program


# Waits for a condition on this page, or gives up after `ms`.
WAIT_JS = r"""
window.waitFor = function (test, ms) {
  return new Promise(function (resolve) {
    var start = Date.now();
    (function poll() {
      var value = false;
      try { value = test(); } catch (e) { value = false; }
      if (value || Date.now() - start > ms) { resolve(!!value); return; }
      setTimeout(poll, 50);
    })();
  });
};
window.pause = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
"""

# The first document of the frame: listens to the same event as the page around it. Callback
# ids are counted per document, so its handler id is very likely the page's too.
FRAME_LISTENING = """
  window.got = [];
  __CASEMENT__.event.listen("price-tick", function (e) { window.got.push(e.payload.n); })
    .then(function () { window.listening = true; },
          function (e) { window.listenError = String(e); });
"""

# The frame's next document: registers callbacks under the first ids of its own count, which
# the earlier document's listener used; none of them may ever run.
FRAME_AFTER = """
  window.hits = [];
  for (var i = 0; i < 20; i++) {
    __CASEMENT_INTERNALS__.transformCallback(function (p) { window.hits.push(p); });
  }
  window.ready = true;
"""

TOP = """
  (async function () {
    var E = __CASEMENT__.event;
    var label = __CASEMENT__.window.getCurrentWindow().label;
    var got = [];
    var out = { label: label };
    try {
      await E.listen("price-tick", function (e) { got.push(e.payload.n); });
      var f = document.createElement("iframe");
      f.src = "/frame-listening";
      document.body.appendChild(f);
      out.frameListening = await waitFor(function () {
        return f.contentWindow.listening || f.contentWindow.listenError;
      }, 20000);
      out.listenError = f.contentWindow.listenError || null;
      var frame = f.contentWindow;

      out.emit = await E.emit("price-tick", { n: 1 });
      out.emitTo = await E.emitTo(label, "price-tick", { n: 2 });
      await waitFor(function () { return got.length >= 2 && frame.got.length >= 2; }, 10000);
      await pause(800); // room for a call that should not come
      out.topFirst = got.slice();
      out.frameFirst = frame.got.slice();

      // The frame moves on to another document of the same origin.
      f.src = "/frame-after";
      out.frameMoved = await waitFor(function () {
        return f.contentWindow !== null && f.contentWindow.ready === true;
      }, 20000);
      out.emitAfter = await E.emit("price-tick", { n: 3 });
      await waitFor(function () { return got.length >= 3; }, 10000);
      await pause(1500);
      out.topAfter = got.slice();
      out.frameOldAfter = frame.got ? frame.got.slice() : null;
      out.frameHits = f.contentWindow.hits.slice();
    } catch (e) {
      out.error = String(e);
    }
    ovnReport("events", out);
  })();
"""


def with_wait(script: str) -> str:
    return page("", body="<script>" + WAIT_JS + "</script><script>" + script + "</script>")


class FrameEvents(unittest.TestCase):
    def test_each_document_gets_its_own_events(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", with_wait(TOP), host=MEMBER_HOST)
            s.serve("/frame-listening", with_wait(FRAME_LISTENING), host=MEMBER_HOST)
            s.serve("/frame-after", with_wait(FRAME_AFTER), host=MEMBER_HOST)
            p = s.start_program(binary)

            r = s.wait_for_report("events", timeout=90).data
            self.assertNotIn("error", r)
            self.assertTrue(r["frameListening"])
            self.assertIsNone(r["listenError"])
            self.assertIsNone(r["emit"])
            self.assertIsNone(r["emitTo"])
            # Each event once in each document: neither document ran the other's callback.
            self.assertEqual(r["topFirst"], [1, 2])
            self.assertEqual(r["frameFirst"], [1, 2])

            # After the frame navigated: the page still hears, the frame's old listener went
            # with its document and nothing reached the new one.
            self.assertTrue(r["frameMoved"])
            self.assertIsNone(r["emitAfter"])
            self.assertEqual(r["topAfter"], [1, 2, 3])
            self.assertEqual(r["frameHits"], [])
            self.assertIn(r["frameOldAfter"], (None, [1, 2]))
            self.assertTrue(p.alive())
            self.assertNotIn("page callback failed", p.stderr())


if __name__ == "__main__":
    harness.main()
