"""Coordinator events in the main window: reach-outs, a gap in the stream, a turn of another
device, message notifications and the presence heartbeat."""

import time

from dev_e2e import calls, push_frame
from e2e import eq, wait_for
from dev_ui.common import AGENT_ROWS, agent_rows, open_demo_agent, present, streaming
from dev_ui.preferences import prefs_switch

DEMO_ROW = ".vantor-sidebar [aria-label=Team] .vantor-team-row"
MIRROR = "[data-vantor-view=chat] .vantor-chat-row.is-mirror"
REPLY_SWITCH = "When a reply or message arrives and you're elsewhere"


def notified(s):
    return [c["args"]["options"] for c in calls(s, "plugin:notification|notify")]


def case_coordinator_events(c):
    s = streaming(c)
    demo = s.service["demo_agent"]

    # With Now open, a reach-out from the demo agent counts on its row.
    s.wd.click(".vantor-sidebar-places .vantor-row-button")
    wait_for(lambda: present(s, "[data-vantor-view=now]"), what="the Now view")
    push_frame(s, {"type": "agent.message", "id": "e2e-reach-1", "from_agent": demo,
                   "body": "I finished the summary you asked for.", "ts": time.time()})
    wait_for(lambda: present(s, DEMO_ROW + " .vantor-unread"), seconds=10, what="the demo row's unread badge")
    s.shot("ui-events-reach-out")

    # A stream_seq that skips ahead means events were missed: the workspace is read again.
    push_frame(s, {"type": "job.event", "stream_seq": 40})
    time.sleep(1)
    before = len(calls(s, "list_my_agents"))
    push_frame(s, {"type": "job.event", "stream_seq": 42})
    wait_for(lambda: len(calls(s, "list_my_agents")) > before, seconds=10, what="a list_my_agents after the gap")

    # In the open demo chat, a turn of another device is drawn as it runs, then as one reply.
    open_demo_agent(s)
    turn = {"agent": demo, "origin_message_id": "e2e-elsewhere-1", "origin_device": "another-device",
            "task_id": "e2e-task-1"}
    push_frame(s, dict(turn, type="chat.turn.start", ts=time.time()))
    push_frame(s, dict(turn, type="chat.turn.delta", seq=1, delta="Looking at the figures"))
    push_frame(s, dict(turn, type="chat.turn.delta", seq=2, delta=" from March"))
    wait_for(lambda: "Looking at the figures from March" in (s.wd.execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", MIRROR) or ""),
        seconds=10, what="the mirrored turn")
    s.shot("ui-events-mirror")
    final = "March came in 4% above February."
    push_frame(s, dict(turn, type="chat.turn.final", text=final, state="completed", ts=time.time()))
    wait_for(lambda: not present(s, MIRROR) and any(final in r for r in agent_rows(s)), seconds=10,
             what="the mirrored reply")
    time.sleep(1)
    eq(sum(final in r for r in agent_rows(s)), 1, "agent rows with the final text")
    eq(present(s, AGENT_ROWS), True, "the reply drawn as an agent row")

    # The presence heartbeat names the open chat, about every 5 s.
    wait_for(lambda: calls(s, "me_presence"), seconds=10, what="a me_presence call")
    start = len(calls(s, "me_presence"))
    time.sleep(12)
    recent = [x["args"] for x in calls(s, "me_presence")[start:]]
    if not 2 <= len(recent) <= 5:
        raise AssertionError("me_presence calls in 12 s: %r" % recent)
    for args in recent:
        eq((args["view"], args["agent"]), ("chat", demo), "the heartbeat's view and agent")

    # With another window focused, a message raises a notification while the switch is on.
    s.wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window',"
                   " {label: 'desktop-e2e', url: 'index.html#desktop/x', width: 400, height: 300});")
    wait_for(lambda: s.wd.execute("return !document.hasFocus();"), seconds=10, what="main to lose the focus")
    push_frame(s, {"type": "agent.message", "id": "e2e-reach-2", "from_agent": demo, "body": "One more thing."})
    wait_for(lambda: any(n["title"] == "%s messaged you" % demo for n in notified(s)), seconds=10,
             what="the message notification")
    eq(notified(s)[-1]["body"], "One more thing.", "the notification's body")

    # Turned off in Preferences, the next message raises none.
    s.wd.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}));")
    wait_for(lambda: present(s, "[role=dialog][aria-label=Preferences]"), what="Preferences")
    # The dialog's switches draw after the dialog itself, and a click redraws on the next frame.
    wait_for(lambda: prefs_switch(s, REPLY_SWITCH) == "true", what="the reply switch, on")
    prefs_switch(s, REPLY_SWITCH, click=True)
    wait_for(lambda: prefs_switch(s, REPLY_SWITCH) == "false", what="the reply switch off after the click")
    count = len(notified(s))
    push_frame(s, {"type": "agent.message", "id": "e2e-reach-3", "from_agent": demo, "body": "And another."})
    time.sleep(3)
    eq(len(notified(s)), count, "notifications with the switch off")
    s.shot("ui-events")


CASES = [case_coordinator_events]
