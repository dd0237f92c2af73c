"""The agent's Terminal tab over the fake coordinator's console socket, with developer tools on."""

from dev_e2e import console_control, console_record, signed_in
from e2e import eq, wait_for
from dev_ui.common import CONTROL, chat_ready, click_text, present, press, text_of, type_into
from dev_ui.preferences import PREFERENCES, prefs_switch
from dev_ui.workbench import open_files

ESCAPE = "\ue00c"
PANE = "[data-vantor-view=workbench]"
TERMINAL = PANE + " [data-vantor-view=workbench-terminal]"
STATUS = TERMINAL + " .vantor-terminal-status"
SCREEN_TEXT = ("const rows = document.querySelector(arguments[0] + ' .xterm-rows');"
               " return rows ? rows.textContent : '';")
WAKING = "disconnected (the Agent is still waking up; reopen the terminal in a moment)"


def status(s):
    return text_of(s, STATUS)


def case_terminal(c):
    """With developer tools on, the demo agent's Terminal reads "connected" and echoes what is
    typed; 100,000 characters pasted from the clipboard reach the socket as two input frames of
    65,536 and 34,464 bytes; a close with 4503 says the Agent is still waking up."""
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost"))
    chat_ready(s)

    press(s.wd, CONTROL, ",")
    wait_for(lambda: present(s, PREFERENCES), what="Preferences")
    eq(prefs_switch(s, "Show developer tools"), "false", "developer tools at first")
    prefs_switch(s, "Show developer tools", click=True)
    wait_for(lambda: prefs_switch(s, "Show developer tools") == "true", what="developer tools on")
    press(s.wd, ESCAPE)
    wait_for(lambda: not present(s, PREFERENCES), what="Preferences to close")

    open_files(s)
    wait_for(lambda: present(s, PANE + " [role=tab][data-tool=terminal]"), seconds=20, what="the Terminal tab")
    s.wd.execute("document.querySelector(arguments[0]).click();", PANE + " [role=tab][data-tool=terminal]")
    wait_for(lambda: status(s) == "connected", seconds=30, what="the terminal connected (got %r)" % status(s))

    type_into(s.wd, TERMINAL + " .xterm-helper-textarea", "echo hi")
    wait_for(lambda: "echo hi" in s.wd.execute(SCREEN_TEXT, TERMINAL), seconds=20, what="the fake's echo")
    typed = len(console_record(s)["inputs"])

    got = s.invoke("plugin:clipboard-manager|write_text", {"text": "a" * 100000})
    eq("error" in got, False, "the clipboard write (%r)" % got.get("error"))
    eq(click_text(s, TERMINAL + " .vantor-terminal-actions", "Paste"), True, "the Paste button")
    wait_for(lambda: len(console_record(s)["inputs"]) >= typed + 2, seconds=20, what="the pasted input frames")
    eq(console_record(s)["inputs"][typed:], [65536, 34464], "the pasted frames' data in bytes")
    s.shot("ui-terminal")

    eq(console_control(s, close=4503)["closed"], 1, "sessions closed")
    wait_for(lambda: status(s) == WAKING, seconds=20, what="the close's status (got %r)" % status(s))
    wait_for(lambda: WAKING in s.wd.execute(SCREEN_TEXT, TERMINAL), seconds=10, what="the close's red line")
    s.shot("ui-terminal-closed")


CASES = [case_terminal]
