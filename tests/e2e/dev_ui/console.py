"""The console sheet: a console page of the dev service in its own private window, kept on the
console's origin, closed by its done link, and claimed from main. The page reports what it sees to
the fake coordinator (POST /console/report) and takes its next step from GET /console/next."""

import os
import subprocess
import time
import urllib.parse

from dev_e2e import script, signed_in
from dialogs_e2e import xdotool
from dev_ui.common import loads, reports, sheet_windows
from e2e import eq, prepare_opener_recorders, wait_for

CLAIM = "claim-0123456789_abcdef"
COOKIE = b"fake-console"

# Starts "open_console_sheet" without waiting for it: its answer comes when the sheet goes.
OPEN_SHEET = """
  window.__sheet = window.__sheet || [];
  const at = window.__sheet.length;
  window.__sheet.push(undefined);
  __VANTOR__.invoke('open_console_sheet', arguments[0])
      .then((v) => { window.__sheet[at] = {ok: v}; }, (e) => { window.__sheet[at] = {error: String(e)}; });
"""


def step(s, action):
    """The page's next step; answers once it has run (a ping after it came back)."""
    ping = time.monotonic_ns()
    script(s, "coordinator", "/console/next", method="GET", body=action)
    script(s, "coordinator", "/console/next", method="GET", body={"ping": ping})
    wait_for(lambda: any(r.get("ping") == ping for r in reports(s, "ping")), seconds=20,
             what="the console page to run %r and still be there" % (action,))


def window_state(c, window):
    r = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=c.env, capture_output=True, text=True,
                       timeout=10)
    return r.stdout


def active_window(c):
    return xdotool(c.env, "getactivewindow", check=False).stdout.strip()


def opened_lines(path):
    """The addresses the opener recorders got ("{program} {address}" lines)."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.strip().split(" ", 1)[-1] for line in f if line.strip()]


def files_holding(folder, needle):
    found = []
    for root, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


def case_console_sheet(c):
    opened = prepare_opener_recorders(os.path.join(c.dir, "opener"), c.env)
    s = signed_in(c, service_args=("--control",))
    base = s.service["coordinator"].rstrip("/")
    origin = urllib.parse.urlsplit(base)

    # The sheet: the minted URL with the path's fragment, owned, 960 x 760, no bridge.
    s.wd.execute(OPEN_SHEET, {"path": "/console/start#first-visit"})
    wait_for(lambda: loads(s), seconds=30, what="the sheet's first load")
    first = loads(s)[0]
    eq(first.startswith(base + "/auth/app/web-sheet/t"), True, "the minted sheet URL (%s)" % first)
    eq(first.endswith("?path=/console/start#first-visit"), True, "the path and its fragment (%s)" % first)
    eq(reports(s, "load")[0]["bridge"], False, "a bridge in the sheet")
    wait_for(lambda: len(sheet_windows(c)) == 1, seconds=10, what="one sheet window")
    sheet = sheet_windows(c)[0]
    geometry = subprocess.run(["xwininfo", "-id", sheet], env=c.env, capture_output=True, text=True,
                              timeout=10).stdout
    eq(("Width: 960" in geometry, "Height: 760" in geometry), (True, True), "the sheet's size")

    # Same-origin links stay in the sheet; other origins, mail and new windows do not.
    step(s, {"click": "same"})
    wait_for(lambda: any(h.endswith("/console/other") for h in loads(s)), seconds=20, what="the same-origin page")
    elsewhere = "http://localhost:%d/console/elsewhere" % origin.port
    step(s, {"go": elsewhere})
    wait_for(lambda: elsewhere in opened_lines(opened), seconds=20, what="the other origin at the opener")
    step(s, {"click": "mail"})
    step(s, {"open": "/console/popup"})
    wait_for(lambda: base + "/console/popup" in opened_lines(opened), seconds=20, what="window.open at the opener")
    eq([line for line in opened_lines(opened) if line.startswith("mailto:")], [], "mail links opened")
    eq(len(sheet_windows(c)), 1, "windows after window.open")
    eq(any(h.endswith("/console/elsewhere") for h in loads(s)), False, "the other origin loaded in the sheet")

    # A forged message reaches nothing: the page has no message handler of ours.
    step(s, {"forge": True})
    eq(reports(s, "forged")[-1]["tried"], [], "message handlers the page found")
    eq(reports(s, "answer"), [], "answers to forged messages")

    # The claim: with main in front the sheet comes back from being minimised, in front, and the
    # page gets the claim. (The window manager minimises main with its transient sheet and may
    # restore both with main.)
    xdotool(c.env, "windowminimize", "--sync", sheet, check=False)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window_state(c, sheet), seconds=10, what="the sheet minimised")
    main = xdotool(c.env, "search", "--name", "^Vantor Chat$").stdout.split()
    eq(len(main), 1, "main's window")
    xdotool(c.env, "windowactivate", "--sync", main[0], check=False)
    wait_for(lambda: active_window(c) == main[0], seconds=10, what="main in front")
    print("console_sheet: the sheet is %s when main is in front"
          % ("still minimised" if "_NET_WM_STATE_HIDDEN" in window_state(c, sheet) else "restored with main"))
    eq(s.invoke("console_sheet_claim", {"claim": CLAIM}), {"ok": None}, "the claim with main in front")
    wait_for(lambda: reports(s, "claim"), seconds=20, what="the claim in the page")
    eq(reports(s, "claim")[0]["detail"], {"claim": CLAIM}, "the claim's detail")
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in window_state(c, sheet), seconds=10, what="the sheet restored")
    wait_for(lambda: active_window(c) == sheet, seconds=10, what="the sheet in front")

    # Another client in front: refused, nothing raised.
    other = c.procs.start("other client", ["xmessage", "-name", "vantor-other", "another client"], env=c.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = []
    wait_for(lambda: found.extend(xdotool(c.env, "search", "--onlyvisible", "--classname", "vantor-other",
                                          check=False).stdout.split()) or found,
             seconds=10, what="the other client's window")
    xdotool(c.env, "windowactivate", "--sync", found[0], check=False)
    eq(s.invoke("console_sheet_claim", {"claim": CLAIM}), {"error": "sheet: app not in front"},
       "the claim with another client in front")
    eq(len(reports(s, "claim")), 1, "claims the page received")
    eq(active_window(c), found[0], "the window in front after a refused claim")
    other.kill()

    # A redirect to another port goes through the filter too: to the opener, and the sheet stays on
    # the console, where a claim still lands.
    moved = "http://127.0.0.1:%d/console/moved-away" % urllib.parse.urlsplit(s.service["cell"]).port
    script(s, "coordinator", "/console/moved", method="GET", status=302, headers={"location": moved})
    step(s, {"go": "/console/moved"})
    wait_for(lambda: moved in opened_lines(opened), seconds=20, what="the redirect's target at the opener")
    xdotool(c.env, "windowactivate", "--sync", main[0], check=False)
    wait_for(lambda: active_window(c) == main[0], seconds=10, what="main in front")
    eq(s.invoke("console_sheet_claim", {"claim": CLAIM}), {"ok": None}, "a claim after the redirect")
    wait_for(lambda: len(reports(s, "claim")) == 2, seconds=20, what="the second claim in the page")
    eq(reports(s, "claim")[1]["href"].endswith("/console/other"), True, "where the second claim landed")

    # A second call reuses the sheet; a wrong done URL is refused, the exact one closes it and both
    # calls answer null.
    s.wd.execute(OPEN_SHEET, {"path": "/console/again"})
    wait_for(lambda: any("?path=/console/again" in h for h in loads(s)), seconds=20, what="the second sheet load")
    eq(len(sheet_windows(c)), 1, "sheet windows after the second call")
    step(s, {"go": "ombrelclient://sheet/done?x"})
    eq(s.wd.execute("return window.__sheet;"), [None, None], "answers before the done URL")
    script(s, "coordinator", "/console/next", method="GET", body={"click": "done"})
    wait_for(lambda: not sheet_windows(c), seconds=20, what="the sheet to close")
    wait_for(lambda: None not in s.wd.execute("return window.__sheet;"), seconds=10, what="both answers")
    eq(s.wd.execute("return window.__sheet;"), [{"ok": None}, {"ok": None}], "both calls' answers")
    eq([line for line in opened_lines(opened) if "sheet/done" in line], [], "done URLs at the opener")

    # The console's cookie lived only in the sheet's private storage.
    for folder in ("data", "cache", "config", "state", "home"):
        eq(files_holding(os.path.join(c.dir, folder), COOKIE), [], "files holding the console cookie")

    # In the browser: the opener gets the sheet URL and no window opens.
    eq(s.invoke("open_console_sheet", {"path": "/console/outside", "place": "browser"}), {"ok": None},
       "the sheet in the browser")
    wait_for(lambda: any("?path=/console/outside" in line for line in opened_lines(opened)), seconds=20,
             what="the sheet URL at the opener")
    time.sleep(1)
    eq(sheet_windows(c), [], "sheet windows after the browser place")
    s.shot("ui-console-sheet")


CASES = [case_console_sheet]
