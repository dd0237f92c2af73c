#!/usr/bin/env python3
"""Start-up figures, printed, never asserted: cold start to first paint of the main window of the
real executable, and of the bare WebKitGTK window (vantor_bench_floor) showing the same embedded
page, as a ratio.

"Cold" here: a fresh process with fresh per-user folders (no web data, no settings) each run, on
one display and one session bus that stay up, as on a logged-in desktop; the page cache is warm.
Each run is timed from just before the process is spawned to the first paint it reports (two
animation frames after the page's load), both on CLOCK_MONOTONIC. The runs alternate, after one
unmeasured warm-up of each.

With --floor BIN the original floor probe (its own minimal page, --start) is timed too, for
reference.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import start_display  # noqa: E402
from e2e import Processes  # noqa: E402


def fresh_env(base, work, n):
    root = os.path.join(work, "run%d" % n)
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(os.path.join(root, "home"))
    env = dict(base)
    env.update({"HOME": os.path.join(root, "home"), "XDG_CONFIG_HOME": os.path.join(root, "config"),
                "XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CACHE_HOME": os.path.join(root, "cache"),
                "XDG_RUNTIME_DIR": runtime, "VANTOR_CREDENTIAL_STORE": "file"})
    for var in ("VANTOR_ENVIRONMENT_MANIFEST", "VANTOR_ENVIRONMENT_TRUST", "VANTOR_DEVELOPMENT_SESSION"):
        env.pop(var, None)
    return env


def time_to_paint(argv, env):
    """Milliseconds from spawn to the paint the process reports."""
    t0 = time.monotonic_ns()
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    m = re.search(r"first_paint_monotonic_ns=(\d+)", r.stdout)
    if not m:
        raise RuntimeError("%s reported no paint (rc %d): %s" % (argv[0], r.returncode, r.stderr[-800:]))
    return (int(m.group(1)) - t0) / 1e6


def floor_probe_ms(floor, env):
    r = subprocess.run([floor, "--start", "--reexec"], env=env, capture_output=True, text=True, timeout=120)
    m = re.search(r"launcher_to_paint_ms=([0-9.]+)", r.stdout)
    if not m:
        raise RuntimeError("the floor probe gave no figures (rc %d): %s" % (r.returncode, r.stderr[-800:]))
    return float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--bench-floor", required=True)
    ap.add_argument("--floor", help="the original floor probe binary, for reference")
    ap.add_argument("--runs", type=int, default=7)
    opts = ap.parse_args()

    procs = Processes()
    work = tempfile.mkdtemp(prefix="vantor-bench-start-")
    try:
        base = dict(os.environ, NO_AT_BRIDGE="1")
        if not base.get("DISPLAY"):
            base["DISPLAY"] = start_display(procs)
        client = [opts.client, "--bench-first-paint"]
        floor = [opts.bench_floor]
        n = 0

        def one(argv):
            nonlocal n
            n += 1
            ms = time_to_paint(argv, fresh_env(base, work, n))
            time.sleep(0.3)  # the previous run's web processes finish exiting
            return ms

        one(client)
        one(floor)
        ours, bare = [], []
        for _ in range(opts.runs):
            ours.append(one(client))
            bare.append(one(floor))
        probe = []
        if opts.floor:
            floor_probe_ms(opts.floor, fresh_env(base, work, 0))
            probe = [floor_probe_ms(opts.floor, fresh_env(base, work, 1000 + i)) for i in range(opts.runs)]

        def line(label, values):
            print("  %-46s median %6.0f ms  (min %.0f, max %.0f)" % (label, statistics.median(values), min(values),
                                                                     max(values)))

        print("cold start to first paint of the main window, %d runs each (spawn -> second frame after load)"
              % opts.runs)
        line("vantor-client (setup steps, shell, bridge)", ours)
        line("bare WebKitGTK window, same page", bare)
        print("  ratio client / bare window: %.2f" % (statistics.median(ours) / statistics.median(bare)))
        if probe:
            line("floor probe, its own minimal page (execve)", probe)
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
