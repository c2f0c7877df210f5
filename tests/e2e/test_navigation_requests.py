"""A refused top-level navigation sends nothing: its request never leaves the program, so the
refused server sees no cookie, body, user agent or Referer of the shell, a one-time link is
not used up, and the address reaches the system's default handler once. Frames are not
judged: they load whatever they load.

The web-process extension tells the main frame's request from a frame's by the order in which
WebKitGTK 2.50 updates the page's address and sends the request; these tests fail (a refused
server gets a request, or a frame is refused) if a later engine changes that order."""

from __future__ import annotations

import json
import threading
import unittest

import harness
from harness import MEMBER_HOST, START_URL, Session, page, program

ELSEWHERE = harness.OTHER_HOSTS[0]
MEMBER = f"https://{MEMBER_HOST}"

# Each way a page leaves for a refused address. The club's own host over plain http is refused
# too: its cookies would go out in clear text.
LEAVING = (
    ("link", f"https://{ELSEWHERE}/refused/link"),  # a real click on a link
    ("form", f"https://{ELSEWHERE}/refused/form?one-time=1"),  # a form POST
    ("location", f"http://{MEMBER_HOST}/refused/location"),  # a script sets location
    ("meta", f"https://{ELSEWHERE}/refused/meta"),  # a meta refresh
    # A 302 from the member site, to a host of the same site (plain http) and to another site.
    ("redirect-plain", f"http://{MEMBER_HOST}/refused/redirect-plain"),
    ("redirect", f"https://{ELSEWHERE}/refused/redirect"),
)
ADDRESS = dict(LEAVING)


def trading_page(kinds: list[str], frame: str | None) -> str:
    """The member page: a link over the whole page (the test clicks it for "link"), then the
    other ways of leaving, each when the test opens its gate. Its script state and title must
    outlive every refusal. (WebKit stops a page's fetches when a navigation away from it starts,
    so a gate is asked again until it answers.) Then a frame of `frame`, which must load, and
    last a navigation of the member site's own, through a redirect, which must go ahead."""
    return page(f"""
  var state = {{ nonce: String(Math.random()), refused: 0 }};
  var leave = {{
    form: function () {{
      var form = document.createElement('form');
      form.method = 'post';
      form.action = {ADDRESS['form']!r};
      var field = document.createElement('input');
      field.name = 'secret';
      field.value = 'posted-body';
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
    }},
    location: function () {{ location.href = {ADDRESS['location']!r}; }},
    meta: function () {{
      var meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=' + {ADDRESS['meta']!r};
      document.head.appendChild(meta);
    }},
    'redirect-plain': function () {{ location.href = '/bounce?plain'; }},
    redirect: function () {{ location.href = '/bounce'; }},
  }};
  function gate(kind) {{
    return fetch('/go/' + kind).catch(function () {{
      return new Promise(function (again) {{ setTimeout(again, 100); }}).then(function () {{
        return gate(kind);
      }});
    }});
  }}
  function step(kinds) {{
    if (!kinds.length) {{ return frame(); }}
    gate(kinds[0]).then(function () {{
      state.refused += 1;
      leave[kinds[0]]();
      step(kinds.slice(1));
    }});
  }}
  function stillHere() {{
    ovnReport('still-here', {{ nonce: state.nonce, refused: state.refused,
                               title: document.title }});
    gate('member').then(function () {{ location.href = '/bounce-member'; }});
  }}
  function frame() {{
    gate('frame').then(function () {{
      var address = {json.dumps(frame)};
      if (address === null) {{ return stillHere(); }}
      var f = document.createElement('iframe');
      f.src = address;
      f.onload = stillHere;
      document.body.appendChild(f);
    }});
  }}
  document.getElementById('link').addEventListener('click', function () {{
    state.refused += 1;
  }});
  ovnReport('trading', {{ nonce: state.nonce }});
  step({[k for k in kinds if k != "link"]!r});
""", body=f"<a id='link' href={ADDRESS['link']!r} style='position:fixed;inset:0;display:block'>"
           "leave</a>", title="trading")


class RefusedNavigationSendsNothing(unittest.TestCase):
    def leave(self, kinds: list[str], frame: str | None = None) -> None:
        """The member page tries `kinds` in turn (at most four: the program hands a few
        addresses a second to the system), then loads a frame of `frame`."""
        binary = program()
        with Session.for_test(self) as s:
            gates = {kind: threading.Event() for kind in [*kinds, "frame", "member"]}
            for kind, gate in gates.items():
                s.serve(f"/go/{kind}", "go", content_type="text/plain", gate=gate,
                        host=MEMBER_HOST)
            s.serve("/trading", trading_page(kinds, frame), host=MEMBER_HOST)
            s.serve("/bounce", "", status=302, headers={"Location": ADDRESS["redirect"]},
                    host=MEMBER_HOST)
            s.serve("/bounce?plain", "", status=302,
                    headers={"Location": ADDRESS["redirect-plain"]}, host=MEMBER_HOST)
            s.serve("/bounce-member", "", status=302, headers={"Location": "/landed"},
                    host=MEMBER_HOST)
            s.serve("/landed", page("ovnReport('landed')"), host=MEMBER_HOST)
            # What a refused server would answer: a page that reports, and a cookie.
            for kind, address in LEAVING:
                host = ELSEWHERE if ELSEWHERE in address else MEMBER_HOST
                s.serve(address.split(host, 1)[1].split("?")[0],
                        page(f"ovnReport('loaded-{kind}')"), host=host,
                        headers={"Set-Cookie": f"refused-{kind}=1; Path=/"})
            s.start_program(binary)

            first = s.wait_for_report("trading", timeout=60)
            for kind in kinds:
                with self.subTest(kind):
                    if kind == "link":
                        window = s.window_geometry()
                        s.run(["xdotool", "mousemove", "--sync",
                               str(window.x + window.width // 2),
                               str(window.y + window.height // 2), "click", "1"])
                    else:
                        gates[kind].set()
                    s.wait_for_open(ADDRESS[kind])

            gates["frame"].set()
            if frame is not None:
                # A frame of a refused address loads, unjudged.
                loaded = s.wait_for_report(lambda r: r.data.get("href") == frame)
                self.assertFalse(loaded.data["isTop"])
            # The member page lived through every refusal: same document, same state.
            still = s.wait_for_report("still-here")
            self.assertEqual(still.data["href"], START_URL)
            self.assertEqual(still.data["nonce"], first.data["nonce"])
            self.assertEqual(still.data["refused"], len(kinds))
            self.assertEqual(still.data["title"], "trading")
            self.assertEqual(still.data["historyLength"], first.data["historyLength"])

            # The member site's own navigations go ahead, redirects included.
            gates["member"].set()
            landed = s.wait_for_report("landed")
            self.assertTrue(landed.data["isTop"])
            self.assertEqual(landed.data["href"], f"{MEMBER}/landed")

            # Each refused address went to the system once; no refused server got a request
            # but the frame's.
            self.assertEqual(s.recorded_opens(), [ADDRESS[kind] for kind in kinds])
            refused = [f"{r.scheme}://{r.host}{r.target}" for r in s.requests()
                       if r.path.startswith("/refused/")]
            self.assertEqual(refused, [frame] if frame is not None else [])
            self.assertEqual([r.data for r in s.reports() if r.kind.startswith("loaded-")
                              and r.data["isTop"]], [])

    def test_link_form_and_redirect_to_another_site_and_a_frame_of_the_last(self):
        # The frame has the very address the page was refused last, which the engine leaves as
        # the page's address.
        self.leave(["link", "form", "redirect"], frame=ADDRESS["redirect"])

    def test_plain_http_location_meta_refresh_and_redirect_within_the_site(self):
        self.leave(["location", "meta", "redirect-plain"])


if __name__ == "__main__":
    harness.main()
