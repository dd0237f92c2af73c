#!/usr/bin/env python3
"""Bridge figures under a streamed turn, printed, never asserted: N events emitted back to back by
the core (a worker thread, as the stream tasks do) into the main page of the real executable, each
written into one row; the rate from the first emit to the frame that shows the last event, and
the longest frame meanwhile. The same on the bare WebKitGTK window (one script evaluation per
event) is the floor. Runs alternate, fresh per-user folders each, as in bench_startup.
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
    """(events per second, longest frame in ms, events received)."""
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=180)
    m = re.search(r"events_emit_start_ns=(\d+) events_painted_ns=(\d+) result_json=(.*)", r.stdout)
    if not m:
        raise RuntimeError("%s reported no events (rc %d): %s" % (argv[0], r.returncode, r.stderr[-800:]))
    result = json.loads(m.group(3))
    seconds = (int(m.group(2)) - int(m.group(1))) / 1e9
    return result["received"] / seconds, result["longestFrameMs"], result["received"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--bench-floor", required=True)
    ap.add_argument("--events", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()

    procs = Processes()
    work = tempfile.mkdtemp(prefix="vantor-bench-events-")
    try:
        base = dict(os.environ, NO_AT_BRIDGE="1")
        if not base.get("DISPLAY"):
            base["DISPLAY"] = start_display(procs)
        client = [opts.client, "--bench-events", str(opts.events)]
        floor = [opts.bench_floor, "--events", str(opts.events)]
        n = 0

        def one(argv):
            nonlocal n
            n += 1
            got = one_run(argv, fresh_env(base, work, n))
            time.sleep(0.3)  # the previous run's web processes finish exiting
            return got

        one(client)
        one(floor)
        ours, bare = [], []
        for _ in range(opts.runs):
            ours.append(one(client))
            bare.append(one(floor))

        def line(label, runs):
            rates = [r[0] for r in runs]
            print("  %-44s median %8.0f events/s  (min %.0f, max %.0f)  longest frame median %5.0f ms"
                  % (label, statistics.median(rates), min(rates), max(rates), statistics.median(r[1] for r in runs)))

        print("%d stream events from the core to a painted row, %d runs each" % (opts.events, opts.runs))
        line("vantor-client (worker thread -> bridge)", ours)
        line("bare WebKitGTK window (one evaluation each)", bare)
        print("  ratio client / bare window (rate): %.2f"
              % (statistics.median(r[0] for r in ours) / statistics.median(r[0] for r in bare)))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
