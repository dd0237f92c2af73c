"""Preferences with the open-at-login prompt."""

import json
import os
import time

from app_e2e import IDENTIFIER
from dev_e2e import calls, command_log, signed_in
from e2e import eq, wait_for
from dev_ui.common import CONTROL, click_text, framed, past_drag_tip, present, press, reload_page, toast


LOGIN_PROMPT = "Open Vantor Chat when you log in? Jump and notifications then work with the window closed."
LOGIN_ON = "Vantor Chat will open when you log in. Change it any time in Preferences."
PREFERENCES = "[role=dialog][aria-label=Preferences]"
KEEP_RUNNING = "Keep running when the window is closed"
SHOW_HIDE = "Show or hide Vantor Chat with Alt+Shift+G"
OPEN_AT_LOGIN = "Open Vantor Chat when you log in"


# The Preferences switch named `arguments[0]`: its aria-checked, or null when there is none; clicked
# first when `arguments[1]`.
PREFS_SWITCH = """
  for (const s of document.querySelectorAll('[role=dialog] [role=switch]')) {
    const label = document.getElementById(s.getAttribute('aria-labelledby'));
    if (!label || label.textContent !== arguments[0]) continue;
    if (arguments[1]) s.click();
    return s.getAttribute('aria-checked');
  }
  return null;
"""


# The note under a Preferences section, by the section's heading.
PREFS_NOTE = """
  for (const h of document.querySelectorAll('[role=dialog] .vantor-prefs-heading'))
    if (h.textContent === arguments[0]) {
      const note = h.closest('section').querySelector('.vantor-prefs-note');
      return note ? note.textContent : null;
    }
  return null;
"""


def prefs_switch(s, label, click=False):
    return s.wd.execute(PREFS_SWITCH, label, click)


def background_file(c):
    try:
        with open(os.path.join(c.config_dir(), "background.json")) as f:
            return json.loads(f.read())
    except (FileNotFoundError, ValueError):
        return {}


def case_preferences(c):
    grabber = c.hold_show_hide_combination()
    c.start_tray_host()
    s = signed_in(c)
    framed(s)
    entry = os.path.join(c.dir, "config", "autostart", IDENTIFIER + ".desktop")

    # A while after the signed-in start, once: the offer to open at login.
    past_drag_tip(s, lambda: toast(s) == LOGIN_PROMPT)
    wait_for(lambda: toast(s) == LOGIN_PROMPT, seconds=30, what="the open-at-login prompt (got %r)" % toast(s))
    eq(background_file(c).get("loginAsked"), True, "loginAsked once the prompt showed")
    s.shot("ui-login-prompt")
    eq(click_text(s, ".vantor-toast-line", "Turn on"), True, "the prompt's Turn on")
    wait_for(lambda: os.path.exists(entry), seconds=10, what="the autostart entry")
    wait_for(lambda: toast(s) == LOGIN_ON, seconds=10, what="the confirmation (got %r)" % toast(s))

    # A new page checks again, and finds it was asked.
    reload_page(s)
    command_log(s)
    framed(s)
    wait_for(lambda: calls(s, "background_settings"), seconds=30, what="the prompt's check after the reload")
    time.sleep(1)
    if toast(s) == LOGIN_PROMPT:
        raise AssertionError("the prompt came again after the reload")
    eq([x["args"] for x in calls(s, "set_background_setting")], [], "changes made by the page after the reload")

    press(s.wd, CONTROL, ",")
    wait_for(lambda: present(s, PREFERENCES), what="Ctrl+, to open Preferences")
    wait_for(lambda: prefs_switch(s, OPEN_AT_LOGIN) == "true", what="the open-at-login switch on")
    eq(prefs_switch(s, KEEP_RUNNING), "true", "keep running at first")
    s.shot("ui-preferences")

    eq(prefs_switch(s, KEEP_RUNNING, click=True), "true", "keep running before the answer")
    wait_for(lambda: background_file(c).get("keepRunning") is False, what="keepRunning false in background.json")
    wait_for(lambda: prefs_switch(s, KEEP_RUNNING) == "false", what="the switch to show the answer")

    # Another program holds the show/hide combination: the core says so and keeps the preference.
    prefs_switch(s, SHOW_HIDE, click=True)
    note = "When the window is closed"
    wait_for(lambda: s.wd.execute(PREFS_NOTE, note) == "That shortcut is already used by another app.",
             what="the shortcut's error (got %r)" % s.wd.execute(PREFS_NOTE, note))
    core = s.invoke("background_settings")["ok"]["shortcut"]
    eq(core, True, "the core keeps the preference")
    wait_for(lambda: prefs_switch(s, SHOW_HIDE) == "true", what="the switch to show the core's value")
    s.shot("ui-preferences-shortcut-in-use")
    grabber.stdin.close()
    grabber.wait(timeout=10)

    # The tray's Open at login, with the dialog open.
    c.tray_click("Open at login")
    wait_for(lambda: not os.path.exists(entry), what="the autostart entry to go")
    wait_for(lambda: prefs_switch(s, OPEN_AT_LOGIN) == "false", what="the tray's change in the dialog")

    radio = "[role=dialog] [role=radiogroup][aria-label='Shortcut for this computer’s Agent'] [role=radio]"
    wait_for(lambda: present(s, radio), what="the agent hotkey row")
    checked = ("return Array.from(document.querySelectorAll(arguments[0]))"
               ".filter((e) => e.getAttribute('aria-checked') === 'true').map((e) => e.textContent);")
    eq(s.wd.execute(checked, radio), ["Alt+Shift+Space"], "the first start's hotkey")
    eq(click_text(s, "[role=dialog] [role=radiogroup]", "Ctrl+Shift+Space"), True, "the hotkey choice")
    wait_for(lambda: calls(s, "set_agent_hotkey"), what="set_agent_hotkey in the command log")
    time.sleep(1)
    eq(s.wd.execute(checked, radio), ["Ctrl+Shift+Space"], "the choice shown")
    eq([x["args"] for x in calls(s, "set_agent_hotkey")], [{"choice": "Control+Shift+Space"}], "what was sent")
    s.shot("ui-preferences-hotkey")


CASES = [case_preferences]
