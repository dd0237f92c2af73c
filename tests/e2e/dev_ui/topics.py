"""Topics, chat search, the inbox's reach-outs and typing reports in the demo chat."""

import time

from dev_e2e import calls, command_log, script, seed_history
from e2e import eq, wait_for
from dev_ui.common import (COMPOSER, CONTROL, ENTER, click_text, framed, open_demo_agent, present, press,
                           set_draft, signed_in_by_browser, text_of, type_into)


CHAT = "[data-vantor-view=chat]"
ROW_KEYS = ("return Array.from(document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-item'),"
            " (e) => e.dataset.key);")
SEARCH = CHAT + " .vantor-chat-search"
ESCAPE = "\ue00c"
REACH_OUT = "Checked the backups overnight: all three finished."


def seeded(s):
    return [k for k in s.wd.execute(ROW_KEYS) if k.startswith("seed-")]


def case_topics_search_inbox(c):
    def before(service):
        eq(seed_history(service, 60), 60, "the seeded history")
        # Read at start and again whenever the cell wakes.
        script(service, "cell", "/me/inbox", method="GET", count=50,
               body=[{"id": "ro-1", "source_agent": service["demo_agent"], "body": REACH_OUT,
                      "created_at": time.time() - 30, "read_at": None}])

    s = signed_in_by_browser(c, service_args=("--control",), before_client=before)
    framed(s)
    command_log(s)
    agent_id = open_demo_agent(s)
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=20, what="the composer")

    # The reach-out joins the restored history; opening the chat marked the agent's inbox read.
    wait_for(lambda: "reachout-ro-1" in s.wd.execute(ROW_KEYS), seconds=20, what="the reach-out row")
    eq(REACH_OUT in (text_of(s, CHAT + " .vantor-chat-item[data-key='reachout-ro-1']") or ""), True,
       "the reach-out's text")
    eq({"agent": agent_id} in [c["args"] for c in calls(s, "mark_inbox_read")], True,
       "mark_inbox_read for the demo agent")

    # Ctrl+F, a word of an older message: the hit opens its page and is highlighted.
    eq("seed-16" in s.wd.execute(ROW_KEYS), False, "the older row before the search")
    press(s.wd, CONTROL, "f")
    wait_for(lambda: present(s, SEARCH + " input"), seconds=10, what="the search bar")
    type_into(s.wd, SEARCH + " input", "17")
    wait_for(lambda: "Seeded message 17" in (text_of(s, SEARCH + " [role=listbox]") or ""), seconds=20,
             what="the hit under Messages found")
    eq(text_of(s, SEARCH + " .vantor-chat-search-label"), "Messages found", "the list's label")
    type_into(s.wd, SEARCH + " input", ENTER)
    wait_for(lambda: present(s, CHAT + " .vantor-chat-item.is-hit[data-key='seed-16']"), seconds=20,
             what="the hit's row, highlighted")
    s.shot("ui-chat-search")
    press(s.wd, ESCAPE)
    wait_for(lambda: not present(s, SEARCH), seconds=10, what="the search bar closed")

    # A new topic empties the chat; Undo brings the rows back. (The open-at-login offer comes a
    # few seconds after start and would take the toast line from the Undo.)
    deadline = time.time() + 10
    while not calls(s, "background_settings") and time.time() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    wait_for(lambda: seeded(s), seconds=10, what="seeded rows")
    eq(click_text(s, CHAT + " .vantor-chat-header", "⋯"), True, "the conversation menu")
    eq(click_text(s, CHAT + " .vantor-chat-menu-list", "Start a new topic"), True, "Start a new topic")
    wait_for(lambda: not s.wd.execute(ROW_KEYS), seconds=20, what="the emptied chat")
    wait_for(lambda: present(s, CHAT + " .vantor-chat-history") and
             "New topic · Show earlier messages" in (text_of(s, CHAT + " .vantor-chat-history") or ""),
             seconds=10, what="the way back to the earlier messages")
    if not click_text(s, ".vantor-toast-line", "Undo"):
        raise AssertionError("no Undo on the toast line: %r" % text_of(s, ".vantor-toast-line"))
    wait_for(lambda: seeded(s), seconds=20, what="the rows after Undo")
    reasons = [c["args"]["reason"] for c in calls(s, "set_context")]
    if "new_chat" not in reasons or "restore" not in reasons[reasons.index("new_chat"):]:
        raise AssertionError("set_context reasons %r" % reasons)

    # Typing tells the agent; clearing the composer says it stopped.
    type_into(s.wd, COMPOSER, "hello")
    wait_for(lambda: any(c["args"].get("agent") == s.service["demo_agent"] and c["args"].get("typing") is True
                         for c in calls(s, "me_typing")), seconds=10, what="me_typing true")
    set_draft(s, "")
    wait_for(lambda: any(c["args"].get("typing") is False for c in calls(s, "me_typing")), seconds=10,
             what="me_typing false")
    s.shot("ui-chat-topics")


CASES = [case_topics_search_inbox]
