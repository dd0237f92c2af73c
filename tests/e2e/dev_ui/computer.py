"""A computer whose host only lets it be watched, in main's pane and in its own popped-out window,
and a reply reported as not working."""

import json
import re
import time

from dev_e2e import clear_scripts, requests, script, signed_in
from e2e import eq, wait_for
from dev_ui.common import (AGENT_ROWS, COMPOSER, ENTER, agent_rows, click_text, framed,
    open_demo_agent, page_handles, present, reload_page, set_draft, type_into)


# A computer of the person's, listed beside the demo agent, whose host only lets its screen be watched.
COMPUTER = "studio-desk"


COMPUTER_NAME = "Studio Desk"
VIEW_ONLY_REASON = "Managed by <b>IT</b>: watch only"
COMPUTERS = ".vantor-sidebar [aria-label='Your computers']"
WORKBENCH_SCREEN_TAB = "[data-vantor-view=workbench] [role=tab][data-tool=screen]"
USER_TEXT = "Did that work?"
PANE_JUMP = "[data-vantor-view=workbench] button[aria-label$=' out into its own window']"
TOGGLE = "[data-vantor-view=drive-toggle]"
WATCH_ONLY = "[data-vantor-view=watch-only]"
# Every button of the window that reads "Take over", enabled or not.
TAKE_OVERS = ("return Array.from(document.querySelectorAll('button'))"
              ".filter((b) => b.textContent.trim() === 'Take over')"
              ".map((b) => ({disabled: b.disabled, title: b.getAttribute('title')}));")


# Scripted answers that hold for the whole case.
ALWAYS = 10000


def script_computer(service):
    """The cell lists the demo agent and the computer, and serves the computer a card of its own."""
    demo = {"name": service["demo_agent"], "display_name": service["demo_agent_name"], "online": True,
            "version": "1.0.0", "lifecycle": {"version": 1, "phase": "ready", "readiness": {
                "online": True, "auth_ready": True, "transport_ready": True, "turn_admitted": True,
                "connection_state": "connected"}}}
    computer = {"name": COMPUTER, "display_name": COMPUTER_NAME, "online": True, "version": "1.0.0",
                "purpose": "computer"}
    script(service, "cell", "/me/agents", body={"agents": [demo, computer]}, method="GET", count=ALWAYS)
    card = {"name": COMPUTER_NAME, "description": "A computer of the person's", "version": "1.0.0",
            "protocolVersion": "0.3.0", "url": "%s/a/%s/" % (service["cell"], COMPUTER),
            "capabilities": {"streaming": True}, "skills": []}
    script(service, "cell", "/a/%s/.well-known" % COMPUTER, body=card, method="GET", count=ALWAYS)


def computer_button(s):
    return s.wd.execute("const b = document.querySelector(arguments[0] + ' .vantor-row-action');"
                        " return b && {text: b.textContent, label: b.getAttribute('aria-label'),"
                        " title: b.getAttribute('title')};", COMPUTERS)


def case_view_only_and_report(c):
    def before_client(service):
        script_computer(service)
        host = {"host_id": "host-studio", "label": "Studio", "platform": "linux", "online": True,
                "computer_agents": [COMPUTER.upper()], "view_only_reason": VIEW_ONLY_REASON}
        script(service, "coordinator", "/me/hosts", body={"hosts": [host]}, method="GET", count=ALWAYS)

    s = signed_in(c, service_args=("--control",), before_client=before_client)
    framed(s)
    wait_for(lambda: (computer_button(s) or {}).get("text") == "Watch screen", seconds=20,
             what="the computer's Watch screen")
    eq(computer_button(s), {"text": "Watch screen", "label": "Watch %s’s screen" % COMPUTER_NAME,
                            "title": VIEW_ONLY_REASON}, "the computer's screen button")
    eq(present(s, COMPUTERS + " b"), False, "markup of the reason in the row")
    s.wd.click(COMPUTERS + " .vantor-row-action")
    wait_for(lambda: present(s, WORKBENCH_SCREEN_TAB), seconds=30, what="the computer's screen pane")
    eq(s.wd.execute("const t = document.querySelector(arguments[0]);"
                    " return [t.textContent, t.getAttribute('title')];", WORKBENCH_SCREEN_TAB),
       ["Screen · watch only", VIEW_ONLY_REASON], "the pane's screen tab")
    s.shot("ui-view-only")

    # Jumped out, the computer's own window opens watch-only too, with the host's reason.
    home = s.wd.current_handle()
    s.wd.execute("document.querySelector(arguments[0]).click();", PANE_JUMP)
    handle, label = wait_for(lambda: (page_handles(s.wd, home, "desktop-") or [None])[0], seconds=40,
                             what="the computer's popped-out window")
    s.wd.switch_to(handle)
    try:
        wait_for(lambda: present(s, TOGGLE), seconds=60, what="the popped-out window's watch-or-take-over pair")
        eq(s.wd.execute("return document.querySelector(arguments[0]).getAttribute('title');", WATCH_ONLY),
           VIEW_ONLY_REASON, "the reason on the window's watch-only mark")
        eq(s.wd.execute(TAKE_OVERS), [{"disabled": True, "title": "This view can watch but not control"}],
           "the Take over buttons of a watch-only window")
        s.shot("ui-view-only-popped-out")
    finally:
        s.wd.switch_to(home)
    s.wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)
    wait_for(lambda: handle not in s.wd.handles() or None, seconds=20, what="the popped-out window closed")

    # A reply the person reports: the service gets the facts of the reply, never its words.
    agent_id = open_demo_agent(s)
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=20, what="the composer")
    reply = s.service["demo_reply"]
    set_draft(s, USER_TEXT)
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: any(reply in t for t in agent_rows(s)), seconds=30, what="the demo agent's reply")
    # The reply's own button: the demo agent's history holds an earlier message of its own.
    report = ("for (const r of document.querySelectorAll(arguments[0])) if (r.textContent.includes(arguments[1]))"
              " return r.querySelector(\"button[aria-label='Report a problem with this reply']\"); return null;")
    wait_for(lambda: s.wd.execute(report, AGENT_ROWS, reply), seconds=10, what="the reply's Report a problem")
    s.wd.execute("(function () {" + report + "}).apply(null, arguments).click();", AGENT_ROWS, reply)
    wait_for(lambda: present(s, ".vantor-dialog[role=dialog]"), seconds=10, what="the report dialog")
    eq(click_text(s, ".vantor-dialog", "Send report"), True, "Send report")
    wait_for(lambda: s.wd.execute("return Array.from(document.querySelectorAll('.vantor-toast-text'),"
                                  " (e) => e.textContent);").count("Thanks — reported.") == 1,
             seconds=20, what="the thanks")
    wait_for(lambda: "Reported — thank you" in " ".join(agent_rows(s)), seconds=10, what="the reply marked reported")
    eq(s.wd.execute(report, AGENT_ROWS, reply), None, "Report a problem on the reported reply")

    sent = requests(s, "cell", "POST", "/me/issues")
    eq(len(sent), 1, "issue reports at the cell")
    body = json.loads(sent[0]["body"])
    # The context the message went out in, as the demo agent got it.
    messages = [json.loads(r["body"] or "{}").get("params", {}).get("message", {})
                for r in requests(s, "agent", "POST")]
    contexts = [m.get("contextId") for m in messages if USER_TEXT in json.dumps(m.get("parts"))]
    eq(len(contexts), 1, "messages with the person's text at the demo agent")
    context = contexts[0]
    device = s.wd.execute("return localStorage.getItem('a2a_device_id');")
    state = body.get("turn_state")
    client = body.get("client") or {}
    eq({k: body.get(k) for k in ("source", "agent", "agent_url", "context_id", "task_id", "is_error")},
       {"source": "user_report", "agent": s.service["demo_agent"], "agent_url": agent_id, "context_id": context,
        "task_id": None, "is_error": False}, "the report's members")
    if not isinstance(state, str) or not state:
        raise AssertionError("the report's turn_state: %r" % state)
    eq({k: client.get(k) for k in ("turn_state", "is_error", "platform", "surface", "device_id")},
       {"turn_state": state, "is_error": False, "platform": "linux", "surface": "native", "device_id": device},
       "the report's client")
    if not device or not re.fullmatch(r"[^+\s]+\+g[0-9a-f]{7,40}", client.get("client_version") or ""):
        raise AssertionError("the report's client_version %r and device %r" % (client.get("client_version"), device))
    text = json.dumps(body, ensure_ascii=False)
    for words in (reply, USER_TEXT):
        if words in text:
            raise AssertionError("the report carries %r: %s" % (words, text[:400]))
    s.shot("ui-reported")

    # Without a view-only host (the service's own listing), the row and the tab stay as they were.
    clear_scripts(s)
    script_computer(s.service)
    reads = len(requests(s, "coordinator", "GET", "/me/hosts"))
    reload_page(s)
    framed(s)
    wait_for(lambda: len(requests(s, "coordinator", "GET", "/me/hosts")) > reads, seconds=20,
             what="the hosts read after the reload")
    wait_for(lambda: computer_button(s), seconds=10, what="the computer's row")
    time.sleep(1)  # the answer's way from the core into the row
    eq(computer_button(s), {"text": "Open screen", "label": "Open %s’s screen" % COMPUTER_NAME, "title": None},
       "the screen button without a view-only host")


CASES = [case_view_only_and_report]
