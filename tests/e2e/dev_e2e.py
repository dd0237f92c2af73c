#!/usr/bin/env python3
"""End-to-end scenarios of the real client signed in against the local dev service.

Each case runs in app_e2e.py's private world (own HOME, XDG folders, runtime folder, file
credential store, own WebKitWebDriver) with a dev service of its own on loopback, a development
manifest signed afresh for it and its development session. `signed_in(c)` sets all of that up
and answers a `DevSession`; later scenarios start from it. Screenshots go to the shots folder as
dev-*.png. Nothing leaves 127.0.0.1.

    dev_e2e.py --client BIN --dev-service BIN --shots DIR [--only case,case]
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "dev-service"))
from app_e2e import Harness, run_cases  # noqa: E402
from dev_environment import write_environment  # noqa: E402
from e2e import eq, wait_for  # noqa: E402


# ---------------------------------------------------------------- the dev service and the session

def start_dev_service(procs, binary, state_dir, log, seconds=20, args=()):
    """The dev service on loopback with `state_dir` and `args`, started in `procs` (so it is stopped
    with them), its standard error into the file `log`; answers its first line, parsed."""
    with open(log, "a") as err:
        proc = procs.start("dev service", [binary, "--state", state_dir, *args], stdout=subprocess.PIPE, stderr=err,
                           text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(proc.stdout.readline()), daemon=True).start()
    try:
        line = lines.get(timeout=seconds)
    except queue.Empty:
        line = ""
    if not line.strip():
        proc.kill()
        proc.wait(timeout=5)
        with open(log) as f:
            raise AssertionError("the dev service did not start: %s" % f.read().strip())
    return json.loads(line)


class DevSession:
    """A client driven through WebDriver and signed in against its own dev service."""

    def __init__(self, case, service):
        self.case = case
        self.service = service
        self.wd = case.wd

    def invoke(self, command, args=None):
        """{"ok": value} or {"error": text}, called from main's page."""
        return self.case.invoke(command, args)

    def status(self):
        got = self.invoke("coordinator_status")
        if "error" in got:
            raise AssertionError("coordinator_status: %s" % got["error"])
        return got["ok"]

    def shot(self, name):
        """The main window as painted (fonts loaded, two frames on), as dev-{name}.png."""
        self.wd.run_async("await document.fonts.ready;"
                          " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        path = os.path.join(self.case.h.shots, "dev-%s.png" % name)
        self.wd.screenshot(path)
        return path


def signed_in(c, args=(), development_session=True, service_args=()):
    """Starts a dev service for case `c` (with `service_args`), signs a development manifest for it
    and drives the client with the three environment variables (without the development session
    when asked: the client then starts signed out in the dev environment); answers the DevSession
    once main is shown."""
    state = os.path.join(c.dir, "dev-state")
    service = start_dev_service(c.procs, c.h.dev_service, state, os.path.join(c.dir, "dev-service.log"),
                                args=service_args)
    manifest, trust = write_environment(service, state, os.path.join(state, "environment-key.pem"))
    c.env.update({"VANTOR_ENVIRONMENT_MANIFEST": manifest, "VANTOR_ENVIRONMENT_TRUST": trust})
    if development_session:
        with open(service["development_session_file"]) as f:
            c.env["VANTOR_DEVELOPMENT_SESSION"] = f.read().strip()
    c.drive(args)
    wait_for(c.main_visible, seconds=20, what="main to be shown by setup")
    return DevSession(c, service)


# The names on the sidebar's Team rows, in order.
TEAM_NAMES = ("return Array.from(document.querySelectorAll('.vantor-sidebar [aria-label=Team] .vantor-team-row"
              " .vantor-row-name'), (e) => e.textContent);")


BROWSER = """#!/bin/sh
echo "$1" >> "%(log)s"
exec python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20).read()' "$1"
"""


def install_browser(c):
    """The case's web browser: it loads what the client opens, following redirects, and notes
    each address in a log, whose path it answers. The desktop's handler of http links and
    $BROWSER both name it."""
    log = os.path.join(c.dir, "browser.log")
    script = os.path.join(c.dir, "browser.sh")
    with open(script, "w") as f:
        f.write(BROWSER % {"log": log})
    os.chmod(script, 0o700)
    apps = os.path.join(c.dir, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vantor-e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E browser\nNoDisplay=true\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
    os.makedirs(os.path.join(c.dir, "config"), exist_ok=True)
    with open(os.path.join(c.dir, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vantor-e2e-browser.desktop\n"
                "x-scheme-handler/https=vantor-e2e-browser.desktop\n")
    c.env["BROWSER"] = script
    return log


# ---------------------------------------------------------------- cases

def case_smoke(c):
    s = signed_in(c)
    line = "Vantor environment: dev:local class=development generation=1 global=%s" % s.service["coordinator"]
    wait_for(lambda: line in c.stderr(), what="the environment line")
    with open(s.service["development_session_file"]) as f:
        if f.read().strip() in c.stderr():
            raise AssertionError("the development session reached standard error")

    status = s.status()
    eq(status["signedIn"], True, "signed in")
    eq(status["baseUrl"], s.service["coordinator"], "the coordinator base is the manifest's")
    eq((status["cell"] or {}).get("cellId"), s.service["cell_id"], "the demo account's cell")
    # The profile refresh that names the account may finish after the first answer.
    wait_for(lambda: s.status()["name"] == s.service["account"]["name"], seconds=15, what="the demo account's name")

    agents = s.invoke("list_my_agents")
    if "error" in agents or s.service["demo_agent"] not in [a.get("name") for a in agents["ok"]]:
        raise AssertionError("the demo agent is not listed: %s" % json.dumps(agents))

    wait_for(lambda: s.wd.execute("return document.getElementById('root').childElementCount > 0;"),
             what="the page to render")
    s.shot("smoke")


def case_browser_sign_in(c):
    opened = install_browser(c)
    s = signed_in(c, development_session=False)
    eq(s.status()["signedIn"], False, "signed in before any sign-in")

    # As the person would: the sign-in screen's first provider, the browser, back in the client.
    foot = "return (document.querySelector('.vantor-sidebar-foot') || {}).textContent || '';"
    google = "[data-vantor-view=sign-in] .vantor-provider-google"
    wait_for(lambda: s.wd.execute("return !!document.querySelector(arguments[0]);", google), what="the sign-in screen")
    s.wd.click(google)
    account = s.service["account"]
    wait_for(lambda: any(x in s.wd.execute(foot) for x in (account["name"], account["email"])), seconds=30,
             what="the sidebar to show the demo account")
    # The signed-in frame: the sign-in screen gone, the demo agent on the team.
    wait_for(lambda: s.wd.execute(TEAM_NAMES) == [s.service["demo_agent_name"]], seconds=20, what="the team")
    eq(s.wd.execute("return !!document.querySelector('[data-vantor-view=sign-in]');"), False, "the sign-in screen")
    with open(opened) as f:
        urls = f.read().split()
    eq(len(urls), 1, "pages the browser was handed")
    if not urls[0].startswith(s.service["coordinator"] + "/auth/google/login?"):
        raise AssertionError("the browser was handed %s" % urls[0])
    status = s.status()
    eq(status["signedIn"], True, "signed in by the browser")
    eq((status["cell"] or {}).get("cellId"), s.service["cell_id"], "the demo account's cell")
    s.shot("browser-sign-in")


CASES = [
    case_smoke,
    case_browser_sign_in,
]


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
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "dev-e2e")


if __name__ == "__main__":
    sys.exit(main())
