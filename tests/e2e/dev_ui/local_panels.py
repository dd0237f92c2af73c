"""This computer's panels: the agent hotkey opens this computer's agent beside the window in front
and holding it starts talking; a remembered attachment rides on its xterm again, is shared, follows
the window, sends its picture and is detached."""

import hashlib
import json
import os
import re
import subprocess
import time

from app_e2e import IDENTIFIER
from dev_e2e import host_control, host_record, requests, signed_in
from dialogs_e2e import xdotool
from e2e import eq, wait_for
from dev_ui.common import ENTER, chat_ready, page_handles, type_into
from dev_ui.desktop import geometry

XTERM_TITLE = "vantor-e2e-xterm"
DICTATION = "[data-vantor-view=panel] .vantor-dictation"
HOTKEY = "alt+shift+space"


def start_xterm(c, at=(120, 140), size="80x24"):
    """An xterm at `at` (the X server's own window, the way a user's would be); answers its X11 id."""
    c.procs.start("xterm", ["xterm", "-title", XTERM_TITLE, "-geometry", "%s+%d+%d" % (size, at[0], at[1])],
                  env=c.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return wait_for(lambda: (xdotool(c.env, "search", "--onlyvisible", "--name", "^%s$" % XTERM_TITLE,
                                     check=False).stdout.split() or [None])[0],
                    seconds=30, what="the xterm's window")


def host_row(c, xid):
    """The xterm as the Host lists windows: its id, names and rectangle on the screen."""
    x, y, width, height = geometry(c.env, xid)
    return {"id": int(xid), "app": "XTerm", "title": XTERM_TITLE, "application_id": "xterm", "x": x, "y": y,
            "width": width, "height": height, "z": 0, "vantor": False}


def window_state(c, xid):
    return subprocess.run(["xprop", "-id", xid, "_NET_WM_STATE"], env=c.env, capture_output=True, text=True,
                          timeout=10).stdout


def placed(work, win):
    """Where the panel goes beside a window, in the client's own rule (logical pixels, scale 1)."""
    height = min(540, work["height"] - 24)
    right_edge = work["x"] + work["width"]
    right = win["x"] + win["width"] + 10
    left = win["x"] - 10 - 360
    if right + 360 <= right_edge - 12:
        x = right
    elif left >= work["x"] + 12:
        x = left
    else:
        x = win["x"] + win["width"] - 360 - 12
    y = win["y"] + max(0, min(60, (win["height"] - height) / 2))
    x = max(work["x"] + 12, min(right_edge - 360 - 12, x))
    y = max(work["y"] + 12, min(work["y"] + work["height"] - height - 12, y))
    return round(x), round(y), 360, height


def in_page(wd, handle, home, script, *args):
    wd.switch_to(handle)
    try:
        return wd.execute(script, *args)
    finally:
        wd.switch_to(home)


def case_this_computer_panel(c):
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost", "--host"))
    chat_ready(s)
    wd, env = s.wd, c.env
    home = wd.current_handle()
    name = s.service["demo_agent_name"]
    xid = start_xterm(c)
    row = host_row(c, xid)
    host_control(s, front=row, windows=[row])
    monitor = wd.run_async("return await __VANTOR__.invoke('plugin:window|current_monitor', {label: 'main'});")
    eq(monitor["scaleFactor"], 1, "the screen's scale")
    work = monitor["workArea"]
    xdotool(env, "windowactivate", "--sync", xid, check=False)

    # A tap opens the panel beside the xterm, always on top, without dictation.
    xdotool(env, "keydown", HOTKEY)
    xdotool(env, "keyup", HOTKEY)
    handle, label = wait_for(lambda: (page_handles(wd, home, "panel-local-") or [None])[0], seconds=40,
                             what="the this-computer panel's page")
    panel_xid = wait_for(lambda: (xdotool(env, "search", "--onlyvisible", "--name", "^%s$" % re.escape(name),
                                          check=False).stdout.split() or [None])[0],
                         seconds=30, what="the panel window titled " + name)
    want = placed(work, row)
    wait_for(lambda: geometry(env, panel_xid) == want or None, seconds=20,
             what="the panel at %r (it is at %r)" % (want, geometry(env, panel_xid)))
    eq("_NET_WM_STATE_ABOVE" in window_state(c, panel_xid), True, "the panel always on top")
    wait_for(lambda: in_page(wd, handle, home, "return !!document.querySelector(arguments[0]);", DICTATION),
             seconds=30, what="the panel's dictation control")
    time.sleep(0.5)
    eq(in_page(wd, handle, home, "return document.querySelector(arguments[0]).textContent.includes("
               "'Stop dictation');", DICTATION), False, "dictation after a tap")
    s.shot("ui-this-computer-panel")

    # Held past 280 ms, the panel starts dictating; let go, it stops. Pressed again, the same window.
    xdotool(env, "windowactivate", "--sync", xid, check=False)
    xdotool(env, "keydown", HOTKEY)
    try:
        wait_for(lambda: in_page(wd, handle, home, "return document.querySelector(arguments[0]).textContent"
                                 ".includes('Stop dictation');", DICTATION) or None,
                 seconds=30, what="dictation while the hotkey is held")
    finally:
        xdotool(env, "keyup", HOTKEY)
    eq(len(page_handles(wd, home, "panel-local-")), 1, "this-computer panels after a second press")
    eq(len(xdotool(env, "search", "--onlyvisible", "--name", "^%s$" % re.escape(name), check=False).stdout.split()),
       1, "windows titled " + name)
    eq(label.startswith("panel-local-"), True, "the panel's label " + label)



def title_hash(title):
    return hashlib.sha256(title.strip().encode()).hexdigest()[:32]


def attachments_file(c):
    return os.path.join(c.dir, "data", IDENTIFIER, "attachments.json")


def click_in(wd, handle, home, css):
    wd.switch_to(handle)
    try:
        wd.click(css)
    finally:
        wd.switch_to(home)


def button_in(wd, handle, home, text):
    """Clicks the button of that page whose text (or label) is `text`; False when there is none."""
    return in_page(wd, handle, home,
                   "const b = Array.from(document.querySelectorAll('button')).find((e) =>"
                   " e.textContent.trim() === arguments[0] || e.getAttribute('aria-label') === arguments[0]);"
                   " if (!b || b.disabled) return false; b.click(); return true;", text)


def case_window_attachment(c):
    got = {}

    def before_client(service):
        got["xid"] = start_xterm(c)
        got["row"] = host_row(c, got["xid"])
        host_control(service, front=got["row"], windows=[got["row"]])
        got["agent"] = service["cell"].rstrip("/") + "/a/" + service["demo_agent"] + "/"
        os.makedirs(os.path.dirname(attachments_file(c)), exist_ok=True)
        with open(attachments_file(c), "w") as f:
            json.dump([{"agent_id": got["agent"], "name": service["demo_agent_name"], "cast_id": "demo",
                        "app": "XTerm", "application_id": "xterm", "title_hash": title_hash(XTERM_TITLE),
                        "saved_at": int(time.time())}], f)

    s = signed_in(c, service_args=("--control", "--host"), before_client=before_client)
    chat_ready(s)
    wd, env = s.wd, c.env
    home = wd.current_handle()
    name = s.service["demo_agent_name"]
    xid = got["xid"]
    eq(wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;"), got["agent"],
       "the demo agent's id")

    # The re-attach worker finds the remembered xterm: a waiting badge, a hidden panel.
    badge, badge_label = wait_for(lambda: (page_handles(wd, home, "badge-") or [None])[0], seconds=40,
                                  what="the re-attached badge's page")
    panel, panel_label = wait_for(lambda: (page_handles(wd, home, "panel-attached-") or [None])[0], seconds=30,
                                  what="the re-attached panel's page")
    eq(panel_label.endswith("-%d" % int(xid)), True, "the panel's window " + panel_label)
    eq(wd.run_async("return await __VANTOR__.invoke('plugin:window|is_visible', {label: args[0]});", panel_label),
       False, "the panel before the badge is clicked")
    wait_for(lambda: in_page(wd, badge, home, "return !!document.querySelector('.vantor-agent-badge.is-waiting');"),
             seconds=20, what="the waiting badge")
    click_in(wd, badge, home, ".vantor-agent-badge-button")
    wait_for(lambda: wd.run_async("return await __VANTOR__.invoke('plugin:window|is_visible', {label: args[0]});",
                                  panel_label) or None, seconds=20, what="the panel shown")
    again = "Press the button to let %s see this window again." % name
    wait_for(lambda: in_page(wd, panel, home, "return document.body.textContent.includes(arguments[0]);", again),
             seconds=20, what="the re-attach sentence")

    # The fake Host grants the window at once.
    wait_for(lambda: button_in(wd, panel, home, "Let %s see this window" % name) or None, seconds=20,
             what="the share button")
    wait_for(lambda: in_page(wd, panel, home, "return document.body.textContent.includes(arguments[0]);",
                             "%s can see it · Stop" % name), seconds=30, what="the window shared")
    token = host_record(s)["grants"][0]["token"]

    # Moved, the xterm takes panel and badge with it.
    panel_xid = xdotool(env, "search", "--onlyvisible", "--name", "^%s — XTerm" % re.escape(name),
                        check=False).stdout.split()[0]
    badge_xid = xdotool(env, "search", "--name", "^%s · XTerm" % re.escape(name), check=False).stdout.split()[0]
    before = (geometry(env, panel_xid)[:2], geometry(env, badge_xid)[:2])
    xdotool(env, "windowmove", "--sync", xid, "300", "200", check=False)
    moved = host_row(c, xid)
    host_control(s, front=moved, windows=[moved])
    wait_for(lambda: (geometry(env, panel_xid)[:2], geometry(env, badge_xid)[:2]) != before or None, seconds=20,
             what="panel and badge to follow the xterm (still at %r)" % (before,))
    dx = moved["x"] - got["row"]["x"]
    wait_for(lambda: geometry(env, badge_xid)[0] - before[1][0] == dx or None, seconds=20,
             what="the badge moved by %d" % dx)
    s.shot("ui-window-attachment")

    # A message from the panel takes the window's picture and grant along.
    composer = "[data-vantor-view=panel] .vantor-agent-panel-composer input"
    wd.switch_to(panel)
    try:
        type_into(wd, composer, "What is in this window?")
        type_into(wd, composer, ENTER)
    finally:
        wd.switch_to(home)
    frames = os.path.join(c.dir, "cache", IDENTIFIER, "view-frames")
    wait_for(lambda: any(n.startswith("view-frame-") and n.endswith(".jpg") for n in os.listdir(frames))
             if os.path.isdir(frames) else None, seconds=30, what="a staged view frame")

    def carried():
        for r in requests(s, "agent", "POST"):
            body = r.get("body") or ""
            if "What is in this window?" in body:
                return body
        return None

    body = wait_for(carried, seconds=30, what="the demo agent's request")
    for part in ('"attached-window"', token, '"window_id":%d' % int(xid), "view-frame-"):
        eq(part in body, True, "%s in the agent's request" % part)

    # Detached: both windows go, the file forgets it, nothing comes back.
    eq(button_in(wd, panel, home, "Detach from this window"), True, "the detach button")
    wait_for(lambda: not page_handles(wd, home, "panel-attached-") and not page_handles(wd, home, "badge-") or None,
             seconds=30, what="panel and badge closed")
    with open(attachments_file(c)) as f:
        eq(json.load(f), [], "attachments.json after detaching")
    time.sleep(10)
    eq(page_handles(wd, home, "badge-"), [], "badges 10 s after detaching")


CASES = [case_this_computer_panel, case_window_attachment]
