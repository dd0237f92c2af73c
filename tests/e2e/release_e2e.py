#!/usr/bin/env python3
"""The release build as a person gets it: what the executable is made of (no test key, no test
hooks), installed into a prefix (the desktop entry passes desktop-file-validate and names the
installed executable), started from there signed in against the dev service under Xvfb (its
screenshot: release-installed.png in the shots folder), and packed into a .deb that holds the
executable, the entry and the icon and depends on the packages of the libraries it links.

    release_e2e.py --build DIR --dev-service BIN --screenshot BIN --shots DIR [--only case,case]

DIR is a build folder configured with the release preset; its vantor-client is built.
"""

import argparse
import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "dev-service"))
from app_e2e import IDENTIFIER, Harness, run_cases  # noqa: E402
from dev_e2e import requests, start_dev_service  # noqa: E402
from dev_environment import write_environment  # noqa: E402
from e2e import eq, wait_for  # noqa: E402

TEST_KEY_FILE = os.path.join(ROOT, "tests", "update", "fixtures", "test_update.pub")
# The switches that only builds with the test hooks know.
HOOKS = ["--bench-first-paint", "--bench-events", "--dev-policy"]
UPDATES_OFF = "updates: off (this build has no update key)"
ENTRY = "share/applications/%s.desktop" % IDENTIFIER
ICONS = ["share/icons/hicolor/scalable/apps/%s.svg" % IDENTIFIER,
         "share/icons/hicolor/256x256/apps/%s.png" % IDENTIFIER]


def cache_value(h, name):
    with open(os.path.join(h.build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if m:
                return m.group(1)
    return None


def installed(c):
    """The release build installed into a prefix of the case's own; answers the prefix."""
    prefix = os.path.join(c.dir, "prefix with space")
    r = subprocess.run(["cmake", "--install", c.h.build, "--prefix", prefix], capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise AssertionError("cmake --install: %s" % (r.stderr or r.stdout)[-2000:])
    return prefix


# ---------------------------------------------------------------- cases

def case_release_build(c):
    eq(cache_value(c.h, "VANTOR_TESTS"), "OFF", "tests in the release build")
    eq(cache_value(c.h, "VANTOR_TEST_HOOKS"), "OFF", "test hooks in the release build")
    eq(cache_value(c.h, "VANTOR_UPDATER_PUBKEY"), "", "the release preset's update key")
    with open(c.h.client, "rb") as f:
        binary = f.read()
    with open(TEST_KEY_FILE, "rb") as f:
        test_key = base64.b64encode(f.read())
    eq(test_key in binary, False, "the test key in the executable")
    eq([h for h in HOOKS if h.encode() in binary], [], "test switches in the executable")


def case_installed_client(c):
    prefix = installed(c)
    exe = os.path.join(prefix, "bin", "vantor-client")
    entry = os.path.join(prefix, ENTRY)
    for path in [exe, entry, *[os.path.join(prefix, i) for i in ICONS]]:
        eq(os.path.isfile(path), True, "installed: %s" % os.path.relpath(path, prefix))
    eq(os.access(exe, os.X_OK), True, "the installed executable runs")
    eq(os.path.isfile(os.path.join(prefix, "share", "doc", "vantor-client", "copyright")), True, "the notices")

    r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
    eq((r.returncode, r.stdout + r.stderr), (0, ""), "desktop-file-validate")
    with open(entry) as f:
        text = f.read()
    # The prefix holds a blank: the path is one quoted argument.
    eq(re.search(r"^Exec=(.*)$", text, re.M).group(1), '"%s" %%u' % exe, "Exec")
    eq(re.search(r"^MimeType=(.*)$", text, re.M).group(1), "x-scheme-handler/ombrelclient;", "MimeType")
    eq(re.search(r"^Icon=(.*)$", text, re.M).group(1), IDENTIFIER, "Icon")

    # Started from the prefix, signed in against the dev service as script/run does. The test
    # switches go along: a build with the hooks would end after its first paint.
    state = os.path.join(c.dir, "dev-state")
    service, _ = start_dev_service(c.procs, c.h.dev_service, state, os.path.join(c.dir, "dev-service.log"),
                                   args=("--control",))
    manifest, trust = write_environment(service, state, os.path.join(state, "environment-key.pem"))
    c.env.update({"VANTOR_ENVIRONMENT_MANIFEST": manifest, "VANTOR_ENVIRONMENT_TRUST": trust})
    with open(service["development_session_file"]) as f:
        c.env["VANTOR_DEVELOPMENT_SESSION"] = f.read().strip()
    out = open(os.path.join(c.dir, "stdout"), "w")
    err = open(os.path.join(c.dir, "stderr"), "w")
    client = c.procs.start("client", [exe, "--bench-first-paint", "--dev-policy"], env=c.env, stdout=out, stderr=err)
    wait_for(lambda: UPDATES_OFF in c.stderr(), seconds=20, what="the start-up line")
    wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantor Chat$"],
                                    env=c.env, capture_output=True, timeout=10).returncode == 0,
             seconds=30, what="the main window")

    def signed_in():
        return any("authorization" in [h.lower() for h in r.get("headers", [])]
                   for r in requests(service, "coordinator"))

    wait_for(signed_in, seconds=30, what="a signed-in request to the dev service")
    time.sleep(12)  # the signed-in frame fills in
    shot = os.path.join(c.h.shots, "release-installed.png")
    subprocess.run([c.h.screenshot, shot], env=c.env, check=True, timeout=30)
    eq(client.poll(), None, "the installed client still runs")
    with open(os.path.join(c.dir, "stdout")) as f:
        eq(f.read(), "", "what the client printed (a first-paint report would be a hook)")


def case_debian_package(c):
    out = os.path.join(c.dir, "package")
    r = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=c.h.build, capture_output=True, text=True,
                       timeout=600)
    if r.returncode != 0:
        raise AssertionError("cpack: %s" % (r.stderr or r.stdout)[-2000:])
    debs = glob.glob(os.path.join(out, "vantor-client_*.deb"))
    eq(len(debs), 1, "one package (%s)" % os.listdir(out))
    listing = subprocess.run(["dpkg-deb", "-c", debs[0]], capture_output=True, text=True, check=True).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if line.strip()}
    for want in ["/usr/bin/vantor-client", "/usr/" + ENTRY, *["/usr/" + i for i in ICONS],
                 "/usr/share/doc/vantor-client/copyright"]:
        if want not in files:
            raise AssertionError("%s is not in the package:\n%s" % (want, listing))
    depends = subprocess.run(["dpkg-deb", "-f", debs[0], "Depends"], capture_output=True, text=True,
                             check=True).stdout
    for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"]:
        if not re.search(r"(^|, )%s( |,|$)" % re.escape(library), depends):
            raise AssertionError("the package does not depend on %s: %s" % (library, depends))
    entry = subprocess.run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xO "./usr/%s"' % ENTRY, "-", debs[0]],
                           capture_output=True, text=True, check=True).stdout
    eq(re.search(r"^Exec=(.*)$", entry, re.M).group(1), '"/usr/bin/vantor-client" %u', "the package's Exec")


CASES = [case_release_build, case_installed_client, case_debian_package]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--screenshot", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)
    for tool in ("desktop-file-validate", "cpack", "dpkg-deb", "dpkg-shlibdeps", "xdotool"):
        if not shutil.which(tool):
            print("release-e2e: %s is not installed" % tool, file=sys.stderr)
            return 1

    h = Harness()
    h.build = os.path.abspath(opts.build)
    h.client = os.path.join(h.build, "src", "app", "vantor-client")
    h.dev_service = os.path.abspath(opts.dev_service)
    h.screenshot = os.path.abspath(opts.screenshot)
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "release-e2e")


if __name__ == "__main__":
    sys.exit(main())
