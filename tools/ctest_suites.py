#!/usr/bin/env python3
"""Checks that every suite the test command expects ran tests, after a CTest run.

    ctest_suites.py <build dir> <junit file> <suite>...

CTest exits with 0 when nothing matched or every test skipped, so a test run can pass having
run nothing. This reads which tests the build has (`ctest --show-only=json-v1`, with their
labels) and what became of each (the run's `--output-junit` file), prints a line per suite and
fails when an expected suite ran no test. A test belongs to the suite "packaging" when it
carries that label, otherwise to each of its labels.
"""

from __future__ import annotations

import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from collections import Counter
from pathlib import Path


def suites_of(build: Path) -> dict[str, set[str]]:
    shown = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                           check=True, stdout=subprocess.PIPE, text=True).stdout
    suites = {}
    for test in json.loads(shown).get("tests", []):
        labels = set()
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels.update(prop.get("value") or [])
        suites[test["name"]] = {"packaging"} if "packaging" in labels else labels
    return suites


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    build, junit, expected = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3:]
    suites = suites_of(build)
    ran, skipped = Counter(), Counter()
    if junit.is_file():
        for case in ET.parse(junit).getroot().iter("testcase"):
            counter = ran if case.get("status") in ("run", "fail") else skipped
            for suite in suites.get(case.get("name", ""), ()):
                counter[suite] += 1
    ok = True
    for suite in expected:
        line = f"{build.name}: suite {suite}: {ran[suite]} ran, {skipped[suite]} not run"
        if ran[suite] == 0:
            ok = False
            line += ": a suite that ran no test fails the run"
        print(line)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
