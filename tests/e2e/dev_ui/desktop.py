"""An agent's popped-out window: opened by the sidebar's jump-out button, one per agent."""

import re
import subprocess
import time

from dev_e2e import calls, command_log, signed_in
from dialogs_e2e import xdotool
from e2e import eq, wait_for
from dev_ui.common import framed, present, text_of

JUMP = ".vantor-sidebar .vantor-team-row .vantor-jump"
WAITING = "[data-vantor-view=desktop-waiting]"
LIVE_SCREEN = "[data-vantor-view=live-screen]"
NO_LIVE_VIEW = ("This device\u2019s web view can\u2019t show a live screen. Update Vantor Chat and this device\u2019s"
                " system to see it.")


def geometry(env, xid):
    out = subprocess.run(["xwininfo", "-id", str(xid)], env=env, capture_output=True, text=True, timeout=10).stdout
    fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return tuple(int(fields.get(k, "0").strip() or 0) for k in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def desktop_windows(env, title):
    return xdotool(env, "search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False).stdout.split()


def active(env):
    return xdotool(env, "getactivewindow", check=False).stdout.strip()


def desktop_handles(wd, home):
    found = []
    for h in wd.handles():
        if h == home:
            continue
        wd.switch_to(h)
        try:
            label = wd.execute("return window.__VANTOR__ ? __VANTOR__.label : null;")
            if label and label.startswith("desktop-"):
                found.append((h, label))
        finally:
            wd.switch_to(home)
    return found


def case_desktop_window_jump_out(c):
    s = signed_in(c)
    framed(s)
    wd, env = s.wd, c.env
    home = wd.current_handle()
    wait_for(lambda: present(s, JUMP), seconds=30, what="the demo agent's jump-out button")
    name = re.sub(r"^Jump (.*) out into their own window$", r"\1",
                  wd.execute("return document.querySelector(arguments[0]).getAttribute('aria-label');", JUMP))
    title = "%s — Desktop" % name
    main_xid = wait_for(lambda: active(env) or None, seconds=20, what="main as the active window")
    wd.click(JUMP)
    handle, label = wait_for(lambda: (desktop_handles(wd, home) or [None])[0], seconds=40,
                             what="the popped-out window's page")
    eq(label.startswith("desktop-") and "/" not in label, True, "the window's label " + label)
    xid = wait_for(lambda: (desktop_windows(env, title) or [None])[0], seconds=30, what="a window titled " + title)
    wait_for(lambda: geometry(env, xid)[2:] == (1100, 700) or None, seconds=20, what="the window at 1100 x 700")
    eq(wd.run_async("return await __VANTOR__.invoke('plugin:window|is_decorated', {label: args[0]});", label),
       False, "the window's decorations")
    hints = subprocess.run(["xprop", "-id", xid, "_MOTIF_WM_HINTS"], env=env, capture_output=True, text=True,
                           timeout=10).stdout
    values = [int(v) for v in re.findall(r"-?\d+", hints.split("=", 1)[-1])] if "=" in hints else []
    if len(values) >= 3 and values[0] & 2 and values[2] != 0:
        raise AssertionError("the window asks the window manager for decorations: %s" % hints.strip())

    # Pressed again, the button brings that window forward and opens no second one.
    xdotool(env, "windowactivate", main_xid, check=False)
    wait_for(lambda: active(env) == main_xid or None, seconds=20, what="main focused")
    wd.click(JUMP)
    wait_for(lambda: active(env) == xid or None, seconds=20,
             what="the popped-out window focused")
    eq(len(desktop_handles(wd, home)), 1, "popped-out pages after a second press")
    eq(len(desktop_windows(env, title)), 1, "windows titled " + title)

    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, WAITING), seconds=20, what="the waiting card")
        card = wd.execute("return document.querySelector(arguments[0]).textContent;", WAITING)
        if name not in card:
            raise AssertionError("the waiting card does not name %s: %r" % (name, card))
        s.shot("ui-desktop-window-waiting")
    finally:
        wd.switch_to(home)

    # Alt with the primary button moves the window from anywhere in it.
    x, y, _, _ = geometry(env, xid)
    xdotool(env, "mousemove", str(x + 550), str(y + 600))
    xdotool(env, "keydown", "alt")
    try:
        xdotool(env, "mousedown", "1")
        try:
            for step in range(1, 9):
                time.sleep(0.05)  # pacing the pointer, not waiting for a result
                xdotool(env, "mousemove", str(x + 550 + step * 15), str(y + 600 + step * 10))
        finally:
            xdotool(env, "mouseup", "1")
    finally:
        xdotool(env, "keyup", "alt")
    wait_for(lambda: geometry(env, xid)[:2] != (x, y) or None, seconds=20, what="the window moved by Alt-drag")

    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")
    wait_for(lambda: not desktop_windows(env, title) or None, seconds=20, what="no window titled " + title)
    eq(present(s, JUMP), True, "main's sidebar after closing the window")
    s.status()


def case_live_screen_without_webrtc(c):
    """This webview makes no peer connection: the stage says so and no viewer token is asked for."""
    s = signed_in(c)
    framed(s)
    wd = s.wd
    home = wd.current_handle()
    wait_for(lambda: present(s, JUMP), seconds=30, what="the demo agent's jump-out button")
    wd.click(JUMP)
    handle, label = wait_for(lambda: (desktop_handles(wd, home) or [None])[0], seconds=40,
                             what="the popped-out window's page")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, LIVE_SCREEN) and not present(s, WAITING) or None, seconds=60,
                 what="the stage after the waiting card")
        wait_for(lambda: text_of(s, LIVE_SCREEN) == NO_LIVE_VIEW or None, seconds=20,
                 what="the no-live-view sentence in the stage")
        command_log(s)
    finally:
        wd.switch_to(home)
    # The page's first session ran before the log could be set: a tool and back starts a new one.
    for view in ("files", ""):
        wd.run_async("await __VANTOR__.emitTo(args[0], 'desktop-window-view', {view: args[1]});", label, view)
        wd.switch_to(handle)
        try:
            wait_for(lambda: present(s, LIVE_SCREEN) == (view == "") or None, seconds=20,
                     what="the stage %s" % ("back" if view == "" else "behind the files tool"))
        finally:
            wd.switch_to(home)
    wd.switch_to(handle)
    try:
        wait_for(lambda: text_of(s, LIVE_SCREEN) == NO_LIVE_VIEW or None, seconds=20,
                 what="the sentence again in the new session")
        eq(calls(s, "livekit_token"), [], "viewer token requests")
        eq(calls(s, "livekit_host_token"), [], "host viewer token requests")
        s.shot("ui-desktop-live-screen-without-webrtc")
    finally:
        wd.switch_to(home)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")
    s.status()


CASES = [case_desktop_window_jump_out, case_live_screen_without_webrtc]
