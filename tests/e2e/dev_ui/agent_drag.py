"""Carrying an agent by its face: onto the strip that starts a Room, and out of the main window."""

import re
import subprocess
import time

from dev_e2e import calls, command_log
from dialogs_e2e import xdotool
from e2e import eq, wait_for
from dev_ui.common import framed
from dev_ui.desktop import active, desktop_windows, geometry
from dev_e2e import signed_in

FACE = ".vantor-sidebar .vantor-team-row [data-drag-avatar]"
STRIP = ".vantor-room-drop"

RECT = ("const e = document.querySelector(arguments[0]); if (!e) return null;"
        " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.width];")


def screen_point(env, main_xid, wd, css):
    """The centre of `css` on the screen (the page is at scale 1 in the X server)."""
    x, y, _, _ = geometry(env, main_xid)
    at = wd.execute(RECT, css)
    return (round(x + at[0]), round(y + at[1])) if at and at[2] > 0 else None


def ghost_windows(env):
    """The mapped 180 x 180 windows the X server knows (the ghost has no title)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True,
                          timeout=10).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+) .*?\s180x180\+", line)
        if m:
            out = subprocess.run(["xwininfo", "-id", m.group(1)], env=env, capture_output=True, text=True,
                                 timeout=10).stdout
            if "IsViewable" in out:
                found.append(m.group(1))
    return found


def glide(env, start, end, steps=12):
    for i in range(1, steps + 1):
        xdotool(env, "mousemove", str(round(start[0] + (end[0] - start[0]) * i / steps)),
                str(round(start[1] + (end[1] - start[1]) * i / steps)))
        time.sleep(0.03)


def start_carrying(s, env):
    wd = s.wd
    main_xid = wait_for(lambda: active(env) or None, seconds=20, what="main as the active window")
    wait_for(lambda: wd.execute(RECT, FACE), seconds=30, what="the demo agent's face")
    face = screen_point(env, main_xid, wd, FACE)
    xdotool(env, "mousemove", str(face[0]), str(face[1]))
    time.sleep(0.2)
    xdotool(env, "mousedown", "1")
    glide(env, face, (face[0] + 20, face[1] + 6), steps=4)
    wait_for(lambda: wd.execute("return document.body.classList.contains('agent-dragging-team');"), seconds=10,
             what="the drag to begin")
    return main_xid, (face[0] + 20, face[1] + 6)


def case_agent_drag_new_room(c):
    s = signed_in(c)
    framed(s)
    command_log(s)
    env = c.env
    main_xid, at = start_carrying(s, env)
    try:
        strip = wait_for(lambda: screen_point(env, main_xid, s.wd, STRIP), seconds=10, what="the Room strip")
        eq(s.wd.execute("return document.querySelector(arguments[0]).textContent.trim();", STRIP),
           "Drop to start a Room", "the strip's text")
        # Near the list's edge the list scrolls under the pointer: follow the strip until it holds still.
        def over_strip():
            here = screen_point(env, main_xid, s.wd, STRIP)
            xdotool(env, "mousemove", str(here[0]), str(here[1]))
            time.sleep(0.3)
            return s.wd.execute("return !!document.querySelector('.vantor-room-drop.is-drop-target');") or None

        glide(env, at, strip)
        wait_for(over_strip, seconds=15, what="the strip marked as the drop target")
        s.shot("ui-agent-drag-new-room")
    finally:
        xdotool(env, "mouseup", "1")
    wait_for(lambda: calls(s, "create_room") or None, seconds=20, what="create_room")
    eq([x["args"] for x in calls(s, "create_room")], [{"title": "", "agents": [s.service["demo_agent"]]}],
       "the create_room call")
    # Only the question whether a ghost could carry it, asked as the drag begins.
    eq([x["cmd"] for x in calls(s) if x["cmd"].startswith(("agent_ghost", "agent_drag"))
        and x["cmd"] != "agent_ghost_supported"], [], "core drag commands for a drop inside the window")


def case_agent_drag_pop_out(c):
    s = signed_in(c)
    framed(s)
    command_log(s)
    env, wd = c.env, s.wd
    name = s.service["demo_agent_name"]
    main_xid, at = start_carrying(s, env)
    x, y, width, height = geometry(env, main_xid)
    screen_w = int(xdotool(env, "getdisplaygeometry").stdout.split()[0])
    # Beside the main window, still on the screen (the pointer stops at its edge).
    out = ((x + width + screen_w) // 2 - 20, y + 200)
    try:
        glide(env, at, out, steps=16)
        ghost = wait_for(lambda: (ghost_windows(env) or [None])[0], seconds=20,
                         what="the ghost window (commands %r)" % [x["cmd"] for x in calls(s)][-8:])
        glide(env, out, (out[0] + 40, out[1] + 30), steps=4)
        gx, gy, gw, gh = wait_for(lambda: (lambda g: g if abs(g[0] + g[2] / 2 - (out[0] + 40)) <= 40 else None)(
            geometry(env, ghost)), seconds=10, what="the ghost under the pointer %r (at %r; moves %r)" % (
            (out[0] + 40, out[1] + 30), geometry(env, ghost), [x["args"] for x in calls(s, "agent_ghost_move")][-3:]))
        eq((gw, gh), (180, 180), "the ghost's size")
        s.shot("ui-agent-drag-ghost")
    finally:
        xdotool(env, "mouseup", "1")
    title = "%s — Desktop" % name
    xid = wait_for(lambda: (desktop_windows(env, title) or [None])[0], seconds=40, what="a window titled " + title)
    wx, wy, ww, wh = wait_for(lambda: (lambda g: g if g[2:] == (1100, 700) else None)(geometry(env, xid)),
                              seconds=20, what="the popped-out window at 1100 x 700")
    drop = (out[0] + 40, out[1] + 30)
    # Its top centre goes under the drop point; the window manager keeps it on the screen.
    screen_w, screen_h = (int(v) for v in xdotool(env, "getdisplaygeometry").stdout.split()[:2])
    want = (max(0, min(screen_w - 1100, drop[0] - 550)), max(0, min(screen_h - 700, drop[1] - 12)))
    eq(abs(wx - want[0]) <= 20 and abs(wy - want[1]) <= 20, True,
       "the window at (%d, %d) for the drop point %r (expected about %r)" % (wx, wy, drop, want))
    names = [x["cmd"] for x in calls(s)]
    eq(names.count("agent_ghost_show"), 1, "agent_ghost_show calls")
    eq(names.count("agent_drag_drop"), 1, "agent_drag_drop calls")
    eq([x["args"] for x in calls(s, "agent_ghost_end")], [{"outcome": "burst"}], "the ghost's end")


CASES = [case_agent_drag_new_room, case_agent_drag_pop_out]
