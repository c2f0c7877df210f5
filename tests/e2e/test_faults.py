"""Faults of the program's surroundings: no notification service, no tray of either kind, no
default handler, a profile folder that cannot be written, web and network processes that
crash. In each the program keeps running, says what failed once on its standard error (one
"casement: ..." line, however often the failure recurs), and keeps what it holds."""

from __future__ import annotations

import os
import re
import resource
import signal
import sys
import time
import unittest
from pathlib import Path

import harness
from harness import MEMBER_HOST, PROGRAM_TITLE, Session, StateDir, page, program

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dbus_standins import Bus, read_log  # noqa: E402

STANDINS = Path(__file__).resolve().parent / "dbus_standins.py"
ELSEWHERE = harness.OTHER_HOSTS[0]

# Process names as the kernel keeps them (15 characters).
WEB_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"


def reports_of(prog: harness.Program) -> list[str]:
    """The framework's lines about its surroundings."""
    return [line for line in prog.stderr().splitlines() if line.startswith("casement: ")]


def lines_with(prog: harness.Program, text: str) -> list[str]:
    return [line for line in reports_of(prog) if text in line]


def descendants(root: int, name: str, min_age: float = 0.0) -> list[int]:
    """Pids of the processes below `root` whose kernel name is `name` (and that have run for
    `min_age` seconds at least)."""
    parent, comm = {}, {}
    now = float(Path("/proc/uptime").read_text().split()[0])
    ticks = os.sysconf("SC_CLK_TCK")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        close = stat.rindex(")")
        fields = stat[close + 2:].split()
        parent[int(entry)] = int(fields[1])
        started = int(fields[19]) / ticks
        # An ended process its parent has not reaped yet is gone.
        if fields[0] != "Z" and now - started >= min_age:
            comm[int(entry)] = stat[stat.index("(") + 1:close]
    found = []
    for pid in parent:
        p = pid
        while p in parent and p != root:
            p = parent[p]
        if p == root and pid != root and comm.get(pid) == name:
            found.append(pid)
    return found


def kill_all(s: Session, prog: harness.Program, name: str) -> list[int]:
    """Crashes every `name` process of the program, once none is just starting (WebKitGTK 2.50
    ends the whole program when a process dies while it is being started). The engine's
    JavaScript machine takes SIGSEGV for itself and shrugs off one sent from outside, so a
    process that outlives it gets SIGABRT, which no one catches."""
    def settled() -> list[int]:
        every, started = descendants(prog.pid, name), descendants(prog.pid, name, min_age=3.0)
        return started if every and every == started else []

    pids = s.wait_until(settled, 20, f"{name} processes that have finished starting")
    for sig in (signal.SIGSEGV, signal.SIGABRT):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            s.wait_until(lambda: not set(pids) & set(descendants(prog.pid, name)), 3,
                         f"the {name} processes to end")
            return pids
        except harness.HarnessTimeout:
            if sig == signal.SIGABRT:
                raise
    return pids


class Desktop:
    """Stand-in services started on demand, and looks at the program's main window."""

    def __init__(self, s: Session) -> None:
        self.s = s
        self.watcher_log = s.out / "watcher.jsonl"

    def start_watcher(self) -> None:
        self.s.start_program(sys.executable, [str(STANDINS), "watcher", "--log",
                                              str(self.watcher_log)],
                             name="standin-watcher", expect_exit=True)
        self.s.wait_until(lambda: any(e["event"] == "ready" for e in read_log(self.watcher_log)),
                          15, "the watcher stand-in")

    def item(self) -> dict:
        return self.s.wait_until(
            lambda: next((e for e in read_log(self.watcher_log) if e["event"] == "item"), None),
            30, "the tray icon to register with the watcher")

    def main_window(self) -> str:
        return self.s.wait_until(lambda: next(iter(self.s.find_windows(PROGRAM_TITLE)), None),
                                 30, "the main window on screen")

    def viewable(self, wid: str) -> bool:
        return self.s.viewable(wid)

    def close(self, wid: str) -> None:
        self.s.close_window(wid)


def ticking_page(kind: str) -> str:
    """A member page that reports its load, then a tick every half second."""
    return page(f"""
      var n = 0;
      ovnReport("{kind}", {{ load: performance.timeOrigin }});
      setInterval(function () {{ ovnReport("tick", {{ n: ++n, load: performance.timeOrigin }}); }},
                  500);
    """)


class MissingServices(unittest.TestCase):
    def test_no_notification_service_and_no_tray(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("""
              new Notification("Price alert", { body: "one" });
              new Notification("Price alert", { body: "two" });
              ovnReport("loaded");
            """), host=MEMBER_HOST)
            d = Desktop(s)
            prog = s.start_program(binary)
            wid = d.main_window()
            s.wait_for_report("loaded", timeout=60)
            s.wait_until(lambda: lines_with(prog, "notifications cannot be shown"), 30,
                         "the report of the missing notification service", prog.stderr)
            s.wait_until(lambda: lines_with(prog, "no system tray"), 30,
                         "the report of the missing tray", prog.stderr)
            # Closed: hidden all the same, and its notice fails too.
            d.close(wid)
            time.sleep(2.0)
            self.assertTrue(prog.alive())
            # A watcher that turns up late gets the icon, which brings the window back.
            d.start_watcher()
            reg = d.item()
            bus = Bus(s.env["DBUS_SESSION_BUS_ADDRESS"])
            try:
                bus.item_activate(reg["bus_name"], reg["path"])
                s.wait_until(lambda: d.viewable(wid), 15, "the window back from the tray")
            finally:
                bus.close()
            self.assertTrue(prog.alive())
            self.assertEqual(len(lines_with(prog, "notifications cannot be shown")), 1,
                             prog.stderr())
            self.assertEqual(len(lines_with(prog, "no system tray")), 1, prog.stderr())
            self.assertEqual(len(reports_of(prog)), 2, prog.stderr())

    def test_repeated_notification_failures_are_said_once(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", page("""
              var sent = 0;
              function notify() {
                new Notification("Price alert", { body: "alert " + (++sent) });
                if (sent < 5) { setTimeout(notify, 300); } else { ovnReport("sent"); }
              }
              setTimeout(notify, 0);
            """), host=MEMBER_HOST)
            d = Desktop(s)
            d.start_watcher()
            prog = s.start_program(binary)
            wid = d.main_window()
            s.wait_for_report("sent", timeout=60)
            s.wait_until(lambda: lines_with(prog, "notifications cannot be shown"), 30,
                         "the report of the missing notification service")
            d.close(wid)  # the close notice fails as well
            time.sleep(3.0)
            self.assertTrue(prog.alive())
            self.assertEqual(len(lines_with(prog, "notifications cannot be shown")), 1,
                             prog.stderr())
            # With a watcher the icon is shown, so there is nothing to say about the tray.
            self.assertEqual(lines_with(prog, "tray"), [])


class NoDefaultHandler(unittest.TestCase):
    def test_addresses_without_a_handler_are_said_once_and_the_page_stays(self):
        binary = program()
        with Session.for_test(self) as s:
            # Nothing opens web addresses: the session's recorder is unregistered, and the
            # system's applications are out of sight.
            (s.state.config / "mimeapps.list").unlink()
            (s.state.data / "applications" / "ovn-e2e-recorder.desktop").unlink()
            empty = s.out / "no-applications"
            empty.mkdir()
            harness._bind_mount(empty, Path("/usr/share/applications"))
            s._mounts.append(Path("/usr/share/applications"))
            s.serve("/trading?pro=1", page(f"""
              window.open("https://{ELSEWHERE}/one", "_blank");
              window.open("https://{ELSEWHERE}/two", "_blank");
              setTimeout(function () {{
                if (location.search === "?pro=1") {{ ovnReport("opened"); }}
                location.href = "https://{ELSEWHERE}/three";
                setTimeout(function () {{ ovnReport("stayed"); }}, 1500);
              }}, 1000);
            """), host=MEMBER_HOST)
            prog = s.start_program(binary)
            s.wait_for_report("opened", timeout=60)
            stayed = s.wait_for_report("stayed", timeout=30)
            self.assertEqual(stayed.data["href"], harness.START_URL)
            s.wait_until(lambda: lines_with(prog, "no program opens https addresses"), 15,
                         "the report of the missing handler", lambda: prog.stderr())
            time.sleep(1.0)
            self.assertTrue(prog.alive())
            self.assertEqual(len(s.find_windows(PROGRAM_TITLE)), 1)
            self.assertEqual(s.recorded_opens(), [])
            self.assertEqual(len(lines_with(prog, "no program opens")), 1, prog.stderr())


class ProfileFolder(unittest.TestCase):
    COOKIE_PAGE = page("""
      var before = document.cookie;
      document.cookie = "kept=yes; max-age=86400; secure; path=/";
      ovnReport("cookies", { before: before, after: document.cookie });
    """)

    @staticmethod
    def read_only(s: Session, folder: Path) -> None:
        """Mounts `folder` read-only over itself for the session (root writes it otherwise)."""
        harness._bind_mount(folder, folder)
        s._mounts.append(folder)
        harness._run(["mount", "-o", "remount,bind,ro", str(folder)])

    def test_a_profile_folder_that_cannot_be_made(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", self.COOKIE_PAGE, host=MEMBER_HOST)
            self.read_only(s, s.state.data)
            prog = s.start_program(binary)
            report = s.wait_for_report("cookies", timeout=60)
            # The run keeps its cookies in memory.
            self.assertEqual(report.data["after"], "kept=yes")
            s.wait_until(lambda: lines_with(prog, "browser profile folder"), 15,
                         "the report of the profile folder", lambda: prog.stderr())
            self.assertTrue(prog.alive())
            self.assertFalse(s.state.profile.exists())
            [line] = lines_with(prog, "browser profile folder")
            self.assertIn("in memory only", line)

    def test_a_profile_folder_that_cannot_be_written_is_still_read(self):
        binary = program()
        with StateDir() as state:
            with Session.for_test(self, state=state, run="first") as s:
                s.serve("/trading?pro=1", self.COOKIE_PAGE, host=MEMBER_HOST)
                prog = s.start_program(binary)
                self.assertEqual(s.wait_for_report("cookies", timeout=60).data["before"], "")
                s.wait_until(lambda: state.profile_holds("kept"), 30, "the cookie in its file")
                prog.stop()
            with Session.for_test(self, state=state, run="second") as s:
                s.serve("/trading?pro=1", self.COOKIE_PAGE, host=MEMBER_HOST)
                self.read_only(s, state.data)
                prog = s.start_program(binary)
                report = s.wait_for_report("cookies", timeout=60)
                self.assertEqual(report.data["before"], "kept=yes")
                s.wait_until(lambda: lines_with(prog, "browser profile folder"), 15,
                             "the report of the profile folder", lambda: prog.stderr())
                time.sleep(1.0)
                self.assertTrue(prog.alive())
                [line] = lines_with(prog, "browser profile folder")
                self.assertIn("not writable", line)


def reload_wait(text: str) -> int:
    """The seconds a crash page says it waits before loading the page again."""
    found = re.search(r"loaded again in (\d+) seconds?", text)
    assert found, text
    return int(found.group(1))


class CrashedProcesses(unittest.TestCase):
    def setUp(self) -> None:
        # Crashes leave no core files behind (the limit passes to the program).
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    def test_a_crashed_web_process_is_never_given_up(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", ticking_page("loaded"), host=MEMBER_HOST)
            d = Desktop(s)
            d.start_watcher()
            prog = s.start_program(binary)
            wid = d.main_window()
            s.wait_for_report("loaded", timeout=60)
            # Each crash soon after the last one waits twice as long before the page is loaded
            # again (1, 2, 4, 8 s), and the window says so meanwhile; it never gives up.
            for crash in range(1, 5):
                kill_all(s, prog, WEB_PROCESS)
                wait = 60
                if crash >= 3:
                    wait = reload_wait(s.page_text("loaded again in"))
                    self.assertEqual(wait, 2 ** (crash - 1))
                s.wait_until(lambda: len(s.reports("loaded")) == crash + 1, 30 + wait,
                             f"the page loaded again after crash {crash}", lambda: prog.stderr())
            self.assertEqual(len(lines_with(prog, "crashed")), 1, prog.stderr())
            # A crash page can be reloaded at once with F5.
            kill_all(s, prog, WEB_PROCESS)
            text = s.page_text("loaded again in")
            self.assertIn("This page stopped", text)
            self.assertIn(MEMBER_HOST, text)
            self.assertEqual(reload_wait(text), 16)
            pressed = time.monotonic()
            s.press("F5")
            report = s.wait_for_report(lambda r: r.kind == "loaded" and r.time > pressed, 15)
            self.assertLess(report.time - pressed, reload_wait(text))
            self.assertTrue(prog.alive())
            self.assertEqual(s.find_windows(PROGRAM_TITLE), [wid])
            reg = d.item()
            d.close(wid)  # close-to-tray still hides it...
            bus = Bus(s.env["DBUS_SESSION_BUS_ADDRESS"])
            try:  # ...and the tray icon brings it back
                bus.item_activate(reg["bus_name"], reg["path"])
            finally:
                bus.close()
            s.wait_until(lambda: d.viewable(wid), 15, "the window back from the tray")
            self.assertEqual(len(lines_with(prog, "crashed")), 1, prog.stderr())

    def test_a_crashed_network_process_is_replaced(self):
        binary = program()
        with Session.for_test(self) as s:
            s.serve("/trading?pro=1", ticking_page("loaded"), host=MEMBER_HOST)
            prog = s.start_program(binary)
            s.wait_for_report("loaded", timeout=60)
            s.wait_for_report("tick", timeout=30)
            for _ in range(2):
                kill_all(s, prog, NETWORK_PROCESS)
                killed_at = time.monotonic()
                # The page (reloaded or not) reaches the network again.
                s.wait_until(lambda: any(r.time > killed_at + 0.5 for r in s.reports()), 30,
                             "a report through a new network process", lambda: prog.stderr())
            self.assertTrue(prog.alive())
            self.assertEqual(len(s.find_windows(PROGRAM_TITLE)), 1)
            self.assertLessEqual(len(lines_with(prog, "crashed")), 1, prog.stderr())


if __name__ == "__main__":
    harness.main()
