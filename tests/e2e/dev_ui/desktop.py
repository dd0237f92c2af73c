"""An agent's popped-out window: opened by the sidebar's jump-out button, one per agent."""

import json
import re
import subprocess
import time
import urllib.request

from dev_e2e import calls, command_log, requests, script, signed_in
from dialogs_e2e import xdotool
from e2e import eq, wait_for
from dev_ui.common import (CONTROL, ENTER, chat_ready, click_text, framed, open_computer_tab, page_handles, press,
    present, text_of, type_into)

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
    return page_handles(wd, home, "desktop-")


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


VIEW_CONTEXT_V1 = "https://agents.vantor.app/extensions/view-context/v1"
EDGE_HANDLE = ".vantor-desktop-edge-handle"
INLINE_PANEL = "[data-vantor-view=desktop-inline-panel]"
PANEL = "[data-vantor-view=panel]"
PANEL_COMPOSER = PANEL + " .vantor-agent-panel-composer input"

# In one page, the core no longer knows "agent_panel_floats", as before the command was built: the
# bridge's frozen serialiser still reads a toJSON getter, which renames the command in the message
# (the page then hears "not found").
UNBUILT_FLOATS = """
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() {
      if (this && typeof this === 'object' && own(this, 'key') && this.cmd === 'agent_panel_floats')
        this.cmd = 'agent_panel_floats_unbuilt';
      return undefined;
    },
    set(value) {
      Object.defineProperty(this, 'toJSON', {value, writable: true, configurable: true, enumerable: true});
    },
  });
  return true;
"""


def view_context_card(service):
    """The demo agent's card, listing the view-context extension, for the whole case."""
    with urllib.request.urlopen(service["agent"].rstrip("/") + "/.well-known/agent-card.json", timeout=10) as r:
        card = json.loads(r.read().decode())
    capabilities = card.setdefault("capabilities", {})
    capabilities["extensions"] = list(capabilities.get("extensions") or []) + [{"uri": VIEW_CONTEXT_V1}]
    script(service, "cell", "/a/%s/.well-known" % service["demo_agent"], body=card, method="GET", count=10000)


def placed_right(desk):
    """Where the panel goes beside a window with room on its right."""
    x, y, w, h = desk
    return (x + w + 10, y, 360, max(440, h))


def message_views(s):
    """The view contexts of the messages the demo agent was sent."""
    found = []

    def walk(value):
        if isinstance(value, dict):
            if isinstance(value.get("view_context"), dict):
                found.append(value["view_context"])
            for v in value.values():
                walk(v)
        elif isinstance(value, list):
            for v in value:
                walk(v)

    for r in requests(s, "agent", method="POST"):
        try:
            walk(json.loads(r.get("body") or "null"))
        except ValueError:
            pass
    return found


def case_desktop_window_panel(c):
    """The popped-out window's chat: inside the window while panels cannot float, else a window of its
    own right of it that follows it, whose messages carry what the person was looking at."""
    s = signed_in(c, service_args=("--control",), before_client=view_context_card)
    framed(s)
    wd, env = s.wd, c.env
    home = wd.current_handle()
    name = s.service["demo_agent_name"]
    title = "%s — Desktop" % name
    panel_title = "Chat with %s" % name
    wait_for(lambda: present(s, JUMP), seconds=30, what="the demo agent's jump-out button")

    def open_desktop():
        wd.click(JUMP)
        handle, label = wait_for(lambda: (page_handles(wd, home, "desktop-") or [None])[0], seconds=40,
                                 what="the popped-out window's page")
        xid = wait_for(lambda: (desktop_windows(env, title) or [None])[0], seconds=30, what="a window titled " + title)
        wait_for(lambda: geometry(env, xid)[2:] == (1100, 700) or None, seconds=20, what="the window at 1100 x 700")
        xdotool(env, "windowmove", xid, "40", "60")
        wait_for(lambda: geometry(env, xid)[:2] == (40, 60) or None, seconds=20, what="the window at 40, 60")
        wd.switch_to(handle)
        try:
            wait_for(lambda: present(s, EDGE_HANDLE) and not present(s, WAITING) or None, seconds=60,
                     what="the edge handle once the agent is connected")
            eq(wd.execute("return document.querySelector(arguments[0]).title;", EDGE_HANDLE),
               "Chat with %s (Ctrl+J)" % name, "the edge handle's title")
        finally:
            wd.switch_to(home)
        return handle, label, xid

    def in_page(handle, fn):
        wd.switch_to(handle)
        try:
            return fn()
        finally:
            wd.switch_to(home)

    def close_desktop(handle, label):
        wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
        wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")

    # Panels cannot float: Ctrl+J opens the panel inside the window, which widens by 360 px and back.
    handle, label, xid = open_desktop()
    in_page(handle, lambda: wd.execute(UNBUILT_FLOATS))
    in_page(handle, lambda: press(wd, CONTROL, "j"))
    in_page(handle, lambda: wait_for(lambda: present(s, INLINE_PANEL + " " + PANEL) or None, seconds=20,
                                     what="the inline panel"))
    wait_for(lambda: geometry(env, xid)[2:] == (1460, 700) or None, seconds=20, what="the window 360 px wider")
    eq(page_handles(wd, home, "panel-"), [], "panel windows while inline")
    eq(desktop_windows(env, panel_title), [], "windows titled " + panel_title)
    in_page(handle, lambda: s.shot("ui-desktop-panel-inline"))
    in_page(handle, lambda: press(wd, CONTROL, "j"))
    in_page(handle, lambda: wait_for(lambda: not present(s, INLINE_PANEL) and present(s, EDGE_HANDLE) or None,
                                     seconds=20, what="the inline panel closed"))
    wait_for(lambda: geometry(env, xid)[2:] == (1100, 700) or None, seconds=20, what="the window back at 1100 px")
    close_desktop(handle, label)

    # Panels float: the panel is a window of its own, right of the popped-out window.
    handle, label, xid = open_desktop()
    in_page(handle, lambda: press(wd, CONTROL, "j"))
    panel_xid = wait_for(lambda: (desktop_windows(env, panel_title) or [None])[0], seconds=30,
                         what="a window titled " + panel_title)
    panel, panel_label = wait_for(lambda: (page_handles(wd, home, "panel-") or [None])[0], seconds=30,
                                  what="the panel's page")
    eq(panel_label, "panel-" + label[len("desktop-"):], "the panel's label")
    desk = geometry(env, xid)
    wait_for(lambda: geometry(env, panel_xid) == placed_right(desk) or None, seconds=20,
             what="the panel right of the window at %s" % (placed_right(desk),))
    eq(in_page(handle, lambda: present(s, INLINE_PANEL)), False, "an inline panel beside the floating one")

    # The shell reports no moves: the host finds them itself.
    xdotool(env, "windowmove", xid, "100", "120")
    wait_for(lambda: geometry(env, xid)[:2] == (100, 120) or None, seconds=20, what="the window moved")
    desk = geometry(env, xid)
    wait_for(lambda: geometry(env, panel_xid) == placed_right(desk) or None, seconds=20,
             what="the panel following to %s" % (placed_right(desk),))

    # A message from the panel goes through main with what the person was looking at.
    def send():
        wait_for(lambda: wd.execute(
            "const p = document.querySelector(arguments[0]);"
            " return !!p && !p.textContent.includes('Connecting to the conversation')"
            " && p.textContent.includes(arguments[1]);", PANEL, "Looking at"),
            seconds=30, what="the panel with the conversation and the view")
        type_into(wd, PANEL_COMPOSER, "What is on the screen?")
        type_into(wd, PANEL_COMPOSER, ENTER)
        wait_for(lambda: wd.execute("return document.querySelector(arguments[0]).value === '';", PANEL_COMPOSER)
                 or None, seconds=20, what="the composer emptied")
    in_page(panel, send)
    views = wait_for(lambda: message_views(s) or None, seconds=40, what="a message with a view context")
    view = views[-1]
    eq((view.get("anchor"), view.get("frame"), view.get("frame_missing"), view.get("target", {}).get("kind")),
       ("agent-desktop", None, "webview", "screen"), "the message's view context")
    in_page(panel, lambda: s.shot("ui-desktop-panel-floating"))

    # Closing the popped-out window closes its panel.
    close_desktop(handle, label)
    wait_for(lambda: panel not in wd.handles() or None, seconds=20, what="the panel closed with its window")
    wait_for(lambda: not desktop_windows(env, panel_title) or None, seconds=20, what="no window titled " + panel_title)
    s.status()


PANE = "[data-vantor-view=workbench]"
PANE_JUMP = PANE + " button[aria-label$=' out into its own window']"
PANE_APPS = PANE + " [data-vantor-view=workbench-apps]"
PANE_AGENDA = PANE + " [data-vantor-view=workbench-agenda]"
TOOL_APPS = "[data-vantor-view=desktop-tool-apps] [data-vantor-view=workbench-apps]"
TOOL_AGENDA = "[data-vantor-view=desktop-tool-scheduled] [data-vantor-view=workbench-agenda]"


def case_desktop_window_tools(c):
    """The pane jumps out on Apps with Notes open, and the popped-out window draws the same Apps
    tool with Notes opened again; jumped out on Agenda, that window turns to the same agenda."""
    s = signed_in(c)
    chat_ready(s)
    wd = s.wd
    home = wd.current_handle()
    open_computer_tab(s, "Apps", PANE_APPS + " .vantor-apps-row[data-slug=notes]")
    wd.execute("document.querySelector(arguments[0]).click();",
               PANE_APPS + " .vantor-apps-row[data-slug=notes]:not([data-owner]) .vantor-apps-open")
    wait_for(lambda: present(s, PANE_APPS + " iframe.vantor-app-frame"), seconds=20, what="Notes in the pane")
    wait_for(lambda: present(s, PANE_JUMP), seconds=20, what="the pane's jump-out button")
    wd.execute("document.querySelector(arguments[0]).click();", PANE_JUMP)
    handle, label = wait_for(lambda: (desktop_handles(wd, home) or [None])[0], seconds=40,
                             what="the popped-out window's page")
    wait_for(lambda: not present(s, PANE), seconds=20, what="the pane closed")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, TOOL_APPS + " iframe.vantor-app-frame") or None, seconds=30,
                 what="Notes in the popped-out window's Apps tool")
        s.shot("ui-desktop-window-apps")
    finally:
        wd.switch_to(home)

    open_computer_tab(s, "Agenda", PANE_AGENDA)
    wait_for(lambda: present(s, PANE_JUMP), seconds=20, what="the pane's jump-out button on Agenda")
    wd.execute("document.querySelector(arguments[0]).click();", PANE_JUMP)
    wait_for(lambda: not present(s, PANE), seconds=20, what="the pane closed again")
    eq([h for h, _ in desktop_handles(wd, home)], [handle], "popped-out pages after the second jump")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, TOOL_AGENDA) or None, seconds=30, what="the agenda in the popped-out window")
        eq(click_text(s, TOOL_AGENDA + " .vantor-agenda-head", "New task"), True, "the agenda's New task")
        s.shot("ui-desktop-window-agenda")
    finally:
        wd.switch_to(home)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")
    s.status()


CASES = [case_desktop_window_jump_out, case_live_screen_without_webrtc, case_desktop_window_panel,
         case_desktop_window_tools]


HOST_LABEL = "desktop-host-h1"
ROUTE_STATUS = "[data-vantor-view=route-status]"
PILL = "[data-vantor-view=reveal-pill]"
PICKER = "[data-vantor-view=reveal-pill] [data-vantor-view=source-picker]"
FILES_TOOL = "[data-vantor-view=desktop-tool-files]"


def case_remote_desktop_host_window(c):
    """A host's desktop window: the local route is asked for and fails, so the live viewer
    connects, and this webview says it cannot show a live screen; the loading line goes."""
    s = signed_in(c)
    framed(s)
    wd = s.wd
    home = wd.current_handle()
    before = set(wd.handles())
    wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: args[0],"
                 " url: 'index.html#desktop-host/h1', title: 'Host desktop', width: 900, height: 600,"
                 " visible: true, focus: true});", HOST_LABEL)

    def page():
        for h in wd.handles():
            if h in before:
                continue
            wd.switch_to(h)
            try:
                if wd.execute("return !!window.__VANTOR__ && __VANTOR__.label === arguments[0];", HOST_LABEL):
                    return h
            finally:
                wd.switch_to(home)
        return None

    handle = wait_for(page, seconds=30, what="the host desktop window's page")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, "[data-vantor-view=remote-desktop][data-vantor-id=h1]") or None, seconds=20,
                 what="the remote desktop view of h1")
        wait_for(lambda: text_of(s, LIVE_SCREEN) == NO_LIVE_VIEW or None, seconds=20,
                 what="the no-live-view sentence")
        # The viewer rests there: the route's loading line is gone, not left above the sentence.
        wait_for(lambda: not present(s, ROUTE_STATUS) or None, seconds=10, what="the loading line gone")
        eq(wd.execute("return document.body.textContent.includes(arguments[0]);", "Connecting to desktop\u2026"),
           False, "“Connecting to desktop…” in the host window")
        s.shot("ui-remote-desktop-host-window")
    finally:
        wd.switch_to(home)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", HOST_LABEL)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the host window closed")
    s.status()


def pill_shown(s):
    return s.wd.execute("const p = document.querySelector(arguments[0]); return p ? p.dataset.revealed === '1' : null;",
                        PILL)


def case_viewer_reveal_pill_and_source_menu(c):
    """The popped-out window's reveal pill comes with the mouse at the top edge and goes after it
    leaves; its source picker opens the native menu with the whole screen and the tools."""
    s = signed_in(c)
    framed(s)
    wd, env = s.wd, c.env
    home = wd.current_handle()
    wait_for(lambda: present(s, JUMP), seconds=30, what="the demo agent's jump-out button")
    name = re.sub(r"^Jump (.*) out into their own window$", r"\1",
                  wd.execute("return document.querySelector(arguments[0]).getAttribute('aria-label');", JUMP))
    wd.click(JUMP)
    handle, label = wait_for(lambda: (desktop_handles(wd, home) or [None])[0], seconds=40,
                             what="the popped-out window's page")
    xid = wait_for(lambda: (desktop_windows(env, "%s — Desktop" % name) or [None])[0], seconds=30,
                   what="the popped-out window")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, PILL) and not present(s, WAITING) or None, seconds=60,
                 what="the stage with its pill after the waiting card")
        # It shows for a while at start, then gets out of the way.
        wait_for(lambda: pill_shown(s) is False or None, seconds=20, what="the pill hidden after the start")
        x, y, w, _ = geometry(env, xid)
        xdotool(env, "mousemove", str(x + w // 2), str(y + 300))
        xdotool(env, "mousemove", str(x + w // 2), str(y + 4))
        wait_for(lambda: pill_shown(s) or None, seconds=10, what="the pill at the top edge")
        xdotool(env, "mousemove", str(x + w // 2 + 200), str(y + 300))
        wait_for(lambda: pill_shown(s) is False or None, seconds=10, what="the pill hidden after leaving")

        xdotool(env, "mousemove", str(x + w // 2), str(y + 4))
        wait_for(lambda: pill_shown(s) or None, seconds=10, what="the pill again")
        # The menu is placed from where the picker is at the click: wait for the pill to finish
        # sliding in, or a loaded machine clicks it halfway.
        rect = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.bottom];"

        def settled():
            before = wd.execute(rect, PICKER)
            time.sleep(0.3)
            return before == wd.execute(rect, PICKER) or None

        wait_for(settled, seconds=10, what="the pill at rest")
        command_log(s)
        wd.click(PICKER)
        menu = wait_for(lambda: calls(s, "plugin:menu|new") or None, seconds=10, what="the native source menu")
        items = menu[0]["args"]["items"]
        texts = [i.get("text") for i in items if i.get("kind") != "separator"]
        eq(texts[0], "Whole screen", "the menu's first item")
        for tool in ("Files", "Apps", "Agenda", "Work"):
            if tool not in texts:
                raise AssertionError("the source menu has no %s: %r" % (tool, texts))
        popup = wait_for(lambda: calls(s, "plugin:menu|popup") or None, seconds=10, what="the menu shown")[0]["args"]
        box = wd.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         " return [Math.round(r.left), Math.round(r.bottom)];", PICKER)
        eq([popup["x"], popup["y"]], [box[0], box[1] + 4], "the menu's place below the picker")
        s.shot("ui-viewer-source-menu")
        # Down to "Whole screen", down past the separator to "Files", and choose it.
        time.sleep(0.5)  # the menu grabs the keyboard once it is mapped
        xdotool(env, "key", "Down", "Down", "Return")
        wait_for(lambda: present(s, FILES_TOOL) or None, seconds=20, what="the files tool from the menu")
        s.shot("ui-viewer-source-menu-files")
    finally:
        wd.switch_to(home)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")
    s.status()


CASES += [case_remote_desktop_host_window, case_viewer_reveal_pill_and_source_menu]
