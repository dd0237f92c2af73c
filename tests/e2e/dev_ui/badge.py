"""The main window's badge count, as a dock on the session bus sees it."""

import os
import subprocess

from dev_e2e import signed_in
from e2e import eq, wait_for

ENTRY = "application://app.vantor.ombrelclient.desktop"


def case_launcher_badge(c):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise AssertionError("this case runs on a session bus (dbus-run-session)")
    s = signed_in(c)
    log = os.path.join(c.dir, "monitor.log")
    with open(log, "w") as out:
        c.procs.start("dbus-monitor", ["dbus-monitor", "--session", "interface='com.canonical.Unity.LauncherEntry'"],
                      env=c.env, stdout=out, stderr=subprocess.DEVNULL)

    def seen():
        with open(log) as f:
            return f.read()

    wait_for(lambda: "NameAcquired" in seen() or "member=" in seen(), seconds=10, what="the monitor on the bus")
    eq(s.invoke("desktop_set_badge", {"count": 12000}), {"ok": True}, "a count above the cap")
    wait_for(lambda: "int64 9999" in seen(), seconds=10, what="the capped count on the bus")
    eq(s.invoke("desktop_set_badge", {"count": 0}), {"ok": True}, "clearing the badge")
    wait_for(lambda: seen().count("boolean false") >= 1, seconds=10, what="the cleared badge on the bus")
    text = seen()
    eq(ENTRY in text, True, "the desktop entry named in the signal")
    eq(text.index("boolean true") < text.rindex("boolean false"), True, "shown, then hidden")


CASES = [case_launcher_badge]
