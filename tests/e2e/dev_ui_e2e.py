#!/usr/bin/env python3
"""End-to-end scenarios of the web UI in the real client, signed in against the local dev service.
Each module of dev_ui/ holds the cases of one area in its CASES list; MODULES gives the order they
run in. Builds on dev_e2e.py's session. Screenshots go to the shots folder as dev-ui-*.png. Nothing
leaves 127.0.0.1.

    dev_ui_e2e.py --client BIN --dev-service BIN --shots DIR [--only case,case]
"""

import argparse
import importlib
import os
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_e2e import Harness, run_cases  # noqa: E402

MODULES = [
    "frame",
    "chat",
    "session",
    "preferences",
    "computer",
    "updates",
    "files",
    "history",
    "topics",
    "console",
    "console_pages",
    "badge",
    "drop",
    "dropped_files",
    "needs",
    "events",
    "workbench",
    "needs_deck",
    "now",
    "remote_files",
    "rooms_events",
    "rooms",
    "meetings",
    "allowance",
    "agenda",
    "drive",
    "recordings",
    "terminal",
    "apps",
    "work",
    "setup",
    "voice",
    "help",
    "panels",
    "desktop",
    "local_panels",
    "agent_drag",
    "a11y",
]


def cases():
    found = []
    for name in MODULES:
        found += importlib.import_module("dev_ui." + name).CASES
    names = [c.__name__ for c in found]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        raise SystemExit("dev_ui_e2e: case names used twice: " + ", ".join(dupes))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.dev_service = os.path.abspath(opts.dev_service)
    # The tray host stand-in is built beside the client.
    h.watcher = os.path.join(os.path.dirname(h.client), "vantor_tray_watcher")
    h.shots = opts.shots
    return run_cases(h, cases(), opts.only, "dev-ui-e2e")


if __name__ == "__main__":
    sys.exit(main())
