"""An agent's panel window: it registers with main, shows the conversation and sends through main."""

import re

from dev_e2e import calls, signed_in
from e2e import eq, wait_for
from dev_ui.common import AGENT_ROWS, ENTER, chat_ready, type_into

PANEL = "[data-vantor-view=panel]"
PANEL_COMPOSER = PANEL + " .vantor-agent-panel-composer input"
PANEL_AGENT_ROWS = PANEL + " .vantor-agent-panel-row[data-role=agent]"

# Keeps every distinct text of the panel's running turn, as it streams.
WATCH_LIVE = """
  window.__panelLive = [];
  const look = () => {
    const live = document.querySelector('[data-vantor-view=panel] [data-role=live]');
    const text = live ? live.textContent.trim() : '';
    if (text && text !== window.__panelLive[window.__panelLive.length - 1]) window.__panelLive.push(text);
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
  return true;
"""

COUNT_ROWS = ("return Array.from(document.querySelectorAll(arguments[0]))"
              ".filter((e) => e.textContent.includes(arguments[1])).length;")


def label_part(agent_id):
    return re.sub(r"[^A-Za-z0-9_-]", "_", agent_id)


def open_panel_window(s, label, url):
    """Has the shell open the panel as a this-computer panel would be; answers its handle once its
    page is up. The driver stays on the window it was on."""
    wd = s.wd
    home = wd.current_handle()
    before = set(wd.handles())
    wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: args[0], url: args[1],"
                 " title: 'Chat', width: 360, height: 560, decorations: false, visible: true, focus: true});",
                 label, url)

    def found():
        for h in wd.handles():
            if h in before:
                continue
            wd.switch_to(h)
            try:
                if wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__"
                              " && __VANTOR__.label === arguments[0];", label):
                    return h
            finally:
                wd.switch_to(home)
        return None

    return wait_for(found, seconds=30, what="the panel window " + label)


def case_panel_local_chat(c):

    s = signed_in(c)
    chat_ready(s)
    agent_id = s.wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;")
    name = s.service["demo_agent_name"]
    reply = s.service["demo_reply"]
    label = "panel-local-" + label_part(agent_id)
    url = s.wd.execute("return 'index.html?name=' + encodeURIComponent(arguments[1]) + '#panel/'"
                       " + encodeURIComponent(arguments[0]);", agent_id, name)
    main = s.wd.current_handle()
    panel = open_panel_window(s, label, url)
    try:
        s.wd.switch_to(panel)
        # Main answers the hello with the conversation: its name, and no more "Connecting".
        wait_for(lambda: s.wd.execute(
            "const p = document.querySelector(arguments[0]);"
            " return !!p && !p.textContent.includes('Connecting to the conversation')"
            " && p.querySelector('.vantor-agent-panel-who').textContent.includes(arguments[1]);", PANEL, name),
            seconds=30, what="the conversation in the panel")
        s.wd.execute(WATCH_LIVE)
        wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]); return !!e && !e.disabled;",
                                      PANEL_COMPOSER), seconds=20, what="the panel's composer")
        type_into(s.wd, PANEL_COMPOSER, "Hello from the panel")
        type_into(s.wd, PANEL_COMPOSER, ENTER)
        wait_for(lambda: s.wd.execute(COUNT_ROWS, PANEL_AGENT_ROWS, reply) >= 1, seconds=40,
                 what="the demo reply in the panel")
        eq(s.wd.execute("return document.querySelector(arguments[0]).value;", PANEL_COMPOSER), "",
           "the panel's composer after sending")
        live = s.wd.execute("return window.__panelLive;")
        if not live:
            raise AssertionError("the reply did not stream in the panel")
        eq(s.wd.execute(COUNT_ROWS, PANEL_AGENT_ROWS, reply), 1, "reply rows in the panel")
        eq(s.wd.execute(COUNT_ROWS, PANEL + " .vantor-agent-panel-row[data-role=user]", "Hello from the panel"), 1,
           "the message in the panel")
        s.shot("ui-panel-local-chat")
    finally:
        s.wd.switch_to(main)
    wait_for(lambda: s.wd.execute(COUNT_ROWS, AGENT_ROWS, reply) >= 1, seconds=30, what="the reply in main's chat")
    eq(s.wd.execute(COUNT_ROWS, AGENT_ROWS, reply), 1, "reply rows in main's chat")
    sends = [x for x in calls(s) if x["cmd"] in ("send_message_stream", "send_message")]
    eq([x["args"].get("text") for x in sends], ["Hello from the panel"], "what main sent for the panel")
    s.shot("ui-panel-local-main")


CASES = [case_panel_local_chat]
