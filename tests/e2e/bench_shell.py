#!/usr/bin/env python3
"""Figures of the window shell, printed, never asserted: the no-op command round trip from page
script to native and back (median and p99 over N calls, from the spacing of arrivals on the
native side, since the page clock is coarse), the resident memory of one idle window, and a new
window's creation (from the create call to its answer and to the new page's first paint).

With --floor BIN (the bare WebKitGTK floor probe, built by its own build.sh) the same figures
of the floor are printed beside ours, measured on the same display.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Processes, start_xvfb  # noqa: E402


def fields(line):
    return {k: float(v) for k, v in re.findall(r"(\w+)=(-?[0-9.]+)", line)}


def run(argv, env, marker):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=600)
    for line in r.stdout.splitlines():
        if line.startswith(marker):
            return fields(line)
    raise RuntimeError("%s gave no figures (rc %d): %s" % (argv[0], r.returncode, r.stderr[-800:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--calls", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=int, default=10, help="seconds after first paint")
    ap.add_argument("--windows", type=int, default=20, help="windows made in turn")
    ap.add_argument("--floor", help="the floor probe binary, for comparison")
    opts = ap.parse_args()

    procs = Processes()
    work = tempfile.mkdtemp(prefix="vantor-bench-")
    try:
        env = dict(os.environ, NO_AT_BRIDGE="1", VANTOR_PROBE_DATA=work)
        for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env[var] = os.path.join(work, var.lower())
        if not env.get("DISPLAY"):
            env["DISPLAY"] = start_xvfb(procs)

        ours = [run([opts.probe, "--bench", str(opts.calls)], env, "bench_shell ipc") for _ in range(opts.runs)]
        floor = []
        if opts.floor:
            floor = [run([opts.floor, "--ipc", str(opts.calls), "--mech", "reply"], env, "floor mode=ipc")
                     for _ in range(opts.runs)]

        def med(rows, key):
            return statistics.median(r[key] for r in rows)

        print("no-op command round trip, page -> native -> page, %d calls, %d runs (median of runs)"
              % (opts.calls, opts.runs))
        print("  shell: median %.0f us, p99 %.0f us, mean %.0f us   (per run: %s)" % (
            med(ours, "median_us"), med(ours, "p99_us"), med(ours, "mean_us"),
            ", ".join("%.0f/%.0f" % (r["median_us"], r["p99_us"]) for r in ours)))
        if floor:
            print("  floor: median %.0f us, p99 %.0f us, mean %.0f us" % (
                med(floor, "native_cycle_median_us"), med(floor, "native_cycle_p99_us"),
                med(floor, "native_cycle_mean_us")))

        made = run([opts.probe, "--bench-create", str(opts.windows)], env, "bench_shell create")
        print("a new window, %d made in turn: create call to its answer, and to the new page's first paint"
              % made["n"])
        print("  answer: median %.1f ms, p90 %.1f ms, max %.1f ms" % (
            made["answer_median_ms"], made["answer_p90_ms"], made["answer_max_ms"]))
        print("  first paint: median %.1f ms, p90 %.1f ms, max %.1f ms" % (
            made["paint_median_ms"], made["paint_p90_ms"], made["paint_max_ms"]))

        idle = run([opts.probe, "--idle", str(opts.idle)], env, "bench_shell idle")
        print("one idle window, %d s after first paint" % opts.idle)
        print("  shell: VmRSS %d KiB self + %d KiB WebKit processes = %d KiB (Pss %d KiB)" % (
            idle["self_rss_kb"], idle["webkit_children_rss_kb"], idle["total_rss_kb"], idle["total_pss_kb"]))
        if opts.floor:
            f = run([opts.floor, "--idle", str(opts.idle)], env, "floor mode=idle")
            print("  floor: VmRSS %d KiB self + %d KiB WebKit processes = %d KiB (Pss %d KiB)" % (
                f["self_rss_kb"], f["webkit_children_rss_kb"], f["total_rss_kb"], f["total_pss_kb"]))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
