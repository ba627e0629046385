#!/usr/bin/env python3
"""Runs scripts/check-layers on the small tree beside this file, whose faults are known: an
include up from the lowest layer, a header of a layer not allowed though another header of it
is (in the quoted form and with angle brackets; a system header is no fault), and a circle between two file pairs of one folder. The section after the table must not
be read as rules. Exit 0 when the check reports exactly those faults."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers")
EXPECTED = {
    "src/low/up.cpp:2: includes mid/a.h (mid), but low (src/low) may use only: nothing",
    "src/mid/a.cpp:3: includes top/other.h (top), but mid (src/mid) may use only: src/low, src/top/shared.h",
    "src/mid/a.cpp:4: includes top/other.h (top), but mid (src/mid) may use only: src/low, src/top/shared.h",
    "circle between file pairs: src/top/x <-> src/top/y",
}

run = subprocess.run([sys.executable, SCRIPT, os.path.join(HERE, "tree")], capture_output=True,
                     text=True)
found = set(line for line in run.stdout.splitlines() if line)
ok = run.returncode == 1 and found == EXPECTED
if not ok:
    print(f"exit {run.returncode}, expected 1")
    for line in sorted(EXPECTED - found):
        print(f"missing: {line}")
    for line in sorted(found - EXPECTED):
        print(f"unexpected: {line}")
    print(run.stderr, end="")
sys.exit(0 if ok else 1)
