"""The agent's computer beside its chat: the Files tab over the demo agent's files, and full screen."""

import json

from dev_e2e import calls, signed_in
from dialogs_e2e import xdotool
from e2e import eq, wait_for
from dev_ui.common import chat_ready, click_text, open_computer_tab, press, present, text_of, type_into
from dev_ui.desktop import desktop_handles

ESCAPE = "\ue00c"
F11 = "\ue03b"
PANE = "[data-vantor-view=workbench]"
FILES = PANE + " [data-vantor-view=workbench-files]"
SEARCH = FILES + " input[aria-label='Search files']"
ROW_NAMES = ("return Array.from(document.querySelectorAll(arguments[0] + ' .vantor-files-row .vantor-files-base'),"
             " (e) => e.textContent);")
SEEDED = ["report.txt", "revenue.svg", "brief.md", "meeting-notes.pdf"]


def row_names(s):
    return s.wd.execute(ROW_NAMES, FILES)


def count(s):
    return text_of(s, FILES + " .vantor-files-count")


def click_in(s, css):
    s.wd.execute("document.querySelector(arguments[0]).click();", css)


def open_files(s):
    """The palette opens the demo agent's computer on its Files tab."""
    open_computer_tab(s, "Files", FILES)


def case_workbench_files(c):
    """The palette opens the demo agent's computer on Files: its seeded files and their count, a
    search that narrows them with one read, a removal confirmed, a file opened, and the screen tab
    going full screen and back."""
    s = signed_in(c)
    chat_ready(s)
    name = s.service["demo_agent_name"]
    open_files(s)
    eq(s.wd.execute("return document.querySelector(arguments[0]).getAttribute('aria-label');", PANE),
       "%s’s computer" % name, "the pane's title")
    eq(text_of(s, PANE + " [role=tab][aria-selected=true]"), "Files", "the tab shown")
    wait_for(lambda: row_names(s) == SEEDED, seconds=20, what="the seeded files")
    eq(count(s), "4 files", "the count")
    s.shot("ui-workbench-files")

    # Typed at once, the search is read once, with the whole word.
    type_into(s.wd, SEARCH, "report")
    wait_for(lambda: row_names(s) == ["report.txt"], seconds=20, what="the search to narrow the list")
    eq(count(s), "1 file", "the count of the search")
    reads = [call["args"] for call in calls(s, "agent_files_page") if call["args"].get("q") == "report"]
    eq(len(reads), 1, "reads with the search")
    click_in(s, FILES + " button[aria-label='Clear search']")
    wait_for(lambda: row_names(s) == SEEDED, seconds=20, what="the whole list again")

    # Removing one file, confirmed.
    eq(click_text(s, FILES + " .vantor-files-controls", "Select"), True, "Select")
    click_in(s, FILES + " input[aria-label='Select meeting-notes.pdf']")
    eq(click_text(s, FILES + " .vantor-files-selection", "Remove"), True, "the selection's Remove")
    confirm = "[role=dialog][aria-label='Remove “meeting-notes.pdf” from Files?']"
    wait_for(lambda: present(s, confirm), what="the confirmation")
    eq(click_text(s, confirm, "Remove"), True, "the confirmation's Remove")
    wait_for(lambda: row_names(s) == SEEDED[:3], seconds=20, what="the removed file to leave the list")
    eq(count(s), "3 files", "the count after the removal")
    eq([call["args"]["ids"] for call in calls(s, "agent_files_remove")], [["file-notes"]], "what was removed")
    eq(click_text(s, FILES + " .vantor-files-selection", "Done"), True, "Done")

    # Opening the report shows its text.
    click_in(s, FILES + " .vantor-files-row[data-file-id=file-report] .vantor-files-open")
    wait_for(lambda: "Quarterly report" in (text_of(s, FILES + " .vantor-files-item .vantor-file-text") or ""),
             seconds=20, what="the report's text")
    s.shot("ui-workbench-file-open")

    # The screen tab: F11 fills the window, Escape leaves.
    click_in(s, PANE + " [role=tab][data-tool=screen]")
    wait_for(lambda: present(s, PANE + "[data-vantor-id=screen]"), what="the screen tab")
    full = lambda: s.wd.execute("return document.querySelector(arguments[0]).classList.contains('is-full');", PANE)  # noqa: E731
    press(s.wd, F11)
    wait_for(full, what="the pane in full screen")
    s.shot("ui-workbench-full")
    press(s.wd, ESCAPE)
    wait_for(lambda: not full(), what="the pane out of full screen")


RECT = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"


def pane_is(s, mode):
    return s.wd.execute("const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);",
                        PANE, "is-" + mode)


def main_window(c):
    found = []
    wait_for(lambda: found.extend(xdotool(c.env, "search", "--onlyvisible", "--name", "^Vantor Chat$",
                                          check=False).stdout.split()) or found, seconds=20, what="the main window")
    return found[0]


def xdrag(c, window, start, end, steps=12):
    """A real pointer drag in the window's own coordinates (the page fills the window)."""
    xdotool(c.env, "windowactivate", "--sync", window, check=False)
    xdotool(c.env, "mousemove", "--window", window, str(int(start[0])), str(int(start[1])))
    xdotool(c.env, "mousedown", "1")
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i / steps
        y = start[1] + (end[1] - start[1]) * i / steps
        xdotool(c.env, "mousemove", "--window", window, str(int(x)), str(int(y)))
    xdotool(c.env, "mouseup", "1")


def case_workspace_dock_and_resize(c):
    """The demo agent's pane opens floating; dragged by its band onto the window's right edge it
    docks; its inner edge widens it; reopened it keeps the width it stored; F11 then Escape
    returns it to the dock."""
    s = signed_in(c)
    chat_ready(s)
    open_files(s)
    wait_for(lambda: pane_is(s, "float"), seconds=20, what="the pane floating")
    window = main_window(c)
    agent = s.wd.execute("return document.querySelector(arguments[0]).parentElement.dataset.vantorId;", PANE)

    left, top, width, _ = s.wd.execute(RECT, PANE + " .vantor-workbench-title h2")
    inner = s.wd.execute("return window.innerWidth;")
    xdrag(c, window, (left + min(width, 40) / 2, top + 8), (inner - 6, top + 60))
    wait_for(lambda: pane_is(s, "dock"), seconds=20, what="the pane docked")
    eq(s.wd.execute("return document.querySelector(arguments[0]).dataset.side;", PANE), "right", "the dock side")
    before = s.wd.execute(RECT, PANE)[2]

    edge = s.wd.execute(RECT, PANE + " .vantor-pane-edge.is-inner")
    x, y = edge[0] + edge[2] / 2, edge[1] + edge[3] / 2
    xdrag(c, window, (x, y), (x - 120, y))
    wait_for(lambda: s.wd.execute(RECT, PANE)[2] >= before + 100, seconds=20, what="the dock widened")
    widened = s.wd.execute(RECT, PANE)[2]
    stored = lambda: json.loads(s.wd.execute("return localStorage.getItem(arguments[0]) || 'null';",  # noqa: E731
                                             "a2a.workspace:" + agent) or "null")
    wait_for(lambda: (stored() or {}).get("mode") == "dock", seconds=20, what="the stored dock")
    width_stored = stored()["dockWidth"]

    # Closed and opened again, it comes back docked at that width.
    click_in(s, PANE + " button[aria-label^='Close ']")
    wait_for(lambda: not present(s, PANE), seconds=20, what="the pane closed")
    open_files(s)
    wait_for(lambda: pane_is(s, "dock"), seconds=20, what="the pane docked again")
    eq(s.wd.execute("return document.querySelector(arguments[0]).style.width;", PANE), "%dpx" % width_stored,
       "the docked width kept")
    eq(abs(s.wd.execute(RECT, PANE)[2] - widened) < 2, True, "the same width on screen")

    click_in(s, PANE + " [role=tab][data-tool=screen]")
    wait_for(lambda: present(s, PANE + "[data-vantor-id=screen]"), what="the screen tab")
    press(s.wd, F11)
    wait_for(lambda: pane_is(s, "full"), what="the pane in full screen")
    press(s.wd, ESCAPE)
    wait_for(lambda: pane_is(s, "dock"), what="the pane docked after full screen")
    s.shot("ui-workspace-docked")


def case_workspace_jump_out(c):
    """The demo agent's pane on Files jumps out: the agent's own window opens on its Files tool
    and the pane closes in the main window."""
    s = signed_in(c)
    chat_ready(s)
    open_files(s)
    wd = s.wd
    home = wd.current_handle()
    jump = PANE + " button[aria-label$=' out into its own window']"
    wait_for(lambda: present(s, jump), seconds=20, what="the pane's jump-out button")
    click_in(s, jump)
    handle, label = wait_for(lambda: (desktop_handles(wd, home) or [None])[0], seconds=40,
                             what="the popped-out window's page")
    wait_for(lambda: not present(s, PANE), seconds=20, what="the pane closed")
    wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, "[data-vantor-view=desktop-tool-files]"), seconds=30,
                 what="the files tool in the popped-out window")
        s.shot("ui-workspace-jumped-out")
    finally:
        wd.switch_to(home)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in wd.handles() or None, seconds=20, what="the popped-out window closed")
    s.status()


CASES = [case_workbench_files, case_workspace_dock_and_resize, case_workspace_jump_out]
