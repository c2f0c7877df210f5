#!/usr/bin/python3
"""Whole-program start-up: the shell against the engine floor and Chromium in app mode.

    /usr/bin/python3 bench/startup.py --build build [--runs 9] [--write bench/STARTUP.md]

Inside the end-to-end harness (private namespaces, Xvfb with openbox, a private bus and the https
stand-in trusted through a throwaway CA), the three programs start in turn, A B C A B C ..., each
with a fresh HOME and XDG directories, against the same stand-in. Each shows the same loading page
(the shell and the floor from their own scheme, Chromium from a file:// copy), which hands over
after two animation frames to https://member.ovnguild.com/trading?pro=1. Per run:

  hand-over    exec to the stand-in receiving the request for the start address;
  first frame  exec to the stand-in receiving the report the trading page posts from its first
               requestAnimationFrame callback;
  RSS, PSS     summed over every process of the program's tree (its descendants and anything
               left in its session) from /proc/<pid>/smaps_rollup, read when that report arrives.

All times are the harness's time.monotonic(). Medians, minima, maxima and the ratios of medians
are printed as a Markdown table and, with --write, written to a file; every run's figures go to
<out>/runs.json.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness  # noqa: E402
from harness import START_URL, Session  # noqa: E402

TRADING_TARGET = "/trading?pro=1"

# Reports its first animation frame at once, with nothing else to fetch first.
TRADING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Trading</title>
<script>
requestAnimationFrame(function (t) {
  fetch("/report", { method: "POST", keepalive: true, headers: { "Content-Type": "text/plain" },
                     body: JSON.stringify({ kind: "first-frame", raf: t, now: performance.now() }) });
});
</script>
<style>body{margin:0;background:#000;color:#e6ebe9;font:15px sans-serif}
main{padding:32px}h1{color:#f2bf4b}</style></head>
<body><main><h1>Trading</h1><p>Order book, positions and charts would be here.</p></main></body>
</html>
"""

CHROMIUM_FLAGS = [
    "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync",
    # The WebKit windows are maximised on the 1920x1080 screen; the same area to paint.
    "--start-maximized",
]

METRICS = (
    ("handover_ms", "hand-over (ms)", 0),
    ("frame_ms", "first frame (ms)", 0),
    ("rss_mb", "summed RSS (MB)", 1),
    ("pss_mb", "summed PSS (MB)", 1),
    ("uss_mb", "summed USS (MB)", 1),
    ("pss_settled_mb", "summed PSS 1 s later (MB)", 1),
)

SETTLE_S = 1.0


# --------------------------------------------------------------------------------------------
# Processes and memory


def _stat(pid: int) -> tuple[int, int, str] | None:
    """(parent, session, name) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[3]), name


def process_tree(root: int) -> dict[int, str]:
    """The root, its descendants, and whatever else is in its session (helpers that detached
    from their parent but not from the session): pid -> name."""
    info = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = _stat(int(entry))
            if st is not None:
                info[int(entry)] = st
    tree = {pid: name for pid, (_, sid, name) in info.items() if sid == root or pid == root}
    changed = True
    while changed:
        changed = False
        for pid, (ppid, _, name) in info.items():
            if ppid in tree and pid not in tree:
                tree[pid] = name
                changed = True
    return tree


def tree_memory(root: int) -> tuple[int, int, int, dict[str, int]]:
    """Summed RSS, PSS and USS (private pages) in kB over the tree, and how many processes
    of each name."""
    rss = pss = uss = 0
    names: dict[str, int] = {}
    for pid, name in process_tree(root).items():
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue  # gone, or a zombie with no memory of its own
        for line in rollup.splitlines():
            key, _, value = line.partition(":")
            if key == "Rss":
                rss += int(value.split()[0])
            elif key == "Pss":
                pss += int(value.split()[0])
            elif key in ("Private_Clean", "Private_Dirty"):
                uss += int(value.split()[0])
        names[name] = names.get(name, 0) + 1
    return rss, pss, uss, names


def stop_tree(program: harness.Program) -> None:
    """Stops the program and then any process of its tree that outlived it."""
    leftovers = set(process_tree(program.pid)) - {program.pid}
    program.stop(grace=3.0)
    for pid in leftovers | (set(process_tree(program.pid)) - {program.pid}):
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


# --------------------------------------------------------------------------------------------
# The contenders


class Contender:
    def __init__(self, key: str, label: str, binary: Path, env: dict[str, str] | None = None):
        self.key = key
        self.label = label
        self.binary = binary
        self.env = env or {}

    def prepare(self, home: Path, session: Session) -> list[str]:
        """Arguments for one run whose fresh HOME is `home`."""
        return []


class Chromium(Contender):
    def __init__(self, binary: Path, splash: Path):
        super().__init__("chromium", "Chromium app mode", binary)
        self.splash = splash

    def prepare(self, home: Path, session: Session) -> list[str]:
        # Chromium verifies with NSS, not the system bundle: the test CA goes into the user's
        # NSS database in the fresh HOME, which Chromium reads on Linux.
        nssdb = home / ".pki" / "nssdb"
        nssdb.mkdir(parents=True)
        db = f"sql:{nssdb}"
        subprocess.run(["certutil", "-d", db, "-N", "--empty-password"], check=True,
                       capture_output=True)
        subprocess.run(["certutil", "-d", db, "-A", "-t", "C,,", "-n", "ovn-test-ca", "-i",
                        str(session.ca_path)], check=True, capture_output=True)
        args = [*CHROMIUM_FLAGS, f"--user-data-dir={home / 'chromium-profile'}",
                f"--app={self.splash.as_uri()}"]
        if os.geteuid() == 0:
            args.insert(0, "--no-sandbox")  # Chromium refuses to run as root with it
        return args


def fresh_environment(root: Path) -> dict[str, str]:
    dirs = {"HOME": root / "home", "XDG_DATA_HOME": root / "data",
            "XDG_CONFIG_HOME": root / "config", "XDG_CACHE_HOME": root / "cache",
            "XDG_RUNTIME_DIR": root / "runtime"}
    for key, d in dirs.items():
        d.mkdir(parents=True, mode=0o700 if key == "XDG_RUNTIME_DIR" else 0o755)
    return {k: str(v) for k, v in dirs.items()}


def run_once(session: Session, contender: Contender, scratch: Path, timeout: float) -> dict:
    root = Path(tempfile.mkdtemp(prefix=f"{contender.key}-", dir=scratch))
    env = fresh_environment(root)
    args = contender.prepare(Path(env["HOME"]), session)
    seen_requests = len(session.requests())
    seen_reports = len(session.reports())
    program = session.start_program(contender.binary, args, name=contender.key,
                                    env={**env, **contender.env})
    started = program.started
    try:
        def report():
            fresh = session.reports()[seen_reports:]
            return next((r for r in fresh if r.kind == "first-frame"), None)

        frame = session.wait_until(report, timeout, f"{contender.key}'s first frame",
                                   interval=0.002)
        rss, pss, uss, names = tree_memory(program.pid)
        handover = next(r for r in session.requests()[seen_requests:]
                        if r.target == TRADING_TARGET and r.host == harness.MEMBER_HOST)
        # The first frame's buffers may or may not be allocated when its report arrives;
        # a second look once the page has settled is steadier.
        time.sleep(max(0.0, frame.time + SETTLE_S - time.monotonic()))
        settled = tree_memory(program.pid)[1]
    finally:
        stop_tree(program)
        shutil.rmtree(root, ignore_errors=True)
    return {
        "program": contender.key,
        "handover_ms": (handover.time - started) * 1000,
        "frame_ms": (frame.time - started) * 1000,
        "rss_mb": rss / 1024,
        "pss_mb": pss / 1024,
        "uss_mb": uss / 1024,
        "pss_settled_mb": settled / 1024,
        "processes": names,
        "page_raf_ms": frame.data.get("raf"),
    }


# --------------------------------------------------------------------------------------------
# The table


def summarise(runs: list[dict], contenders: list[Contender]) -> dict:
    out = {}
    for c in contenders:
        mine = [r for r in runs if r["program"] == c.key]
        out[c.key] = {m: {"median": statistics.median(r[m] for r in mine),
                          "min": min(r[m] for r in mine), "max": max(r[m] for r in mine)}
                      for m, _, _ in METRICS}
        out[c.key]["runs"] = len(mine)
    return out


def _versions(contenders: list[Contender]) -> list[str]:
    lines = []
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                            capture_output=True, text=True)
    if webkit.returncode == 0:
        lines.append(f"WebKitGTK {webkit.stdout.strip()}")
    for c in contenders:
        if isinstance(c, Chromium):
            v = subprocess.run([str(c.binary), "--version"], capture_output=True, text=True)
            lines.append(v.stdout.strip() or "Chromium (version unknown)")
    return lines


def markdown(summary: dict, contenders: list[Contender], runs: int, command: str) -> str:
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    gpu = "a DRM device" if any(Path("/dev/dri").glob("*")) else "no GPU device (/dev/dri absent)"
    lines = [
        "# Start-up: the shell against the engine floor and Chromium",
        "",
        f"Made by `{command}`, {runs} interleaved runs per program, each with a fresh profile, "
        f"on {os.cpu_count()} × {cpu}, {gpu}, Linux {platform.release()}; "
        + ", ".join(_versions(contenders)) + ".",
        "",
        "Hand-over: exec to the stand-in receiving `GET /trading?pro=1`. First frame: exec to "
        "the stand-in receiving the report the trading page posts from its first "
        "`requestAnimationFrame`. RSS and PSS: summed over the program's whole process tree "
        "(web, network, GPU and zygote processes included) at that moment. PSS shares a "
        "library's pages among every process on the machine that maps it, so other programs "
        "running at the time lower it; USS (private pages only) does not depend on them. Whether "
        "the first frame's buffers exist yet when its report arrives varies from run to run "
        "(about 40 MB either way), hence also PSS one second after the report.",
        "",
        "| program | " + " | ".join(f"{title}: median (min–max)" for _, title, _ in METRICS)
        + " |",
        "|---|" + "---|" * len(METRICS),
    ]
    for c in contenders:
        s = summary[c.key]
        cells = [f"{s[m]['median']:.{d}f} ({s[m]['min']:.{d}f}–{s[m]['max']:.{d}f})"
                 for m, _, d in METRICS]
        lines.append(f"| {c.label} | " + " | ".join(cells) + " |")
    keys = [c.key for c in contenders]
    if "floor" in keys:
        lines += ["", "Ratios of medians:", "",
                  "| ratio | " + " | ".join(t.split(" (")[0] for _, t, _ in METRICS) + " |",
                  "|---|" + "---|" * len(METRICS)]
        pairs = [(a, "floor") for a in keys if a != "floor"]
        if "chromium" in keys:
            pairs += [(a, "chromium") for a in keys if a not in ("floor", "chromium")]
        label = {c.key: c.label for c in contenders}
        for a, b in pairs:
            cells = [f"{summary[a][m]['median'] / summary[b][m]['median']:.2f}"
                     for m, _, _ in METRICS]
            lines.append(f"| {label[a]} / {label[b]} | " + " | ".join(cells) + " |")
    lines += ["", "Targets: hand-over and first frame at most 1.10 × the floor and 0.5 × "
              "Chromium; summed PSS at most 1.10 × the floor and 0.65 × Chromium.", "",
              "Chromium runs with " + " ".join(f"`{f}`" for f in CHROMIUM_FLAGS)
              + ", a fresh `--user-data-dir` and `--app=file://…/splash/index.html`"
              + (", and `--no-sandbox` (run as root)" if os.geteuid() == 0 else "")
              + "; it trusts the test CA through an NSS database in the fresh HOME. "
              "Memory of the X server and of the session bus is not counted for anyone.", ""]
    return "\n".join(lines)


# --------------------------------------------------------------------------------------------


def main() -> None:
    command = " ".join(["/usr/bin/python3", *sys.argv])
    harness.enter_namespaces()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build directory holding the shell and the floor (default: build)")
    parser.add_argument("--binary", type=Path, help="the shell (default: <build>/src/...)")
    parser.add_argument("--floor", type=Path, help="the engine floor (default: found in <build>)")
    parser.add_argument("--chromium", type=Path, default=Path("/usr/bin/chromium"))
    parser.add_argument("--runs", type=int, default=9, help="runs per program (default 9)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unrecorded rounds first, to warm the page cache (default 1)")
    parser.add_argument("--only", default="shell,floor,chromium",
                        help="comma-separated subset of shell,floor,chromium")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME:PROGRAM:ENV",
                        help="also run shell, floor or a program's path with environment variables, e.g. "
                             "floor-cpu:floor:WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 (repeatable; "
                             "several variables separated by commas)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds per run")
    parser.add_argument("--out", type=Path, default=None,
                        help="folder for logs and runs.json (default: <build>/bench/startup)")
    parser.add_argument("--write", type=Path, help="write the Markdown table to this file")
    opts = parser.parse_args()

    build = opts.build.resolve()
    binary = (opts.binary or build / "src" / "ovn-virizide-der").resolve()
    floor = opts.floor.resolve() if opts.floor else next(
        (p for p in (build / "bench" / "ovn_floor", build / "tests" / "e2e" / "ovn_floor")
         if p.is_file()), build / "bench" / "ovn_floor")
    splash = REPO / "splash" / "index.html"
    available = {
        "shell": Contender("shell", "shell (ovn-virizide-der)", binary),
        "floor": Contender("floor", "engine floor (ovn_floor)", floor),
        "chromium": Chromium(opts.chromium, splash),
    }
    contenders = [available[k] for k in opts.only.split(",")]
    for variant in opts.variant:
        name, base, variables = variant.split(":", 2)
        env = dict(v.split("=", 1) for v in variables.split(",") if v)
        binary = available[base].binary if base in available else Path(base).resolve()
        described = " ".join(f"{k}={v}" for k, v in env.items())
        contenders.append(Contender(name, f"{name} ({binary.name}"
                                    + (f" with {described})" if described else ")"), binary, env))
    for c in contenders:
        if not c.binary.is_file():
            sys.exit(f"{c.key}: no program at {c.binary}")

    harness.OPTIONS.out = (opts.out or build / "bench" / "startup").resolve()
    runs: list[dict] = []
    with Session("startup") as session:
        session.serve("/trading", TRADING_PAGE)
        scratch = Path(tempfile.mkdtemp(prefix="ovn-startup-"))
        try:
            # The splash is copied next to the runs so a file:// page never reads the tree.
            local_splash = scratch / "index.html"
            shutil.copy(splash, local_splash)
            for c in contenders:
                if isinstance(c, Chromium):
                    c.splash = local_splash
            for round_no in range(-opts.warmup, opts.runs):
                for c in contenders:
                    r = run_once(session, c, scratch, opts.timeout)
                    r["round"] = round_no
                    print(f"[{round_no:>2}] {c.key:<9} hand-over {r['handover_ms']:7.1f} ms  "
                          f"frame {r['frame_ms']:7.1f} ms  RSS {r['rss_mb']:6.1f} MB  "
                          f"PSS {r['pss_mb']:6.1f} MB  USS {r['uss_mb']:6.1f} MB  "
                          f"{r['processes']}", flush=True)
                    if round_no >= 0:
                        runs.append(r)
                    time.sleep(0.3)  # let the stopped tree's memory go back
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    summary = summarise(runs, contenders)
    (harness.OPTIONS.out / "runs.json").write_text(
        json.dumps({"runs": runs, "summary": summary}, indent=1))
    table = markdown(summary, contenders, opts.runs, command)
    print(table)
    if opts.write:
        opts.write.write_text(table)


if __name__ == "__main__":
    main()
