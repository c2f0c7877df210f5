"""The command bridge seen from pages: the private endpoint, the page-messaging fall-back,
judging by the sending document's address, and what malformed or foreign commands get."""

from __future__ import annotations

import ssl
import threading
import unittest

import harness
from harness import MEMBER_HOST, Session, page, program

OTHER_CLUB_HOST = "other.ovnguild.com"
ELSEWHERE = harness.OTHER_HOSTS[0]
OTHER_PORT = 8443
CSP = {"Content-Security-Policy": "connect-src 'self'"}  # blocks fetch() to the endpoint


def acl(key: str) -> str:
    return f"Command {key} not allowed by ACL"


# Calls commands in turn; each result is {ok, value} or {ok: false, error}, or {pending}
# when no answer came in time.
BRIDGE_JS = r"""
window.bridgeCall = function (cmd, args, ms, target) {
  var I = (target || window).__CASEMENT_INTERNALS__;
  if (!I) { return Promise.resolve({ missing: true }); }
  return Promise.race([
    I.invoke(cmd, args).then(function (v) { return { ok: true, value: v }; },
                             function (e) { return { ok: false, error: e }; }),
    new Promise(function (r) { setTimeout(function () { r({ pending: true }); }, ms || 8000); })
  ]);
};
window.bridgeCalls = async function (list, target) {
  var out = {};
  for (var i = 0; i < list.length; i++) {
    out[list[i][0]] = await window.bridgeCall(list[i][1], list[i][2], list[i][3], target);
  }
  return out;
};
// A request to the endpoint made by hand, as a foreign script would.
window.rawEndpoint = function (path, init, ms) {
  return Promise.race([
    fetch("casement-ipc://localhost/" + path, init).then(function (r) {
      return r.text().then(function (t) { return { status: r.status, text: t }; });
    }, function (e) { return { failed: String(e) }; }),
    new Promise(function (r) { setTimeout(function () { r({ pending: true }); }, ms || 8000); })
  ]);
};
"""

FOREIGN_FRAME = """
  bridgeCalls([["version", "plugin:app|version"],
               ["notify", "plugin:notification|notify", { title: "x" }]])
    .then(function (r) { ovnReport("frame", { results: r, csp: location.pathname }); });
"""


def serve_common(s: Session) -> None:
    s.serve("/bridge.js", BRIDGE_JS, content_type="text/javascript")


def bridge_page(script: str) -> str:
    return page("", body="<script src='/bridge.js'></script><script>" + script + "</script>")


def start_other_port(s: Session) -> harness._Server:
    """The stand-in on the member host's name with an explicit port other than 443."""
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(s._dir / "tls" / "server.pem", s._dir / "tls" / "server.key")
    server = harness._Server(OTHER_PORT, "https", s.standin, tls)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def granted(result: dict) -> bool:
    """The command passed the judge: it ran, or failed in its plugin, not at the ACL."""
    return result.get("ok") is True or (
        "error" in result and "not allowed by ACL" not in result["error"])


class Endpoint(unittest.TestCase):
    def test_member_page_commands_and_foreign_documents(self):
        binary = program()
        with Session.for_test(self) as s:
            other_port = start_other_port(s)
            try:
                serve_common(s)
                for host in (OTHER_CLUB_HOST, MEMBER_HOST, ELSEWHERE):
                    s.serve("/frame", bridge_page(FOREIGN_FRAME), host=host)
                s.serve("/frame-csp", bridge_page(FOREIGN_FRAME),
                        host=ELSEWHERE, headers=CSP)
                s.serve("/trading?pro=1", bridge_page(f"""
                  (async function () {{
                    var d = Object.getOwnPropertyDescriptor(window, "__CASEMENT_INTERNALS__");
                    var I = window.__CASEMENT_INTERNALS__;
                    var shape = {{ enumerable: d.enumerable, writable: d.writable,
                                  configurable: d.configurable, frozen: Object.isFrozen(I),
                                  os: I.os, metadata: JSON.parse(JSON.stringify(I.metadata)),
                                  keys: Object.keys(window).indexOf("__CASEMENT_INTERNALS__") }};
                    var cb = [];
                    var id = I.transformCallback(function (p) {{ cb.push(p); }}, true);
                    I.runCallback(id, 1); I.runCallback(id, 2);
                    shape.callbacks = cb;
                    var r = await bridgeCalls([
                      ["granted", "plugin:window|is_fullscreen"],
                      ["notGranted", "plugin:window|set_title", {{ title: "x" }}],
                      ["opener", "plugin:opener|open_url", {{ url: "https://x.example/" }}],
                      ["unknown", "plugin:window|no_such_command"],
                      ["appCommand", "my_command"],
                      ["huge", "plugin:window|is_fullscreen", {{ big: "a".repeat(17 << 20) }}],
                    ]);
                    r.noKey = await rawEndpoint("plugin%3Awindow%7Cis_fullscreen",
                                                {{ method: "POST", body: "{{}}" }});
                    r.get = await rawEndpoint("plugin%3Awindow%7Cis_fullscreen", {{}});
                    r.noCommand = await rawEndpoint("", {{ method: "POST", body: "{{}}" }});
                    r.badEscape = await rawEndpoint("bad%zz", {{ method: "POST", body: "{{}}" }});
                    r.notUtf8 = await rawEndpoint("%FF", {{ method: "POST", body: "{{}}" }});
                    r.wrongKey = await rawEndpoint("plugin%3Awindow%7Cis_fullscreen",
                        {{ method: "POST", body: "{{}}",
                           headers: {{ "Casement-Bridge-Key": "00000000000000000000" }} }}, 3000);
                    r.after = await bridgeCall("plugin:window|is_fullscreen");
                    var blank = document.createElement("iframe");
                    document.body.appendChild(blank);
                    r.blankFrame = await bridgeCall("plugin:window|is_fullscreen", {{}}, 8000,
                                                    blank.contentWindow);
                    ovnReport("trading", {{ shape: shape, results: r }});
                    ["https://{OTHER_CLUB_HOST}/frame", "https://{MEMBER_HOST}:{OTHER_PORT}/frame",
                     "https://{ELSEWHERE}/frame", "https://{ELSEWHERE}/frame-csp"
                    ].forEach(function (src) {{
                      var f = document.createElement("iframe");
                      f.src = src;
                      document.body.appendChild(f);
                    }});
                  }})();
                """), host=MEMBER_HOST)
                p = s.start_program(binary)

                report = s.wait_for_report("trading", timeout=90)
                shape, r = report.data["shape"], report.data["results"]
                self.assertEqual(
                    {k: shape[k] for k in ("enumerable", "writable", "configurable", "frozen")},
                    {"enumerable": False, "writable": False, "configurable": False,
                     "frozen": True})
                self.assertEqual(shape["keys"], -1)
                self.assertEqual(shape["os"], "linux")
                self.assertEqual(shape["metadata"], {
                    "currentWindow": {"label": "main"},
                    "currentWebview": {"label": "main", "windowLabel": "main"}})
                self.assertEqual(shape["callbacks"], [1])

                self.assertTrue(granted(r["granted"]), r["granted"])
                self.assertEqual(r["notGranted"], {"ok": False,
                                                   "error": acl("plugin:window|set_title")})
                self.assertEqual(r["opener"]["error"], acl("plugin:opener|open_url"))
                self.assertEqual(r["unknown"]["error"], acl("plugin:window|no_such_command"))
                self.assertEqual(r["appCommand"]["error"], acl("my_command"))
                self.assertEqual(r["huge"]["error"], "command arguments are larger than 16 MiB")
                self.assertEqual(r["noKey"], {"status": 400,
                                              "text": "command request carries no bridge key"})
                self.assertEqual(r["get"]["status"], 405)
                self.assertEqual(r["noCommand"], {"status": 400,
                                                  "text": "command request names no command"})
                self.assertIn("malformed escape", r["badEscape"]["text"])
                self.assertIn("not valid UTF-8", r["notUtf8"]["text"])
                self.assertEqual(r["wrongKey"], {"pending": True})
                self.assertEqual(r["after"], r["granted"])  # still answering as before
                # An about:blank frame of the member page sends the member's Origin.
                self.assertTrue(granted(r["blankFrame"]), r["blankFrame"])

                def frame_results():
                    found = {(f.host, f.data["csp"]): f.data["results"]
                             for f in s.reports("frame")}
                    return found if len(found) == 4 else None

                frames = s.wait_until(frame_results, 60, "the four foreign frames' reports")
                self.assertEqual(set(frames), {(OTHER_CLUB_HOST, "/frame"),
                                               (MEMBER_HOST, "/frame"),
                                               (ELSEWHERE, "/frame"), (ELSEWHERE, "/frame-csp")})
                for where, results in frames.items():
                    self.assertEqual(results["version"]["error"], acl("plugin:app|version"), where)
                    self.assertEqual(results["notify"]["error"],
                                     acl("plugin:notification|notify"), where)

                wrong = [line for line in p.stderr().splitlines() if "wrong bridge key" in line]
                self.assertEqual(len(wrong), 1, p.stderr())
            finally:
                other_port.shutdown()
                other_port.server_close()


class Messaging(unittest.TestCase):
    def test_csp_pages_fall_back_to_messaging_judged_by_their_document(self):
        binary = program()
        with Session.for_test(self) as s:
            serve_common(s)
            s.serve("/trading?pro=1", bridge_page("""
              (async function () {
                var blocked = [];
                document.addEventListener("securitypolicyviolation", function (e) {
                  blocked.push(e.blockedURI);
                });
                var r = await bridgeCalls([
                  ["granted", "plugin:window|is_fullscreen"],
                  ["again", "plugin:window|is_fullscreen"],
                  ["notGranted", "plugin:window|set_title", { title: "x" }],
                  ["appCommand", "my_command"],
                ]);
                var blank = document.createElement("iframe");
                document.body.appendChild(blank);
                r.blankFrame = await bridgeCall("plugin:window|is_fullscreen", {}, 8000,
                                                blank.contentWindow);
                ovnReport("trading", { results: r, blocked: blocked });
                window.open("/trading?popout=1", "_blank");
              })();
            """), host=MEMBER_HOST, headers=CSP)
            s.serve("/trading?popout=1", bridge_page("""
              bridgeCalls([["notify", "plugin:notification|notify", { title: "x" }],
                           ["focus", "plugin:window|set_focus"]])
                .then(function (r) { ovnReport("popout", { results: r }); });
            """), host=MEMBER_HOST, headers=CSP)
            s.start_program(binary)

            report = s.wait_for_report("trading", timeout=90)
            r = report.data["results"]
            # fetch() to the endpoint was blocked, and the commands went by message instead.
            self.assertTrue(any(b.startswith("casement-ipc") for b in report.data["blocked"]),
                            report.data["blocked"])
            self.assertTrue(granted(r["granted"]), r["granted"])
            self.assertEqual(r["again"], r["granted"])
            self.assertEqual(r["notGranted"]["error"], acl("plugin:window|set_title"))
            self.assertEqual(r["appCommand"]["error"], acl("my_command"))
            # By message, an about:blank document is judged by its own address.
            self.assertEqual(r["blankFrame"]["error"], acl("plugin:window|is_fullscreen"))

            popout = s.wait_for_report("popout", timeout=60)
            self.assertEqual(popout.data["results"]["notify"]["error"],
                             acl("plugin:notification|notify"))
            self.assertTrue(granted(popout.data["results"]["focus"]),
                            popout.data["results"]["focus"])


    def test_functions_of_a_replaced_document_do_not_speak_for_its_successor(self):
        # Frame A (another site) hands its bridge to frame B (same site), then navigates
        # itself to the member site. B calling A's old bridge must not be judged as the member
        # page that frame A now shows.
        binary = program()
        with Session.for_test(self) as s:
            serve_common(s)
            s.serve("/a", bridge_page(f"""
              parent.frames[1].saved = window.__CASEMENT_INTERNALS__;
              location.href = "https://{MEMBER_HOST}/now-member";
            """), host=ELSEWHERE, headers=CSP)
            s.serve("/b", bridge_page("""
              window.addEventListener("message", function () {
                bridgeCall("plugin:window|is_fullscreen", {}, 8000, { __CASEMENT_INTERNALS__: window.saved })
                  .then(function (r) { ovnReport("stale", { result: r }); });
              });
            """), host=ELSEWHERE)
            s.serve("/now-member", bridge_page("""
              bridgeCall("plugin:window|is_fullscreen").then(function (r) {
                ovnReport("member-frame", { result: r });
                parent.frames[1].postMessage("go", "*");
              });
            """), host=MEMBER_HOST)
            s.serve("/trading?pro=1", page(f"""
              var b = document.createElement("iframe");
              var a = document.createElement("iframe");
              document.body.appendChild(a);
              document.body.appendChild(b);
              b.src = "https://{ELSEWHERE}/b";
              b.onload = function () {{ a.src = "https://{ELSEWHERE}/a"; }};
            """), host=MEMBER_HOST)
            s.start_program(binary)

            # The member document in the frame is granted in its own right...
            member = s.wait_for_report("member-frame", timeout=60)
            self.assertTrue(granted(member.data["result"]), member.data["result"])
            # ...but the replaced document's bridge, called from elsewhere, is not.
            stale = s.wait_for_report("stale", timeout=30).data["result"]
            self.assertNotEqual(stale.get("ok"), True, stale)
            self.assertFalse(granted(stale) and "no longer shown" not in stale.get("error", ""),
                             stale)


CSP_FALLBACK = {"Content-Security-Policy": "connect-src https:"}  # fetch() to the endpoint fails


def kept_bridge_parent(kind: str, sandbox: bool) -> str:
    """A foreign page that keeps its same-origin frame's bridge, then navigates the frame to
    a member address (optionally making the frame's new document script-less first) and
    calls the kept bridge."""
    attr = 'f.setAttribute("sandbox", "");' if sandbox else ""
    return bridge_page(f"""
      var f = document.createElement("iframe");
      f.src = "/kept";
      document.body.appendChild(f);
      f.onload = function () {{
        var saved = f.contentWindow.__CASEMENT_INTERNALS__;
        {attr}
        f.onload = function () {{
          bridgeCall("plugin:window|is_fullscreen", {{}}, 8000, {{ __CASEMENT_INTERNALS__: saved }})
            .then(function (r) {{ ovnReport("{kind}", {{ result: r }}); }});
        }};
        f.src = "https://{MEMBER_HOST}/data.json";
      }};
    """)


# Getters on Object.prototype for fetch options the bootstrap does not set: none may see the
# request's headers (the bridge key and the document token).
PROTOTYPE_SNOOP = r"""
  var seen = [];
  var names = ["integrity", "signal", "window", "keepalive", "redirect", "referrer", "priority"];
  names.forEach(function (name) {
    Object.defineProperty(Object.prototype, name, { configurable: true, get: function () {
      if (this && this.headers) { seen.push(name); }
      return undefined;
    }});
  });
  bridgeCall("plugin:app|version").then(function (own) {
    names.forEach(function (name) { delete Object.prototype[name]; });
    ovnReport("snoop", { seen: seen, own: own });
  });
"""

OPAQUE_MEMBER = r"""
  bridgeCall("plugin:window|is_fullscreen").then(function (r) {
    ovnReport("opaque", { result: r, origin: self.origin });
  });
"""


class DocumentIdentity(unittest.TestCase):
    def test_commands_speak_only_for_the_document_and_origin_that_sent_them(self):
        binary = program()
        with Session.for_test(self) as s:
            serve_common(s)
            s.serve("/kept", bridge_page(""), host=ELSEWHERE, headers=CSP_FALLBACK)
            s.serve("/p-sandboxed", kept_bridge_parent("stale-sandboxed", True), host=ELSEWHERE)
            s.serve("/p-plain", kept_bridge_parent("stale-plain", False), host=ELSEWHERE)
            s.serve("/snoop", bridge_page(PROTOTYPE_SNOOP), host=ELSEWHERE)
            s.serve("/data.json", '{"a": 1}', host=MEMBER_HOST, content_type="application/json")
            s.serve("/opaque", bridge_page(OPAQUE_MEMBER), host=MEMBER_HOST,
                    headers={"Content-Security-Policy": "sandbox allow-scripts; connect-src https:"})
            s.serve("/trading?pro=1", page(f"""
              ["https://{ELSEWHERE}/p-sandboxed", "https://{ELSEWHERE}/p-plain",
               "https://{ELSEWHERE}/snoop", "https://{MEMBER_HOST}/opaque"].forEach(function (src) {{
                var f = document.createElement("iframe"); f.src = src; document.body.appendChild(f);
              }});
            """), host=MEMBER_HOST)
            s.start_program(binary)

            # A kept bridge of a replaced document is refused, also when the frame's new
            # document may not run scripts (and so never got a bridge of its own).
            for kind in ("stale-plain", "stale-sandboxed"):
                result = s.wait_for_report(kind, timeout=60).data["result"]
                self.assertEqual(result, {"ok": False, "error":
                                          "the document that sent the command is no longer shown"},
                                 kind)
            snoop = s.wait_for_report("snoop", timeout=60).data
            self.assertEqual(snoop["seen"], [])
            self.assertEqual(snoop["own"]["error"], acl("plugin:app|version"))
            # A member address in an opaque origin is no member page, by message as by endpoint.
            opaque = s.wait_for_report("opaque", timeout=60).data
            self.assertEqual(opaque["origin"], "null")
            self.assertEqual(opaque["result"], {"ok": False, "error":
                             "the document that sent the command has an opaque origin"})


class Popout(unittest.TestCase):
    def test_popout_grants_through_the_endpoint(self):
        binary = program()
        with Session.for_test(self) as s:
            serve_common(s)
            s.serve("/trading?pro=1", page("window.open('/trading?popout=1', '_blank');"),
                    host=MEMBER_HOST)
            s.serve("/trading?popout=1", bridge_page("""
              var I = window.__CASEMENT_INTERNALS__;
              bridgeCalls([["notify", "plugin:notification|notify", { title: "x" }],
                           ["focus", "plugin:window|set_focus"]])
                .then(function (r) {
                  ovnReport("popout", { results: r, metadata: JSON.parse(JSON.stringify(I.metadata)) });
                });
            """), host=MEMBER_HOST)
            s.start_program(binary)
            popout = s.wait_for_report("popout", timeout=60)
            r = popout.data["results"]
            self.assertEqual(r["notify"], {"ok": False, "error": acl("plugin:notification|notify")})
            self.assertTrue(granted(r["focus"]), r["focus"])
            self.assertEqual(popout.data["metadata"]["currentWindow"], {"label": "popout-1"})


class Flood(unittest.TestCase):
    FLOOD = 20000

    def test_a_flood_of_commands_gets_answers_and_the_program_stays_responsive(self):
        # Bodies a page can send by hand carry no bridge key, so whatever they hold they get
        # the key's error and are never read; the JSON and UTF-8 checks behind the key are
        # the in-process tests' and the fuzzer's.
        binary = program()
        with Session.for_test(self) as s:
            serve_common(s)
            s.serve("/trading?pro=1", bridge_page(f"""
              (async function () {{
                var raw = {{
                  badJson: await rawEndpoint("plugin%3Awindow%7Cis_fullscreen",
                                             {{ method: "POST", body: "{{not json" }}),
                  badUtf8: await rawEndpoint("plugin%3Awindow%7Cis_fullscreen",
                      {{ method: "POST", body: new Uint8Array([0x7b, 0x22, 0xff, 0x22, 0x7d]) }}),
                }};
                var calls = [];
                for (var i = 0; i < {self.FLOOD}; i++) {{
                  calls.push(bridgeCall("plugin:window|is_fullscreen", {{}}, 240000));
                }}
                var results = await Promise.all(calls);
                var counts = {{ ok: 0, error: 0, pending: 0, other: 0 }};
                var errors = {{}};
                results.forEach(function (r) {{
                  if (r.ok) {{ counts.ok++; }}
                  else if (r.pending) {{ counts.pending++; }}
                  else if (typeof r.error === "string" && r.error) {{
                    counts.error++; errors[r.error] = (errors[r.error] || 0) + 1;
                  }} else {{ counts.other++; }}
                }});
                var after = await bridgeCall("plugin:window|is_fullscreen", {{}}, 30000);
                document.addEventListener("keydown", function (e) {{
                  ovnReport("key", {{ key: e.key }});
                }});
                ovnReport("flood", {{ raw: raw, counts: counts, errors: errors, after: after }});
              }})();
            """), host=MEMBER_HOST)
            prog = s.start_program(binary)
            report = s.wait_for_report("flood", timeout=280).data
            for name in ("badJson", "badUtf8"):
                self.assertEqual(report["raw"][name],
                                 {"status": 400, "text": "command request carries no bridge key"})
            counts = report["counts"]
            # Every command of the flood was answered: with its result, or a clear error.
            self.assertEqual((counts["pending"], counts["other"]), (0, 0), report)
            self.assertEqual(counts["ok"] + counts["error"], self.FLOOD, report)
            self.assertTrue(granted(report["after"]), report)
            # The window still takes input.
            wid = s.wait_until(lambda: next(iter(s.find_windows(harness.PROGRAM_TITLE)), None),
                               15, "the main window")
            s.run(["xdotool", "windowactivate", "--sync", wid], check=False)
            s.run(["xdotool", "key", "k"])
            key = s.wait_for_report("key", timeout=30)
            self.assertEqual(key.data["key"], "k")
            self.assertTrue(prog.alive())


if __name__ == "__main__":
    harness.main()
