#!/usr/bin/env python3
"""Size figures of the web UI, printed, never asserted: the bare WebKitGTK window shows the size
benchmarks' page (the real main frame with a scripted bridge, and beside each scenario the same
work on a bare page as the floor) in fresh processes; medians over the runs.

- transcript: 10,000 messages opened, scrolled from the bottom to the top in 100 steps, then one
  streamed turn of 2,000 deltas (about 500 a second): frames per second and the longest frame.
- roster: 500 agents, first render, a scroll through the whole team in 100 steps; a status change
  as the stream reports it and a re-read of the list with one agent changed: the time from the
  change to the frame that shows it.
- needs-you queue: 200 items, a read of the whole queue to the frame that shows it, the deck
  opened, and re-reads in which one item was decided elsewhere while the deck is open.
"""

import argparse
import json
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
from bench_startup import fresh_env  # noqa: E402
from e2e import Processes  # noqa: E402


def one_run(argv, env):
    """The scenarios the page reported; a page that stopped answering reports fewer."""
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=900)
    found = {}
    if r.returncode != 0:
        stuck = re.findall(r"bench_floor: (.*)", r.stderr)
        found["stuck"] = stuck[-1] if stuck else "before any scenario"
    for m in re.finditer(r"bench_json=(.*)", r.stdout):
        line = json.loads(m.group(1))
        if "error" in line:
            raise RuntimeError("%s failed: %s" % (line["scenario"], line["error"]))
        found[line["scenario"]] = line
    if not found:
        raise RuntimeError("the bench page reported nothing (rc %d): %s" % (r.returncode, r.stderr[-800:]))
    return found


def pick(runs, scenario, *path):
    values = []
    for run in runs:
        v = run.get(scenario)
        for key in path:
            v = v.get(key) if isinstance(v, dict) else None
        if isinstance(v, (int, float)):
            values.append(v)
    return statistics.median(values) if values else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench-floor", required=True)
    ap.add_argument("--page", required=True, help="the built size benchmarks' page folder")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=120, help="seconds one page may take")
    opts = ap.parse_args()

    procs = Processes()
    work = tempfile.mkdtemp(prefix="vantor-bench-ui-")
    try:
        base = dict(os.environ, NO_AT_BRIDGE="1")
        if not base.get("DISPLAY"):
            base["DISPLAY"] = start_display(procs)
        runs = []
        for n in range(opts.runs):
            runs.append(one_run([opts.bench_floor, "--dir", opts.page, "--timeout", str(opts.timeout)],
                                fresh_env(base, work, n)))
            time.sleep(0.3)

        def f(v, unit):
            return ("%8.1f %s" % (v, unit)) if v is not None else "%8s %s" % ("-", unit)

        print("web UI at real sizes, medians of %d runs (real frame with a scripted bridge | bare page floor)"
              % opts.runs)
        print("transcript, %s" % "10,000 messages")
        print("  open to second frame          %s | %s" % (f(pick(runs, "transcript-open", "openMs"), "ms"),
                                                         f(pick(runs, "transcript-floor", "openMs"), "ms")))
        for scenario, phase, label in (("transcript-open", "scroll", "scroll to top, 100 steps"),
                                       ("transcript", "stream", "streamed turn, 2,000 deltas")):
            print("  %-29s %s | %s   longest frame %s | %s" % (
                label, f(pick(runs, scenario, phase, "fps"), "fps"),
                f(pick(runs, "transcript-floor", phase, "fps"), "fps"),
                f(pick(runs, scenario, phase, "longestFrameMs"), "ms"),
                f(pick(runs, "transcript-floor", phase, "longestFrameMs"), "ms")))
        print("  streamed turn, wall           %s | %s" % (f(pick(runs, "transcript", "streamMs"), "ms"),
                                                         f(pick(runs, "transcript-floor", "streamMs"), "ms")))
        print("roster, 500 agents")
        print("  all rows to second frame      %s | %s" % (f(pick(runs, "roster", "firstMs"), "ms"),
                                                         f(pick(runs, "roster-floor", "firstMs"), "ms")))
        print("  list read into the store      %s" % f(pick(runs, "roster", "listMs"), "ms"))
        print("  first screenful of rows       %s" % f(pick(runs, "roster", "screenMs"), "ms"))
        print("  all rows exist                %s" % f(pick(runs, "roster", "rowsMs"), "ms"))
        print("  scroll through, 100 steps     %s | %s   longest frame %s | %s" % (
            f(pick(runs, "roster", "scroll", "fps"), "fps"), f(pick(runs, "roster-floor", "scroll", "fps"), "fps"),
            f(pick(runs, "roster", "scroll", "longestFrameMs"), "ms"),
            f(pick(runs, "roster-floor", "scroll", "longestFrameMs"), "ms")))
        print("  status change to frame        %s | %s   (max %s | %s)" % (
            f(pick(runs, "roster", "statusChange", "median"), "ms"),
            f(pick(runs, "roster-floor", "statusChange", "median"), "ms"),
            f(pick(runs, "roster", "statusChange", "max"), "ms"),
            f(pick(runs, "roster-floor", "statusChange", "max"), "ms")))
        print("  list re-read to frame         %s   (max %s)" % (f(pick(runs, "roster", "listReread", "median"), "ms"),
                                                              f(pick(runs, "roster", "listReread", "max"), "ms")))
        print("needs-you queue, 200 items")
        print("  read of the queue to frame    %s | %s   (max %s | %s)" % (
            f(pick(runs, "needs", "read", "median"), "ms"), f(pick(runs, "needs-floor", "read", "median"), "ms"),
            f(pick(runs, "needs", "read", "max"), "ms"), f(pick(runs, "needs-floor", "read", "max"), "ms")))
        print("  deck open to second frame     %s" % f(pick(runs, "needs", "deckOpenMs"), "ms"))
        print("  decided elsewhere, re-read    %s | %s   (max %s | %s)" % (
            f(pick(runs, "needs", "decidedElsewhere", "median"), "ms"),
            f(pick(runs, "needs-floor", "decidedElsewhere", "median"), "ms"),
            f(pick(runs, "needs", "decidedElsewhere", "max"), "ms"),
            f(pick(runs, "needs-floor", "decidedElsewhere", "max"), "ms")))
        print("  deck close to second frame    %s" % f(pick(runs, "needs", "deckCloseMs"), "ms"))
        for n, run in enumerate(runs):
            if "stuck" in run:
                print("run %d: the page stopped answering (timeout) at: %s" % (n + 1, run["stuck"]))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
