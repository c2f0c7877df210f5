"""End-to-end harness: runs a program under test in a desktop of its own.

A test script calls `main()`; the script then re-executes itself inside private mount, network
and PID namespaces, so that every test has its own loopback (port 443 is free), its own
/etc/hosts and CA bundle (bind-mounted), and leaves no process behind when it ends. Inside, each
`Session` brings up:

  - an https stand-in for the club's sites (Python's http.server + ssl) on 127.0.0.1:443, with a
    plain http twin on port 80, recording every request and the reports test pages POST back;
  - a throwaway CA that signs the stand-in's certificate, trusted by being the only certificate
    in the system bundle that GnuTLS reads (/etc/ssl/certs/ca-certificates.crt);
  - Xvfb with openbox, so maximising and minimum sizes are real; a private D-Bus session bus;
  - fresh XDG directories and HOME (or shared ones, through `StateDir`, for persistence tests);
  - a default handler for http, https, mailto and tel that records the addresses it is given.

    class T(unittest.TestCase):
        def test_x(self):
            with Session.for_test(self) as s:
                s.serve("/trading", page("ovnReport('trading')"))
                s.start_program()
                s.wait_for_request("/trading?pro=1")

On failure inside the `with` block the session keeps a screenshot; programs' stderr and the
request log are kept in the test's output folder either way.
"""

from __future__ import annotations

import argparse
import dataclasses
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path
from typing import Callable, Iterable

MEMBER_HOST = "member.ovnguild.com"
MEMBER_ORIGIN = f"https://{MEMBER_HOST}"
START_URL = f"{MEMBER_ORIGIN}/trading?pro=1"
PROGRAM_TITLE = "OVN Virizide Der"
APP_IDENTIFIER = "com.ovnguild.virizideder"
USER_AGENT_SUFFIX = "OVNVirizideDer/1.2.0"

# Hosts the stand-in answers for: the club's hosts and one that is not the club's.
CLUB_HOSTS = (
    "ovnguild.com",
    "member.ovnguild.com",
    "www.ovnguild.com",
    "other.ovnguild.com",
    "evil-member.ovnguild.com",
)
OTHER_HOSTS = ("elsewhere.example",)

# Schemes the recording default handler is registered for.
HANDLED_SCHEMES = ("http", "https", "mailto", "tel")

SKIP_EXIT_CODE = 77  # CTest's SKIP_RETURN_CODE for a script whose tests all skipped

_NAMESPACE_MARK = "OVN_E2E_IN_NAMESPACE"
_CA_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
_HOSTS_FILE = Path("/etc/hosts")
# The sandbox's own convert wrapper may sit first on PATH; use ImageMagick's.
_CONVERT = "/usr/bin/convert" if Path("/usr/bin/convert").exists() else "convert"


@dataclasses.dataclass
class Options:
    binary: Path | None = None  # the program under test
    floor: Path | None = None  # the engine floor
    bundle_type: str | None = None  # the package the program was built for ("deb"), if any
    out: Path = Path.cwd() / "e2e-output" / Path(sys.argv[0]).stem


OPTIONS = Options()


# --------------------------------------------------------------------------------------------
# Entry and namespaces


def program() -> Path:
    """The program under test (--binary); the test is skipped when this tree did not build it."""
    if OPTIONS.binary is None or not OPTIONS.binary.is_file():
        raise unittest.SkipTest("the program was not built in this tree (--binary PATH)")
    return OPTIONS.binary


def main() -> None:
    """Parses the harness options, moves into private namespaces and runs the script's tests.

    Exits 0 when all tests passed, 77 when every test skipped, 1 otherwise.
    """
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", type=Path)
    parser.add_argument("--floor", type=Path)
    parser.add_argument("--out", type=Path)
    parser.add_argument("--bundle-type")
    opts, rest = parser.parse_known_args()
    _enter_namespaces()
    OPTIONS.binary = opts.binary.resolve() if opts.binary else None
    OPTIONS.floor = opts.floor.resolve() if opts.floor else None
    OPTIONS.bundle_type = opts.bundle_type
    if opts.out:
        OPTIONS.out = opts.out.resolve()
    program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0)


def enter_namespaces() -> None:
    """For scripts that are not test suites (benchmarks): re-executes the script inside the
    private namespaces, as `main()` does, and returns there; parse options afterwards."""
    _enter_namespaces()


def _enter_namespaces() -> None:
    if os.environ.get(_NAMESPACE_MARK) != "1":
        # --pid with --kill-child: when the test ends or is killed, every process it started
        # (Xvfb, the bus, the program and its web processes) dies with it.
        cmd = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if os.geteuid() != 0:
            cmd += ["--user", "--map-root-user"]
        env = dict(os.environ, **{_NAMESPACE_MARK: "1"})
        script = str(Path(sys.argv[0]).resolve())
        os.execvpe(cmd[0], [*cmd, sys.executable, script, *sys.argv[1:]], env)
    _run(["ip", "link", "set", "lo", "up"])
    # getaddrinfo with AI_ADDRCONFIG (as GLib's resolver asks) returns no IPv4 address at all
    # while 127.0.0.1 is the only one configured; a second, never routed address on loopback
    # lets names from /etc/hosts resolve.
    _run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])


def _run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    kw.setdefault("check", True)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("text", True)
    try:
        return subprocess.run(cmd, **kw)
    except subprocess.CalledProcessError as e:
        raise RuntimeError(f"{' '.join(cmd)} failed ({e.returncode}): {e.stderr}") from e


def _bind_mount(source: Path, target: Path) -> None:
    _run(["mount", "--bind", str(source), str(target)])


def _unmount(target: Path) -> None:
    _run(["umount", str(target)], check=False)


# --------------------------------------------------------------------------------------------
# Test pages


HARNESS_JS = r"""
(function () {
  function describe(d) {
    return d ? { writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,
                 accessor: !!(d.get || d.set) } : null;
  }
  // What a page can see of its host; reports carry it along with what the page adds.
  window.ovnProbe = function () {
    var m = window.__OVN_DESKTOP__;
    var marker = null;
    if (m && typeof m === "object") {
      marker = { shell: m.shell, version: m.version, start: m.start, frozen: Object.isFrozen(m),
                 keys: Object.keys(m),
                 props: { shell: describe(Object.getOwnPropertyDescriptor(m, "shell")),
                          version: describe(Object.getOwnPropertyDescriptor(m, "version")),
                          start: describe(Object.getOwnPropertyDescriptor(m, "start")) } };
    }
    return {
      href: location.href, origin: location.origin, userAgent: navigator.userAgent,
      markerType: typeof m, marker: marker,
      markerDescriptor: describe(Object.getOwnPropertyDescriptor(window, "__OVN_DESKTOP__")),
      casementType: typeof window.__CASEMENT__,
      historyLength: history.length, isTop: window.top === window, hasOpener: !!window.opener,
      name: window.name, referrer: document.referrer,
      innerWidth: window.innerWidth, innerHeight: window.innerHeight,
      outerWidth: window.outerWidth, outerHeight: window.outerHeight,
      screenX: window.screenX, screenY: window.screenY
    };
  };
  // text/plain keeps the POST a simple request: no preflight even from another origin.
  window.ovnReport = function (kind, extra) {
    var data = window.ovnProbe();
    data.kind = kind;
    if (extra) { for (var k in extra) { data[k] = extra[k]; } }
    return fetch("/report", { method: "POST", body: JSON.stringify(data), keepalive: true,
                              headers: { "Content-Type": "text/plain" } });
  };
})();
"""


def page(script: str = "", body: str = "", title: str = "stand-in") -> str:
    """An html page with the report helpers loaded, then `body`, then `script`."""
    return (
        "<!doctype html><html><head><meta charset='utf-8'>"
        f"<title>{title}</title><script src='/harness.js'></script></head>"
        f"<body>{body}<script>{script}</script></body></html>"
    )


# --------------------------------------------------------------------------------------------
# The stand-in for the club's sites


@dataclasses.dataclass
class Request:
    method: str
    scheme: str  # "https" or "http"
    host: str  # Host header, lower case, without port
    target: str  # path and query as sent
    path: str
    query: str
    user_agent: str
    headers: dict[str, str]
    body: bytes
    time: float  # time.monotonic()

    def as_json(self) -> dict:
        d = dataclasses.asdict(self)
        d["body"] = self.body[:2048].decode("utf-8", "replace")
        return d


@dataclasses.dataclass
class Report:
    """What a test page POSTed to /report, with who sent it."""

    data: dict
    host: str
    user_agent: str
    origin: str
    referer: str
    time: float

    @property
    def kind(self) -> str | None:
        return self.data.get("kind")


@dataclasses.dataclass
class Route:
    body: bytes
    content_type: str = "text/html; charset=utf-8"
    status: int = 200
    headers: dict[str, str] = dataclasses.field(default_factory=dict)
    delay: float = 0.0  # seconds before answering
    gate: threading.Event | None = None  # answer only once set (bounded by GATE_LIMIT)


GATE_LIMIT = 120.0
MAX_BODY = 1 << 20


class StandIn:
    """Routes, request log and reports shared by the https and http servers."""

    def __init__(self) -> None:
        self._lock = threading.Condition()
        self._routes: dict[tuple[str | None, str], Route] = {}
        self.requests: list[Request] = []
        self.reports: list[Report] = []
        self.tls_errors: list[str] = []
        self.serve("/harness.js", HARNESS_JS, content_type="text/javascript")

    def serve(self, path: str, body: str | bytes, *, host: str | None = None, **kw) -> None:
        data = body.encode() if isinstance(body, str) else body
        with self._lock:
            self._routes[(host.lower() if host else None, path)] = Route(data, **kw)

    def route(self, host: str, target: str) -> Route | None:
        path = urllib.parse.urlsplit(target).path
        with self._lock:
            for key in ((host, target), (host, path), (None, target), (None, path)):
                if key in self._routes:
                    return self._routes[key]
        return None

    def record(self, item: Request | Report | str) -> None:
        with self._lock:
            if isinstance(item, Request):
                self.requests.append(item)
            elif isinstance(item, Report):
                self.reports.append(item)
            else:
                self.tls_errors.append(item)
            self._lock.notify_all()

    def snapshot(self) -> tuple[list[Request], list[Report], list[str]]:
        with self._lock:
            return list(self.requests), list(self.reports), list(self.tls_errors)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ovn-stand-in"
    timeout = 30  # idle keep-alive connections end, their threads with them

    def log_message(self, *args) -> None:  # requests are recorded, not logged
        pass

    def handle(self) -> None:
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as e:
                self.server.standin.record(f"{self.client_address}: {e}")
                return
        super().handle()

    def do_GET(self) -> None:
        self._answer()

    do_POST = do_PUT = do_HEAD = do_OPTIONS = do_DELETE = do_GET

    def _answer(self) -> None:
        standin: StandIn = self.server.standin
        length = self.headers.get("Content-Length")
        body = b""
        if length and length.isdigit():
            body = self.rfile.read(min(int(length), MAX_BODY))
        host = (self.headers.get("Host") or "").lower().rsplit(":", 1)[0]
        split = urllib.parse.urlsplit(self.path)
        standin.record(
            Request(
                method=self.command,
                scheme=self.server.scheme,
                host=host,
                target=self.path,
                path=split.path,
                query=split.query,
                user_agent=self.headers.get("User-Agent", ""),
                headers={k.lower(): v for k, v in self.headers.items()},
                body=body,
                time=time.monotonic(),
            )
        )
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*"}
        if self.command == "OPTIONS":
            return self._send(204, b"", "text/plain", cors)
        if split.path == "/report" and self.command == "POST":
            try:
                data = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError):
                data = {"unparsed": body.decode("utf-8", "replace")}
            standin.record(
                Report(
                    data=data if isinstance(data, dict) else {"value": data},
                    host=host,
                    user_agent=self.headers.get("User-Agent", ""),
                    origin=self.headers.get("Origin", ""),
                    referer=self.headers.get("Referer", ""),
                    time=time.monotonic(),
                )
            )
            return self._send(204, b"", "text/plain", cors)
        route = standin.route(host, self.path)
        if route is None:
            return self._send(404, b"not served by the stand-in\n", "text/plain", {})
        if route.gate is not None:
            route.gate.wait(GATE_LIMIT)
        if route.delay:
            time.sleep(route.delay)
        self._send(route.status, route.body, route.content_type, route.headers)

    def _send(self, status: int, body: bytes, content_type: str, headers: dict) -> None:
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for k, v in headers.items():
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except OSError:
            pass  # the client went away; the request is recorded already


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, port: int, scheme: str, standin: StandIn, tls: ssl.SSLContext | None):
        super().__init__(("127.0.0.1", port), _Handler)
        self.scheme = scheme
        self.standin = standin
        if tls is not None:
            # The handshake runs in the connection's thread: a stalled client blocks no other.
            self.socket = tls.wrap_socket(
                self.socket, server_side=True, do_handshake_on_connect=False
            )


# --------------------------------------------------------------------------------------------
# Certificates


def make_certificates(directory: Path, hosts: Iterable[str]) -> tuple[Path, Path, Path]:
    """A fresh CA and a server certificate for `hosts` signed by it: (ca.pem, cert, key)."""
    directory.mkdir(parents=True, exist_ok=True)
    ca_cfg = directory / "ca.cnf"
    ca_cfg.write_text(
        "[req]\ndistinguished_name=dn\nx509_extensions=v3_ca\nprompt=no\n"
        "[dn]\nCN=OVN end-to-end test CA\n"
        "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier=hash\n"
    )
    ca_key, ca_pem = directory / "ca.key", directory / "ca.pem"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run(["openssl", "req", "-x509", *ec, "-keyout", str(ca_key), "-out", str(ca_pem),
          "-days", "2", "-config", str(ca_cfg)])
    key, csr, cert = directory / "server.key", directory / "server.csr", directory / "server.pem"
    _run(["openssl", "req", *ec, "-keyout", str(key), "-out", str(csr),
          "-subj", f"/CN={MEMBER_HOST}"])
    ext = directory / "server.ext"
    sans = ",".join(f"DNS:{h}" for h in hosts)
    ext.write_text(
        f"subjectAltName={sans}\nbasicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
        "authorityKeyIdentifier=keyid\n"
    )
    _run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
          "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
          "-extfile", str(ext), "-out", str(cert)])
    return ca_pem, cert, key


# --------------------------------------------------------------------------------------------
# Processes


class Program:
    """A process started in the session; its stdout and stderr go to the output folder."""

    def __init__(self, argv: list[str], name: str, env: dict, out: Path, expect_exit: bool,
                 pass_fds: Iterable[int] = ()):
        self.name = name
        self.argv = argv
        self.expect_exit = expect_exit
        self.stdout_path = out / f"{name}.stdout.log"
        self.stderr_path = out / f"{name}.stderr.log"
        with open(self.stdout_path, "wb") as so, open(self.stderr_path, "wb") as se:
            # time.monotonic() just before the fork, for benchmarks that time from exec.
            self.started = time.monotonic()
            # A session of its own, so that stopping it reaches its helper processes too.
            self.proc = subprocess.Popen(
                argv, env=env, stdin=subprocess.DEVNULL, stdout=so, stderr=se,
                pass_fds=tuple(pass_fds), start_new_session=True,
            )

    @property
    def pid(self) -> int:
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float) -> int:
        """Waits for the process to end and returns its exit status."""
        self.expect_exit = True
        return self.proc.wait(timeout)

    def stop(self, grace: float = 5.0) -> int:
        self.expect_exit = True
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if self.proc.poll() is not None:
                break
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                continue
        # Helpers left in the group once the leader is gone go too.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        return self.proc.wait()

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")


@dataclasses.dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int
    window_id: str


class HarnessTimeout(AssertionError):
    """A wait ran out; a failure of the test, not of the harness."""


class StateDir:
    """HOME and XDG directories that outlive one session, for tests of persistence.

    with StateDir() as state:
        with Session.for_test(self, state=state) as first: ...
        with Session.for_test(self, state=state, run="second") as second: ...
    """

    def __init__(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="ovn-e2e-state-"))

    def __enter__(self) -> "StateDir":
        return self

    def __exit__(self, *exc) -> None:
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def home(self) -> Path:
        return self.root / "home"

    @property
    def data(self) -> Path:
        return self.root / "data"

    @property
    def config(self) -> Path:
        return self.root / "config"

    @property
    def cache(self) -> Path:
        return self.root / "cache"

    @property
    def runtime(self) -> Path:
        return self.root / "runtime"

    @property
    def profile(self) -> Path:
        """The program's browser profile folder."""
        return self.data / APP_IDENTIFIER

    def profile_holds(self, text: str, encoding: str = "utf-8") -> bool:
        """Whether a file of the browser profile holds `text` in `encoding` (the engine keeps
        cookies in UTF-8 and site storage in UTF-16-LE): for waiting until the engine has
        written something out, rather than for a while."""
        data = text.encode(encoding)
        for f in self.profile.rglob("*"):
            try:
                if f.is_file() and data in f.read_bytes():
                    return True
            except OSError:  # written or removed while read
                continue
        return False

    def create(self) -> None:
        for d in (self.home, self.data, self.config, self.cache):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)


# --------------------------------------------------------------------------------------------
# The session


class Session:
    """One desktop with the stand-in; see the module's description."""

    def __init__(
        self,
        name: str,
        *,
        state: StateDir | None = None,
        extra_hosts: Iterable[str] = (),
        trust_ca: bool = True,
        screen: str = "1920x1080x24",
    ) -> None:
        self.name = name
        self.out = OPTIONS.out / name
        self.hosts = (*CLUB_HOSTS, *OTHER_HOSTS, *extra_hosts)
        self._own_state = state is None
        self.state = state or StateDir()
        self.trust_ca = trust_ca
        self.screen = screen
        self.standin = StandIn()
        self.env: dict[str, str] = {}
        self.display = ""
        self._dir: Path | None = None
        self._servers: list[_Server] = []
        self._services: list[Program] = []
        self._programs: list[Program] = []
        self._mounts: list[Path] = []
        self._opens_log: Path | None = None

    @classmethod
    def for_test(cls, test: unittest.TestCase, run: str = "", **kw) -> "Session":
        name = test._testMethodName + (f"-{run}" if run else "")
        return cls(name, **kw)

    # ---- life cycle

    def __enter__(self) -> "Session":
        if os.environ.get(_NAMESPACE_MARK) != "1":
            raise RuntimeError("a Session runs only inside the harness; start tests via main()")
        shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir(parents=True)
        self._dir = Path(tempfile.mkdtemp(prefix="ovn-e2e-"))
        try:
            self.state.create()
            self._start_network()
            self._start_display()
            self._start_bus()
            self._install_default_handler()
        except BaseException:
            self._teardown()
            raise
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        if exc_type is not None and self.display:
            try:
                shot = self.screenshot("failure")
                print(f"\n[e2e] {self.name} failed; screen kept in {shot}", file=sys.stderr)
            except Exception as e:  # the failure itself matters more than its picture
                print(f"\n[e2e] no screenshot: {e}", file=sys.stderr)
        self._teardown()

    def _teardown(self) -> None:
        for p in reversed(self._programs):
            p.stop()
        for p in reversed(self._services):
            p.stop()
        for s in self._servers:
            s.shutdown()
            s.server_close()
        for m in reversed(self._mounts):
            _unmount(m)
        self._mounts.clear()
        requests, reports, tls_errors = self.standin.snapshot()
        (self.out / "requests.json").write_text(
            json.dumps([r.as_json() for r in requests], indent=1)
        )
        (self.out / "reports.json").write_text(
            json.dumps([dataclasses.asdict(r) for r in reports], indent=1)
        )
        if tls_errors:
            (self.out / "tls-errors.txt").write_text("\n".join(tls_errors) + "\n")
        if self._opens_log is not None and self._opens_log.exists():
            shutil.copy(self._opens_log, self.out / "opens.log")
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
        if self._own_state:
            self.state.__exit__(None, None, None)

    def _start_network(self) -> None:
        assert self._dir is not None
        hosts = self._dir / "hosts"
        hosts.write_text(
            "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n"
            + "".join(f"127.0.0.1\t{h}\n" for h in self.hosts)
        )
        _bind_mount(hosts, _HOSTS_FILE)
        self._mounts.append(_HOSTS_FILE)

        ca, cert, key = make_certificates(self._dir / "tls", self.hosts)
        self.ca_path = ca
        if self.trust_ca:
            # GnuTLS (under glib-networking, under WebKit) reads its system trust from this one
            # file here; with only the test CA in it nothing else is trusted.
            bundle = self._dir / "ca-bundle.crt"
            shutil.copy(ca, bundle)
            target = _CA_BUNDLE.resolve()
            _bind_mount(bundle, target)
            self._mounts.append(target)

        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        self._servers = [_Server(443, "https", self.standin, tls),
                         _Server(80, "http", self.standin, None)]
        for s in self._servers:
            threading.Thread(target=s.serve_forever, name=f"stand-in-{s.scheme}",
                             daemon=True).start()

    def _start_display(self) -> None:
        assert self._dir is not None
        log = self.out / "services"
        log.mkdir(exist_ok=True)
        # Display lock files live in the /tmp that parallel tests share: two servers can pick
        # the same free number at once, and the loser exits. Such a loser is started again.
        for attempt in range(5):
            read_fd, write_fd = os.pipe()
            try:
                xvfb = self._service(
                    ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                     "-nolisten", "tcp", "-noreset"],
                    "xvfb", pass_fds=(write_fd,))
                os.close(write_fd)
                write_fd = -1
                number = _read_line(read_fd, 20.0, "Xvfb to report its display")
                break
            except RuntimeError:
                try:
                    xvfb.wait(5.0)
                except subprocess.TimeoutExpired:
                    pass
                if xvfb.alive() or attempt == 4:
                    raise
                time.sleep(0.1 + 0.2 * attempt)
            finally:
                os.close(read_fd)
                if write_fd >= 0:
                    os.close(write_fd)
        if not xvfb.alive():
            raise RuntimeError(f"Xvfb ended: {xvfb.stderr()}")
        self.display = f":{number}"
        self._base_env()
        self._service(["openbox", "--sm-disable"], "openbox")
        self.wait_until(
            lambda: "window id" in _run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                        env=self.env, check=False).stdout,
            10.0, "openbox to manage the screen")

    def _start_bus(self) -> None:
        assert self._dir is not None
        socket_path = self._dir / "bus"
        config = self._dir / "session.conf"
        config.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            "<busconfig><type>session</type>"
            f"<listen>unix:path={socket_path}</listen>"
            "<auth>EXTERNAL</auth><standard_session_servicedirs/>"
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
        )
        read_fd, write_fd = os.pipe()
        try:
            self._service(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}",
                           f"--print-address={write_fd}"], "dbus", pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = -1
            address = _read_line(read_fd, 10.0, "dbus-daemon to report its address")
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_wayland(self) -> dict[str, str]:
        """Starts a headless Wayland compositor (weston) in the session, beside the X display;
        returns what a program's environment needs to run on it. Skips the test without
        weston."""
        weston = shutil.which("weston")
        if weston is None:
            raise unittest.SkipTest("no Wayland compositor (the weston package) on this machine")
        socket = "wayland-ovn"
        self._service([weston, "--backend=headless-backend.so", f"--socket={socket}",
                       "--idle-time=0", "--width=1920", "--height=1080"], "weston")
        path = self.state.runtime / socket
        self.wait_until(path.exists, 15.0, "weston to open its socket",
                        lambda: (self.out / "services" / "weston.stderr.log").read_text())
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": socket}

    def _base_env(self) -> None:
        env = {k: v for k, v in os.environ.items()
               if not (k.lower().endswith("_proxy") or k.startswith(("XDG_", "DBUS_", "WAYLAND"))
                       or k in ("DISPLAY", "SESSION_MANAGER", "DESKTOP_SESSION", "GDK_BACKEND",
                                _NAMESPACE_MARK))}
        st = self.state
        env.update(
            HOME=str(st.home), XDG_DATA_HOME=str(st.data), XDG_CONFIG_HOME=str(st.config),
            XDG_CACHE_HOME=str(st.cache), XDG_RUNTIME_DIR=str(st.runtime),
            XDG_DATA_DIRS="/usr/local/share:/usr/share", XDG_CONFIG_DIRS="/etc/xdg",
            DISPLAY=self.display, GDK_BACKEND="x11",
            # No accessibility bus: nothing here reads it and starting it costs seconds.
            NO_AT_BRIDGE="1",
        )
        env.setdefault("LANG", "C.UTF-8")
        self.env = env

    def _install_default_handler(self) -> None:
        assert self._dir is not None
        self._opens_log = self._dir / "opens.log"
        self._opens_log.touch()
        recorder = self._dir / "record-open"
        recorder.write_text(
            "#!/bin/sh\n# Stands in for the default browser and mail program: notes the address.\n"
            f"printf '%s\\n' \"$1\" >> '{self._opens_log}'\n"
        )
        recorder.chmod(0o755)
        apps = self.state.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        mime = ";".join(f"x-scheme-handler/{s}" for s in HANDLED_SCHEMES) + ";"
        (apps / "ovn-e2e-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Address recorder\n"
            f"Exec={recorder} %u\nMimeType={mime}\nNoDisplay=true\nTerminal=false\n"
        )
        defaults = "".join(f"x-scheme-handler/{s}=ovn-e2e-recorder.desktop\n"
                           for s in HANDLED_SCHEMES)
        (self.state.config / "mimeapps.list").write_text(
            f"[Default Applications]\n{defaults}\n[Added Associations]\n{defaults}"
        )

    def _service(self, argv: list[str], name: str, pass_fds=()) -> Program:
        out = self.out / "services"
        out.mkdir(exist_ok=True)
        env = self.env or dict(os.environ)
        p = Program(argv, name, env, out, expect_exit=True, pass_fds=pass_fds)
        self._services.append(p)
        return p

    # ---- the stand-in

    def serve(self, path: str, body: str | bytes, *, host: str | None = None, **kw) -> None:
        """Serves `body` for `path` (with or without a query) on `host`, or on every host.

        Keywords: content_type, status, headers, delay (seconds), gate (threading.Event).
        """
        self.standin.serve(path, body, host=host, **kw)

    def requests(self, path: str | None = None) -> list[Request]:
        requests = self.standin.snapshot()[0]
        return [r for r in requests if path is None or _matches(r, path)]

    def reports(self, kind: str | None = None) -> list[Report]:
        reports = self.standin.snapshot()[1]
        return [r for r in reports if kind is None or r.kind == kind]

    def tls_errors(self) -> list[str]:
        return self.standin.snapshot()[2]

    def wait_for_request(self, match: str | Callable[[Request], bool], timeout: float = 30.0,
                         host: str | None = None) -> Request:
        """The first request matching: a target with a query ("/trading?pro=1") matches exactly,
        a bare path matches any query; or a predicate."""
        def find():
            for r in self.requests():
                if (host is None or r.host == host) and (
                        match(r) if callable(match) else _matches(r, match)):
                    return r
            return None
        return self.wait_until(find, timeout, f"a request for {match!r}",
                               lambda: f"requests so far: {[r.target for r in self.requests()]}")

    def wait_for_report(self, kind: str | Callable[[Report], bool] | None = None,
                        timeout: float = 30.0) -> Report:
        def find():
            for r in self.reports():
                if kind is None or (kind(r) if callable(kind) else r.kind == kind):
                    return r
            return None
        return self.wait_until(find, timeout, f"a report {kind!r}",
                               lambda: f"reports so far: {[r.data for r in self.reports()]}")

    # ---- the default handler

    def recorded_opens(self) -> list[str]:
        """Addresses handed to the system's default handler, in order."""
        assert self._opens_log is not None
        return [line for line in self._opens_log.read_text().splitlines() if line]

    def wait_for_open(self, address: str | None = None, timeout: float = 15.0) -> str:
        def find():
            for a in self.recorded_opens():
                if address is None or a == address:
                    return a
            return None
        return self.wait_until(find, timeout, f"the default handler to get {address!r}",
                               lambda: f"opened so far: {self.recorded_opens()}")

    # ---- programs

    def start_program(self, binary: Path | str | None = None, args: Iterable[str] = (), *,
                      name: str | None = None, env: dict[str, str] | None = None,
                      expect_exit: bool = False) -> Program:
        """Starts the program under test (or `binary`) in the session's desktop.

        Unless `expect_exit`, waits fail at once when it ends."""
        binary = Path(binary or OPTIONS.binary or "")
        if not binary.is_file():
            raise RuntimeError(f"no program to start at {binary!s}")
        name = name or binary.name
        taken = {p.name for p in self._programs}
        unique, n = name, 1
        while unique in taken:
            n += 1
            unique = f"{name}-{n}"
        p = Program([str(binary), *args], unique, {**self.env, **(env or {})}, self.out,
                    expect_exit)
        self._programs.append(p)
        return p

    def run(self, argv: list[str], timeout: float = 30.0, check: bool = True,
            ) -> subprocess.CompletedProcess:
        """Runs a command in the session's environment and returns its result."""
        return _run(argv, env=self.env, timeout=timeout, check=check)

    # ---- the screen

    def screenshot(self, name: str = "screen") -> Path:
        path = self.out / f"{name}.png"
        _run(["import", "-window", "root", str(path)], env=self.env, timeout=30)
        return path

    def find_windows(self, title: str) -> list[str]:
        """Ids of visible windows whose whole title is `title` that the window manager manages:
        top-level windows, not a tray icon embedded in a tray (which carries the same title)."""
        r = _run(["xdotool", "search", "--onlyvisible", "--name", f"^{_ere_escape(title)}$"],
                 env=self.env, check=False)
        managed = self.managed_windows()
        return [w for w in r.stdout.split() if int(w) in managed]

    def managed_windows(self) -> set[int]:
        """Ids of the windows the window manager manages now (its _NET_CLIENT_LIST)."""
        out = _run(["xprop", "-root", "_NET_CLIENT_LIST"], env=self.env, check=False).stdout
        return {int(h, 16) for h in re.findall(r"0x[0-9a-fA-F]+", out)}

    def viewable(self, wid: str) -> bool:
        """Whether the window is mapped and on screen (not hidden, minimised or destroyed)."""
        r = _run(["xwininfo", "-id", wid], env=self.env, check=False)
        return "IsViewable" in r.stdout

    def close_window(self, wid: str, timeout: float = 30.0, resend_after: float = 5.0) -> None:
        """Closes the window as its close button would, through the window manager (which sends
        WM_DELETE_WINDOW), and returns once it is no longer viewable: hidden or destroyed.

        The request goes out once the window manager manages the window (a request for a window
        it does not know yet is dropped), and again every `resend_after` seconds while the
        window stays on screen, within `timeout`; a repeat is noted on stderr."""
        deadline = time.monotonic() + timeout
        self.wait_until(lambda: int(wid) in self.managed_windows() or not self.viewable(wid),
                        timeout, f"the window manager to manage window {wid}")
        sent = {"count": 0, "next": 0.0}

        def closed() -> bool:
            if not self.viewable(wid):
                return True
            now = time.monotonic()
            if now >= sent["next"]:
                if sent["count"]:
                    print(f"\n[e2e] window {wid} still shown {resend_after:g}s after close "
                          f"request {sent['count']}; asking again", file=sys.stderr)
                self.run(["wmctrl", "-i", "-c", wid], check=False)
                sent["count"] += 1
                sent["next"] = now + resend_after
            return False

        self.wait_until(closed, max(deadline - time.monotonic(), 0.0), f"window {wid} to close",
                        lambda: f"{sent['count']} close requests sent")
        # A window gone with its program is no close.
        self._check_programs(f"window {wid} to close")

    def window_geometry(self, title: str = PROGRAM_TITLE, timeout: float = 15.0) -> Geometry:
        """Position and inner size of the (first) visible window titled `title`."""
        wid = self.wait_until(lambda: next(iter(self.find_windows(title)), None), timeout,
                              f"a visible window titled {title!r}")
        info = _run(["xwininfo", "-id", wid], env=self.env).stdout
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return Geometry(int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                        int(fields["Width"]), int(fields["Height"]), wid)

    def window_state(self, title: str = PROGRAM_TITLE, timeout: float = 15.0) -> set[str]:
        """The window manager's state atoms (_NET_WM_STATE_MAXIMIZED_VERT, ...) of the window."""
        wid = self.window_geometry(title, timeout).window_id
        out = _run(["xprop", "-id", wid, "_NET_WM_STATE"], env=self.env).stdout
        _, _, atoms = out.partition("=")
        return {a.strip() for a in atoms.split(",") if a.strip()}

    def xprop(self, wid: str, prop: str) -> str:
        return self.run(["xprop", "-id", wid, prop]).stdout

    def min_size_hint(self, wid: str) -> tuple[int, int] | None:
        """The minimum size the program asked the window manager for, if any."""
        found = re.search(r"program specified minimum size: (\d+) by (\d+)",
                          self.xprop(wid, "WM_NORMAL_HINTS"))
        return (int(found.group(1)), int(found.group(2))) if found else None

    def inner_size(self, wid: str) -> tuple[int, int]:
        info = self.run(["xwininfo", "-id", wid]).stdout
        width = re.search(r"Width: (\d+)", info)
        height = re.search(r"Height: (\d+)", info)
        assert width and height, info
        return int(width.group(1)), int(height.group(1))

    # ---- the keyboard

    def page_text(self, expected: str, title: str = PROGRAM_TITLE, timeout: float = 30.0) -> str:
        """The text of the page the window titled `title` shows, once it holds `expected`:
        selected and copied with the keyboard, as a user would, and read from the clipboard."""
        seen = {"text": ""}
        # Emptied first: a copy with nothing selected would leave an earlier page's text.
        # xclip stays behind to serve the empty selection: no pipes to wait on.
        _run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=self.env, check=False,
             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

        def read() -> bool:
            wid = next(iter(self.find_windows(title)), None)
            if wid is None:
                return False
            self.run(["xdotool", "windowactivate", "--sync", wid], check=False)
            self.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], check=False)
            out = self.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10)
            seen["text"] = out.stdout
            return expected in out.stdout

        self.wait_until(read, timeout, f"the page to say {expected!r}",
                        lambda: repr(seen["text"]), interval=0.5)
        return seen["text"]

    def press(self, key: str, title: str = PROGRAM_TITLE) -> None:
        """Presses `key` (xdotool's names) in the window titled `title`."""
        wid = self.wait_until(lambda: next(iter(self.find_windows(title)), None), 15,
                              f"a visible window titled {title!r}")
        self.run(["xdotool", "windowactivate", "--sync", wid], check=False)
        self.run(["xdotool", "key", "--clearmodifiers", key])

    # ---- waiting

    def wait_for_windows(self, count: int, what: str, timeout: float = 15.0,
                         title: str = PROGRAM_TITLE) -> None:
        """Waits until exactly `count` visible windows are titled `title`."""
        self.wait_until(lambda: len(self.find_windows(title)) == count, timeout, what)

    def wait_for_loading_page(self, title: str = PROGRAM_TITLE) -> None:
        """Waits until the window shows the loading page: a black page with the brand on it,
        so a few lit pixels and mostly dark."""
        window = self.window_geometry(title)
        seen = {}

        def painted() -> bool:
            seen["stats"] = image_stats(self.screenshot("loading"), window)
            return 0 < seen["stats"].lit < 0.2 and seen["stats"].mean < 0.2

        self.wait_until(painted, 15, "the loading page on screen", lambda: str(seen))

    def wait_until(self, probe: Callable[[], object], timeout: float, what: str,
                   context: Callable[[], str] | None = None, interval: float = 0.1):
        """Calls `probe` until it returns something true and returns that; fails after
        `timeout` seconds, or at once when a started program ends unexpectedly."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            self._check_programs(what)
            if time.monotonic() >= deadline:
                extra = f"; {context()}" if context else ""
                raise HarnessTimeout(f"waited {timeout:g}s in vain for {what}{extra}")
            time.sleep(interval)

    def _check_programs(self, what: str) -> None:
        """Fails when a started program that should still run has ended."""
        for p in self._programs:
            if not p.expect_exit and not p.alive():
                raise HarnessTimeout(
                    f"{p.name} exited with {p.proc.returncode} while waiting for {what}; "
                    f"stderr ends:\n{p.stderr()[-3000:]}")


def _matches(r: Request, target: str) -> bool:
    return r.target == target if "?" in target else r.path == target


def _ere_escape(text: str) -> str:
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def _read_line(fd: int, timeout: float, what: str) -> str:
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() >= deadline:
            raise RuntimeError(f"no answer from {what} within {timeout:g}s")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            raise RuntimeError(f"{what}: pipe closed")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


# --------------------------------------------------------------------------------------------
# Pictures


@dataclasses.dataclass
class ImageStats:
    mean: float  # mean grey level, 0 black .. 1 white
    lit: float  # share of pixels lighter than 15% grey: drawn on, against a black page


def image_stats(path: Path, region: Geometry | None = None) -> ImageStats:
    crop = []
    if region is not None:
        crop = ["-crop", f"{region.width}x{region.height}+{region.x}+{region.y}", "+repage"]
    fmt = "%[fx:mean]"
    mean = _run([_CONVERT, str(path), *crop, "-colorspace", "Gray", "-format", fmt, "info:"])
    lit = _run([_CONVERT, str(path), *crop, "-colorspace", "Gray", "-threshold", "15%",
                "-format", fmt, "info:"])
    return ImageStats(float(mean.stdout), float(lit.stdout))
