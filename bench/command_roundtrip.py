#!/usr/bin/python3
"""Page-command round trip: a member page of the stand-in sends commands through the real
bridge of the shell and times them.

    /usr/bin/python3 bench/command_roundtrip.py --build build [--write bench/ROUNDTRIP.md]

Inside the end-to-end harness (see tests/e2e/README.md) the shell starts on its start address,
whose page then:

  1. latency: sends SEQUENTIAL commands one after the other (after a warm-up), each timed with
     performance.now() from invoke() to its settled promise: p50, p95, p99;
  2. throughput and memory: sends TOTAL commands in batches of BATCH, each batch with
     IN_FLIGHT commands outstanding at any time. Between batches the page waits at a gate of
     the stand-in while this script sums the RSS and PSS of the program's whole process tree
     (the shell, its web, network and other helper processes); the pause is outside the timing.

The command is "plugin:window|is_fullscreen" by default: granted to the member page, answered
by the window plugin without touching the desktop, so the figures are the bridge's own.

Before that, side by side with the engine's own custom-scheme fetch: the engine floor
(bench/floor.cpp) runs in the same desktop and shows the same page, whose commands there go to
a scheme of the floor's that answers at once with the same bytes; the fetch carries the same
headers, body and options as the bridge's. The two pages take turns, block by block, in
alternating order, so both see the same load of the machine; each turn times COMPARE_GROUPS
groups of COMPARE_GROUP commands one after the other. The floor starts first, so the shell's
window is the one on top.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import statistics
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

import harness  # noqa: E402
from harness import MEMBER_HOST, Session  # noqa: E402
from startup import process_tree, tree_memory  # noqa: E402

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>round trip</title></head>
<body><script>
const CFG = __CONFIG__;
const I = window.__CASEMENT_INTERNALS__;
// In the engine floor, which has no bridge, the same fetch goes to a scheme that answers at
// once: what the bootstrap sends, with its headers and options.
const WHO = I ? "bridge" : "engine";
function echo(cmd, args) {
  const headers = Object.create(null);
  headers["Content-Type"] = "application/json";
  headers["Casement-Bridge-Key"] = "00000000000000000000";
  headers["Casement-Document"] = "00000000000000000000000000000000";
  const options = Object.create(null);
  options.method = "POST";
  options.body = JSON.stringify(args);
  options.headers = headers;
  options.mode = "cors";
  options.credentials = "omit";
  options.cache = "no-store";
  options.referrerPolicy = "no-referrer";
  return fetch("floor-echo://localhost/" + encodeURIComponent(cmd), options).then((response) =>
    response.text().then((text) => {
      if (!response.ok) { throw new Error(text); }
      return JSON.parse(text);
    }));
}
function post(data) {
  return fetch("/report", { method: "POST", body: JSON.stringify(data),
                            headers: { "Content-Type": "text/plain" } });
}
function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}
// Timed groups of `size` commands one after the other: each a command's share of its group.
async function timeGroups(call, groups, size) {
  const lat = new Float64Array(groups);
  for (let g = 0; g < groups; g++) {
    const t = performance.now();
    for (let i = 0; i < size; i++) { await call(); }
    lat[g] = (performance.now() - t) / size;
  }
  return Array.from(lat);
}
async function compare(call) {
  for (let i = 0; i < CFG.warmup; i++) { await call(); }
  for (let b = 0; b < CFG.compareBlocks; b++) {
    await fetch("/turn?who=" + WHO + "&b=" + b, { cache: "no-store" });
    await post({ kind: "turn", who: WHO, block: b,
                 lat: await timeGroups(call, CFG.compareGroups, CFG.compareGroup) });
  }
}
async function run() {
  let failed = 0, firstError = null;
  const send = WHO === "bridge" ? (cmd, args) => I.invoke(cmd, args) : echo;
  const call = () => send(CFG.command, CFG.args).catch((e) => {
    failed++; if (firstError === null) { firstError = String(e); }
  });
  await compare(call);
  await post({ kind: "compared", who: WHO, failed: failed, firstError: firstError });
  if (WHO !== "bridge") { return; }
  for (let i = 0; i < CFG.warmup; i++) { await call(); }
  // The engine's clock ticks in whole milliseconds, so one command is timed as its share of
  // a group of GROUP sent one after the other (a resolution of 1/GROUP ms).
  const groups = Math.floor(CFG.sequential / CFG.group);
  const sorted = (await timeGroups(call, groups, CFG.group)).sort((a, b) => a - b);
  await post({ kind: "latency", n: groups * CFG.group, failed: failed, firstError: firstError,
               p50: pct(sorted, 50), p95: pct(sorted, 95), p99: pct(sorted, 99),
               mean: sorted.reduce((a, b) => a + b, 0) / sorted.length,
               min: sorted[0], max: sorted[sorted.length - 1] });
  await fetch("/gate?n=0", { cache: "no-store" });
  let done = 0;
  for (let b = 1; done < CFG.total; b++) {
    const n = Math.min(CFG.batch, CFG.total - done);
    let next = 0;
    const t = performance.now();
    const worker = async () => { while (next < n) { next++; await call(); } };
    const workers = [];
    for (let w = 0; w < Math.min(CFG.inFlight, n); w++) { workers.push(worker()); }
    await Promise.all(workers);
    const ms = performance.now() - t;
    done += n;
    await post({ kind: "batch", batch: b, n: n, ms: ms, done: done, failed: failed,
                 firstError: firstError });
    await fetch("/gate?n=" + b, { cache: "no-store" });
  }
  await post({ kind: "done", failed: failed, firstError: firstError });
}
run().catch((e) => post({ kind: "fatal", error: String(e) }));
</script></body></html>
"""


def mb(kb: int) -> float:
    return kb / 1024.0


def rss_by_process(root: int) -> dict[str, int]:
    """RSS in kB per process name (summed over processes of one name)."""
    out: dict[str, int] = {}
    for pid, name in process_tree(root).items():
        try:
            status = Path(f"/proc/{pid}/status").read_text()
        except OSError:
            continue
        for line in status.splitlines():
            if line.startswith("VmRSS:"):
                out[name] = out.get(name, 0) + int(line.split()[1])
    return out


def slope(points: list[tuple[float, float]]) -> float:
    """Least-squares slope of y over x."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def side_by_side(s: Session, turns: dict, blocks: int) -> dict:
    """Lets the bridge's page and the floor's take turns, in alternating order; returns each
    side's timings and the ratio of the bridge's p50 to the engine's, per turn pair and over
    all turns."""
    for who in ("bridge", "engine"):
        s.wait_for_request(f"/turn?who={who}&b=0", timeout=300)
    lat: dict[str, list[float]] = {"bridge": [], "engine": []}
    ratios = []
    for b in range(blocks):
        p50 = {}
        for who in (("bridge", "engine") if b % 2 == 0 else ("engine", "bridge")):
            turns[(who, b)].set()
            r = s.wait_for_report(lambda rep, who=who, b=b: rep.kind == "turn" and
                                  rep.data["who"] == who and rep.data["block"] == b,
                                  timeout=300).data
            lat[who] += r["lat"]
            p50[who] = statistics.median(r["lat"])
        ratios.append(p50["bridge"] / p50["engine"])
        print(f"turn {b:>2}: bridge p50 {p50['bridge']:.3f} ms, engine p50 "
              f"{p50['engine']:.3f} ms, ratio {ratios[-1]:.3f}", flush=True)
    for who in ("bridge", "engine"):
        done = s.wait_for_report(lambda rep, who=who: rep.kind == "compared" and
                                 rep.data["who"] == who, timeout=60).data
        if done["failed"]:
            sys.exit(f"{who}: {done['failed']} commands failed: {done['firstError']}")
    out = {who: {"n": len(v), "p50": statistics.median(v),
                 "p95": sorted(v)[int(0.95 * len(v))], "mean": statistics.fmean(v)}
           for who, v in lat.items()}
    out["ratio_p50"] = out["bridge"]["p50"] / out["engine"]["p50"]
    out["ratio_per_turn"] = {"median": statistics.median(ratios), "min": min(ratios),
                             "max": max(ratios)}
    return out


def main() -> None:
    command = " ".join(["/usr/bin/python3", *sys.argv])
    harness.enter_namespaces()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--binary", type=Path, help="the shell (default: <build>/src/...)")
    parser.add_argument("--command", default="plugin:window|is_fullscreen")
    parser.add_argument("--sequential", type=int, default=5000)
    parser.add_argument("--warmup", type=int, default=500)
    parser.add_argument("--group", type=int, default=10,
                        help="sequential commands timed together (the page clock is 1 ms)")
    parser.add_argument("--total", type=int, default=100_000)
    parser.add_argument("--batch", type=int, default=10_000)
    parser.add_argument("--in-flight", type=int, default=256)
    parser.add_argument("--floor", type=Path,
                        help="the engine floor (default: found in <build>)")
    parser.add_argument("--size", type=int, default=0,
                        help="bytes of the command's arguments (0: {})")
    parser.add_argument("--compare-blocks", type=int, default=40,
                        help="turns each side takes in the side-by-side comparison")
    parser.add_argument("--compare-groups", type=int, default=10,
                        help="timed groups per turn")
    parser.add_argument("--compare-group", type=int, default=50,
                        help="commands per timed group in the comparison")
    parser.add_argument("--out", type=Path, default=None)
    parser.add_argument("--write", type=Path, help="write the Markdown figures to this file")
    opts = parser.parse_args()

    binary = (opts.binary or opts.build / "src" / "ovn-virizide-der").resolve()
    if not binary.is_file():
        sys.exit(f"no program at {binary}")
    floor = (opts.floor or next(
        (p for p in (opts.build / "bench" / "ovn_floor", opts.build / "tests" / "e2e" / "ovn_floor")
         if p.is_file()), opts.build / "bench" / "ovn_floor")).resolve()
    if not floor.is_file():
        sys.exit(f"no engine floor at {floor}")
    harness.OPTIONS.out = (opts.out or opts.build.resolve() / "bench" / "roundtrip").resolve()
    args = {"pad": "a" * (opts.size - len('{"pad":""}'))} if opts.size else {}
    config = {"command": opts.command, "args": args, "sequential": opts.sequential,
              "warmup": opts.warmup, "group": opts.group, "total": opts.total, "batch": opts.batch,
              "inFlight": opts.in_flight, "compareBlocks": opts.compare_blocks,
              "compareGroups": opts.compare_groups, "compareGroup": opts.compare_group}
    batches = -(-opts.total // opts.batch)
    gates = [threading.Event() for _ in range(batches + 1)]
    samples: list[dict] = []
    with Session("roundtrip") as s:
        s.serve("/trading", PAGE.replace("__CONFIG__", json.dumps(config)), host=MEMBER_HOST)
        for n, gate in enumerate(gates):
            s.serve(f"/gate?n={n}", "", content_type="text/plain", gate=gate)
        sides = ("bridge", "engine")
        turns = {(who, b): threading.Event() for who in sides for b in range(opts.compare_blocks)}
        for (who, b), gate in turns.items():
            s.serve(f"/turn?who={who}&b={b}", "", content_type="text/plain", gate=gate)
        engine = s.start_program(floor)
        s.wait_for_request(f"/turn?who=engine&b=0", timeout=300)
        prog = s.start_program(binary)
        compared = side_by_side(s, turns, opts.compare_blocks)
        engine.stop()
        latency = s.wait_for_report("latency", timeout=300).data

        def sample(done: int) -> None:
            time.sleep(0.5)  # answers of the last batch settle
            rss, pss, uss, names = tree_memory(prog.pid)
            samples.append({"done": done, "rss_kb": rss, "pss_kb": pss, "uss_kb": uss,
                            "processes": names, "rss_by_process": rss_by_process(prog.pid)})
            print(f"after {done:>7} commands: RSS {mb(rss):7.1f} MB  PSS {mb(pss):7.1f} MB  "
                  f"USS {mb(uss):7.1f} MB", flush=True)

        sample(0)
        gates[0].set()
        results = []
        for b in range(1, batches + 1):
            r = s.wait_for_report(lambda rep, b=b: rep.kind == "batch" and rep.data["batch"] == b,
                                  timeout=600).data
            results.append(r)
            print(f"batch {b:>2}: {r['n']} commands in {r['ms']:8.1f} ms = "
                  f"{r['n'] / r['ms'] * 1000:8.0f} commands/s", flush=True)
            sample(r["done"])
            gates[b].set()
        final = s.wait_for_report("done", timeout=60).data
        fatal = s.reports("fatal")
        if fatal:
            sys.exit(f"the page failed: {fatal[0].data}")

    rates = [r["n"] / r["ms"] * 1000 for r in results]
    summary = {
        "compared": compared, "args": args,
        "latency_ms": {k: latency[k] for k in ("p50", "p95", "p99", "mean", "min", "max")},
        "throughput": {"median": statistics.median(rates), "min": min(rates), "max": max(rates),
                       "overall": sum(r["n"] for r in results) / sum(r["ms"] for r in results)
                       * 1000},
        "failed": final["failed"], "first_error": final["firstError"], "samples": samples,
        "rss_slope_kb_per_10k": slope([(sm["done"] / 10_000, sm["rss_kb"])
                                       for sm in samples[1:]]),
    }
    harness.OPTIONS.out.mkdir(parents=True, exist_ok=True)
    (harness.OPTIONS.out / "roundtrip.json").write_text(json.dumps(summary, indent=1))
    text = markdown(summary, opts, command)
    print(text)
    if opts.write:
        opts.write.write_text(text)


def markdown(summary: dict, opts, command: str) -> str:
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    lat, thr, samples = summary["latency_ms"], summary["throughput"], summary["samples"]
    cmp = summary["compared"]
    first, after_first, last = samples[0], samples[1], samples[-1]
    lines = [
        "# Page-command round trip",
        "",
        f"Made by `{command}` on {os.cpu_count()} × {cpu}, Linux {platform.release()}, "
        f"load average {os.getloadavg()[0]:.1f} at the end.",
        "",
        f"A member page of the stand-in sends `{opts.command}` through the shell's real bridge "
        "(bootstrap script, fetch to the private endpoint, the engine's scheme request, the "
        "judge, the window plugin, the answer back to the promise).",
        "",
        f"| figure | target | measured |",
        "|---|---|---|",
        f"| latency, one command at a time ({opts.sequential} after {opts.warmup} warm-up, "
        f"timed in groups of {opts.group}): p50 | ≤ 0.5 ms | {lat['p50']:.3f} ms |",
        f"| latency p95 / p99 / mean | | {lat['p95']:.3f} / {lat['p99']:.3f} / "
        f"{lat['mean']:.3f} ms |",
        f"| throughput, {opts.in_flight} in flight, median of {len(samples) - 1} batches of "
        f"{opts.batch} | ≥ 5,000 commands/s | {thr['median']:,.0f} commands/s "
        f"(min {thr['min']:,.0f}, max {thr['max']:,.0f}) |",
        f"| summed RSS of the process tree after the first batch → after "
        f"{last['done']:,} commands | no growth | {mb(after_first['rss_kb']):.1f} → "
        f"{mb(last['rss_kb']):.1f} MB ({mb(last['rss_kb'] - after_first['rss_kb']):+.1f} MB) |",
        f"| trend of the summed RSS over batches 1–{len(samples) - 1} (least squares) | "
        f"no growth | {summary['rss_slope_kb_per_10k']:+,.0f} kB per 10,000 commands |",
        f"| failed commands | 0 | {summary['failed']} |",
        "",
        "## Side by side with the engine's own custom-scheme fetch",
        "",
        f"The same page in the engine floor sends the same fetch (headers, a "
        f"{len(json.dumps(summary['args'], separators=(',', ':')))}-byte body, options) to a "
        "scheme that answers at once with the same bytes. The two pages take turns "
        f"({opts.compare_blocks} turns each of {opts.compare_groups} groups of "
        f"{opts.compare_group} commands, in alternating order), so both see the same load; the "
        "floor starts first, so the shell's window is the one on top.",
        "",
        "| figure | bridge | engine's fetch | bridge / engine |",
        "|---|---|---|---|",
        f"| p50 over all turns | {cmp['bridge']['p50']:.3f} ms | {cmp['engine']['p50']:.3f} ms "
        f"| {cmp['ratio_p50']:.3f} (target ≤ 1.10) |",
        f"| p95 / mean | {cmp['bridge']['p95']:.3f} / {cmp['bridge']['mean']:.3f} ms | "
        f"{cmp['engine']['p95']:.3f} / {cmp['engine']['mean']:.3f} ms | |",
        f"| ratio of the p50s turn by turn: median (min – max) | | | "
        f"{cmp['ratio_per_turn']['median']:.3f} ({cmp['ratio_per_turn']['min']:.3f} – "
        f"{cmp['ratio_per_turn']['max']:.3f}) |",
        "",
        "Memory of the whole process tree every batch (kB; USS = private pages):",
        "",
        "| commands | RSS | PSS | USS |",
        "|---|---|---|---|",
    ]
    names = sorted({n for sm in samples for n in sm["rss_by_process"]})
    lines[-2] += "".join(f" {n} RSS |" for n in names)
    lines[-1] += "---|" * len(names)
    for sm in samples:
        lines.append(f"| {sm['done']:,} | {sm['rss_kb']:,} | {sm['pss_kb']:,} | "
                     f"{sm['uss_kb']:,} |"
                     + "".join(f" {sm['rss_by_process'].get(n, 0):,} |" for n in names))
    lines += ["", f"Before the first batch (after the latency run): RSS "
              f"{mb(first['rss_kb']):.1f} MB. The first batch warms the engine's caches and "
              "pools; growth is judged from there.", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    main()
