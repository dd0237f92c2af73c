#!/usr/bin/env python3
"""Writes the notices that ship with the client: the third-party code compiled into the executable
(the JSON library's headers, and with the web UI embedded, the packages its bundle is made of),
each with its licence text as the package itself gives it.

    notices.py --out FILE [--ui DIR]

DIR is the web UI's folder; its production dependencies come from `npm ls` there.
"""

import argparse
import glob
import json
import os
import subprocess
import sys

# Debian packages whose headers are compiled into the executable; shared libraries are the
# package's dependencies and carry their own notices.
HEADER_PACKAGES = ["nlohmann-json3-dev"]

HEAD = """Vantor Chat (vantor-client)
Copyright Vantor.

The executable contains the third-party code listed below, under the licences that follow each.
"""


def licence_text(folder):
    for pattern in ("LICEN[CS]E*", "licen[cs]e*", "COPYING*", "LICENSE-*"):
        for path in sorted(glob.glob(os.path.join(folder, pattern))):
            if os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    return f.read().strip()
    return None


def ui_packages(ui):
    out = subprocess.run(["npm", "ls", "--omit=dev", "--all", "--parseable"], cwd=ui, capture_output=True,
                         text=True, check=False).stdout
    seen = set()
    for folder in out.splitlines()[1:]:
        folder = folder.strip()
        if not folder or folder in seen:
            continue
        seen.add(folder)
        with open(os.path.join(folder, "package.json")) as f:
            meta = json.load(f)
        licence = str(meta.get("license", "see below"))
        if licence.startswith("(") and licence.endswith(")"):
            licence = licence[1:-1]  # an SPDX expression's outer parentheses
        yield meta["name"], meta.get("version", ""), licence, folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--ui")
    opts = ap.parse_args()

    parts = [HEAD]
    for package in HEADER_PACKAGES:
        path = "/usr/share/doc/%s/copyright" % package
        if not os.path.exists(path):
            sys.exit("notices: %s is missing (is %s installed?)" % (path, package))
        with open(path, encoding="utf-8", errors="replace") as f:
            parts.append("=" * 72 + "\n%s (headers)\n\n%s" % (package, f.read().strip()))
    if opts.ui:
        for name, version, licence, folder in sorted(ui_packages(opts.ui)):
            text = licence_text(folder)
            if text is None:
                text = "Licence: %s (the package ships no licence file)" % licence
            parts.append("=" * 72 + "\n%s %s (%s), in the web UI\n\n%s" % (name, version, licence, text))
    tmp = opts.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")
    os.replace(tmp, opts.out)


if __name__ == "__main__":
    main()
