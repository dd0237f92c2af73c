#!/usr/bin/env python3
"""Start-up figures, printed, never asserted: cold start to first paint of the main window of the
real executable, of the bare WebKitGTK window (vantor_bench_floor) showing the same embedded page,
and of that bare window showing a minimal page (the floor), as ratios; then the start-up profile of
the page: where the time between spawn and first paint goes, from the marks the page posts (timed
on the native side's CLOCK_MONOTONIC as they arrive) and the page's resource timings.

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


class Run:
    """One start, in milliseconds from spawn: to first paint; to each mark on the native clock as it
    arrived and on the page's clock (put on the native one at the first mark); each asset request's
    arrival and answer."""

    def __init__(self, paint, marks, page_marks, assets):
        self.paint = paint
        self.marks = marks
        self.page_marks = page_marks
        self.assets = assets


def time_to_paint(argv, env):
    t0 = time.monotonic_ns()
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    m = re.search(r"first_paint_monotonic_ns=(\d+)", r.stdout)
    if not m:
        raise RuntimeError("%s reported no paint (rc %d): %s" % (argv[0], r.returncode, r.stderr[-800:]))
    ms = lambda ns: (int(ns) - t0) / 1e6  # noqa: E731
    marks, page_clock = {}, {}
    for mk in re.finditer(r"mark monotonic_ns=(\d+) page_ms=([0-9.]+) name=(\S+)", r.stdout):
        marks.setdefault(mk.group(3), ms(mk.group(1)))
        page_clock.setdefault(mk.group(3), float(mk.group(2)))
    page_marks = {}
    if "document-start" in marks:
        shift = marks["document-start"] - page_clock["document-start"]
        page_marks = {name: at + shift for name, at in page_clock.items()}
    assets = {}
    for a in re.finditer(r"asset start_ns=(\d+) end_ns=(\d+) path=(\S+)", r.stdout):
        assets.setdefault(a.group(3), (ms(a.group(1)), ms(a.group(2))))
    return Run(ms(m.group(1)), marks, page_marks, assets)


def floor_probe_ms(floor, env):
    r = subprocess.run([floor, "--start", "--reexec"], env=env, capture_output=True, text=True, timeout=120)
    m = re.search(r"launcher_to_paint_ms=([0-9.]+)", r.stdout)
    if not m:
        raise RuntimeError("the floor probe gave no figures (rc %d): %s" % (r.returncode, r.stderr[-800:]))
    return float(m.group(1))


def medians(runs, key):
    """Median of key(run) over the runs that have it."""
    values = [v for v in (key(r) for r in runs) if v is not None]
    return statistics.median(values) if values else None


def print_profile(ours, bare, least):
    names = []
    for r in ours + bare:
        for name in r.marks:
            if name not in names:
                names.append(name)
    names.sort(key=lambda nm: medians(ours, lambda r: r.page_marks.get(nm)) or medians(bare, lambda r: r.page_marks.get(nm)))
    cell = lambda v: "%8.0f" % v if v is not None else "%8s" % "-"  # noqa: E731
    print("start-up profile, medians in ms from spawn: marks on the native clock as they arrived, and on the")
    print("page's clock put on the native one at document-start (the page's messages can arrive in bursts)")
    print("  %-24s %8s %8s %8s   %8s %8s %8s" % ("mark", "client", "bare", "floor", "page:cl", "bare", "floor"))
    for name in names:
        print("  %-24s %s %s %s   %s %s %s" % (
            name, cell(medians(ours, lambda r: r.marks.get(name))), cell(medians(bare, lambda r: r.marks.get(name))),
            cell(medians(least, lambda r: r.marks.get(name))), cell(medians(ours, lambda r: r.page_marks.get(name))),
            cell(medians(bare, lambda r: r.page_marks.get(name))), cell(medians(least, lambda r: r.page_marks.get(name)))))
    print("  %-24s %s %s %s" % ("first paint", cell(medians(ours, lambda r: r.paint)),
                                cell(medians(bare, lambda r: r.paint)), cell(medians(least, lambda r: r.paint))))
    for label, runs in (("client", ours), ("bare window", bare)):
        paths = []
        for r in runs:
            for path in r.assets:
                if path not in paths:
                    paths.append(path)
        if not paths:
            continue
        print("asset requests of the %s before first paint, medians in ms from spawn (arrival, answer ready)" % label)
        rows = []
        for path in paths:
            start = medians(runs, lambda r: r.assets[path][0] if path in r.assets else None)
            end = medians(runs, lambda r: r.assets[path][1] if path in r.assets else None)
            rows.append((start, end, path))
        for start, end, path in sorted(rows):
            print("  %-60s %8.0f %8.0f %6.1f" % (path[-60:], start, end, end - start))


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
        minimal = [opts.bench_floor, "--minimal"]
        n = 0

        def one(argv):
            nonlocal n
            n += 1
            run = time_to_paint(argv, fresh_env(base, work, n))
            time.sleep(0.3)  # the previous run's web processes finish exiting
            return run

        for argv in (client, floor, minimal):
            one(argv)
        ours, bare, least = [], [], []
        for _ in range(opts.runs):
            ours.append(one(client))
            bare.append(one(floor))
            least.append(one(minimal))
        probe = []
        if opts.floor:
            floor_probe_ms(opts.floor, fresh_env(base, work, 0))
            probe = [floor_probe_ms(opts.floor, fresh_env(base, work, 1000 + i)) for i in range(opts.runs)]

        def line(label, values):
            print("  %-46s median %6.0f ms  (min %.0f, max %.0f)" % (label, statistics.median(values), min(values),
                                                                     max(values)))

        paints = lambda runs: [r.paint for r in runs]  # noqa: E731
        print("cold start to first paint of the main window, %d runs each (spawn -> second frame after load)"
              % opts.runs)
        line("vantor-client (setup steps, shell, bridge)", paints(ours))
        line("bare WebKitGTK window, same page", paints(bare))
        line("bare WebKitGTK window, minimal page (floor)", paints(least))
        med = lambda runs: statistics.median(paints(runs))  # noqa: E731
        print("  ratio client / bare window: %.2f   client / floor: %.2f   bare window / floor: %.2f"
              % (med(ours) / med(bare), med(ours) / med(least), med(bare) / med(least)))
        if probe:
            line("floor probe, its own minimal page (execve)", probe)
        print_profile(ours, bare, least)
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
