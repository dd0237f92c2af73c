#!/usr/bin/env python3
"""The chat file dialogs in the real GTK shell: vantor_dialogs_probe's page asks for attachments,
then downloads a file its fake agent serves; xdotool answers the two native dialogs as a person
would. The probe's answers must hold the picked paths and the saved byte count, and the saved file
the agent's bytes. Screenshots of both dialogs and of the end stay in the given folder.

  dialogs_e2e.py --probe PATH --screenshot PATH --shots DIR

Skips (exit 0, with the reason) without xdotool or a display. Stops what it started, by pid."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Processes, start_xvfb  # noqa: E402

REPORT = ("Quarterly report\nRevenue rose in every region; costs held flat.\n"
          "Next review: the first Monday.\n")


def xdotool(env, *args, check=True):
    return subprocess.run(["xdotool", *args], env=env, check=check, capture_output=True, text=True, timeout=30)


def wait_for_dialog(env, pid, main_windows, timeout=60):
    """The first visible window of the probe that is not one it had before: the dialog. A loaded
    machine can take many seconds to build a first chooser, so the bound is generous."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = xdotool(env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
        fresh = [w for w in out if w not in main_windows]
        if fresh:
            return fresh[-1]
        time.sleep(0.2)
    raise RuntimeError("no dialog appeared")


def type_path(env, window, path):
    xdotool(env, "windowactivate", "--sync", window, check=False)
    xdotool(env, "windowfocus", "--sync", window, check=False)
    time.sleep(0.5)
    # The chooser's location field: select whatever it holds, then the path and Enter.
    xdotool(env, "key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.3)
    xdotool(env, "key", "--clearmodifiers", "ctrl+a")
    xdotool(env, "type", "--delay", "20", path)
    time.sleep(0.5)
    xdotool(env, "key", "Return")


def pick_all_in(env, window, folder):
    """Opens `folder` in the chooser, selects every file of its list and accepts."""
    type_path(env, window, folder + "/")
    time.sleep(1.0)
    # A click on the first row puts the focus in the list; then all of it.
    geometry = xdotool(env, "getwindowgeometry", "--shell", window).stdout
    height = int(dict(l.split("=", 1) for l in geometry.split()).get("HEIGHT", "600"))
    xdotool(env, "mousemove", "--window", window, "400", str(min(90, height // 4)), "click", "1")
    time.sleep(0.3)
    xdotool(env, "key", "--clearmodifiers", "ctrl+a")
    time.sleep(0.3)
    xdotool(env, "key", "Return")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--screenshot", required=True)
    ap.add_argument("--shots", required=True)
    opts = ap.parse_args()
    if not shutil.which("xdotool"):
        print("dialogs e2e: skipped: xdotool is not installed")
        return 0
    if not os.environ.get("DISPLAY") and not shutil.which("Xvfb"):
        print("dialogs e2e: skipped: no $DISPLAY and no Xvfb")
        return 0
    os.makedirs(opts.shots, exist_ok=True)
    procs = Processes()
    work = tempfile.mkdtemp(prefix="vantor-dialogs-")
    env = dict(os.environ)
    # The chooser of GTK itself, not a desktop portal that may not be there.
    env["GTK_USE_PORTAL"] = "0"
    env["GDK_BACKEND"] = "x11"
    env["HOME"] = work
    try:
        if not os.environ.get("VANTOR_E2E_USE_DISPLAY"):
            env["DISPLAY"] = start_xvfb(procs)
        if shutil.which("openbox"):
            procs.start("openbox", ["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        folder = os.path.join(work, "attach")
        os.makedirs(folder)
        picked = [os.path.join(folder, n) for n in ("attach me.txt", "second.txt")]
        for p in picked:
            with open(p, "w") as f:
                f.write("to attach")
        saved = os.path.join(work, "saved-report.txt")

        probe = procs.start("probe", [opts.probe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
        deadline = time.time() + 20
        main_windows = []
        while time.time() < deadline and not main_windows:
            main_windows = xdotool(env, "search", "--onlyvisible", "--name", "dialogs probe",
                                   check=False).stdout.split()
            time.sleep(0.2)
        if not main_windows:
            raise RuntimeError("the probe's window did not appear")
        # Only the visible main window counts as known: the page asks at once, so the chooser's
        # window may already exist, still hidden, by now.
        known = list(main_windows)

        dialog = wait_for_dialog(env, probe.pid, known)
        subprocess.run([opts.screenshot, os.path.join(opts.shots, "dialogs-open.png")], env=env, check=False)
        pick_all_in(env, dialog, folder)

        time.sleep(1.0)
        dialog = wait_for_dialog(env, probe.pid, known + [dialog])
        subprocess.run([opts.screenshot, os.path.join(opts.shots, "dialogs-save.png")], env=env, check=False)
        type_path(env, dialog, saved)

        out, err = probe.communicate(timeout=30)
        subprocess.run([opts.screenshot, os.path.join(opts.shots, "dialogs-end.png")], env=env, check=False)
        lines = [l for l in out.splitlines() if l.startswith("{")]
        if not lines:
            raise RuntimeError("the probe printed no answers; stderr: %s" % err[-2000:])
        answers = json.loads(lines[-1])
        failures = []
        if sorted(answers.get("picked", {}).get("ok") or []) != sorted(picked):
            failures.append("picked: %r" % answers.get("picked"))
        if answers.get("downloaded") != {"ok": len(REPORT.encode())}:
            failures.append("downloaded: %r" % answers.get("downloaded"))
        content = open(saved).read() if os.path.exists(saved) else None
        if content != REPORT:
            failures.append("saved file: %r" % content)
        for f in failures:
            print("dialogs e2e: FAILED %s" % f)
        print("dialogs e2e: %s (screenshots in %s)" % ("passed" if not failures else "failed", opts.shots))
        return 1 if failures else 0
    except Exception as e:  # noqa: BLE001
        print("dialogs e2e: FAILED %s" % e)
        try:
            subprocess.run([opts.screenshot, os.path.join(opts.shots, "dialogs-fail.png")], env=env, check=False,
                           timeout=20)
        except Exception:  # noqa: BLE001
            pass
        return 1
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
