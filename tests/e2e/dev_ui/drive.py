"""An agent showing the person around the window: the bar, a point at the sidebar's Agenda, a look
at the controls, pausing with a real click, Escape, and an offer over the agent's chat."""

import time

from dev_e2e import calls, push_frame
from e2e import eq, wait_for
from dev_ui.common import open_demo_agent, present, press, streaming, text_of

ESCAPE = "\ue00c"
BAR = "[data-vantor-view=ui-drive] .vantor-drive-bar"
RING = "[data-vantor-view=ui-drive] .vantor-drive-ring"
OFFER = "[data-vantor-view=chat] .vantor-drive-offer"

BOX = ("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
       " return [r.left, r.top, r.right, r.bottom];")


def answer_of(s, step):
    got = [c["args"] for c in calls(s, "ui_drive_answer") if c["args"]["step"] == step]
    return got[-1]["answer"] if got else None


def case_ui_drive(c):
    s = streaming(c)
    device = s.wd.execute("return localStorage.getItem('a2a_device_id');")
    demo = s.service["demo_agent"]

    def drive(**frame):
        push_frame(s, dict({"type": "ui.drive", "device_id": device, "session": "e2e-drive-1", "agent": demo},
                           **frame))

    drive(intent="start", step="1")
    wait_for(lambda: (text_of(s, BAR) or "").startswith("%s is showing you" % demo), seconds=10,
             what="the drive's bar")
    wait_for(lambda: answer_of(s, "1") is not None, seconds=10, what="the start's answer")
    eq(sorted(answer_of(s, "1")), ["focused", "screen"], "the start's answer")

    # A point at the sidebar's Agenda entry rings it.
    drive(intent="point", step="2", control="app.agenda")
    wait_for(lambda: present(s, RING), seconds=10, what="the ring")
    wait_for(lambda: answer_of(s, "2") is not None, seconds=10, what="the point's answer")
    eq(answer_of(s, "2")["found"], True, "the point found the Agenda entry")
    eq("screen" in answer_of(s, "2"), True, "the point's answer names the screen")
    ring = s.wd.execute(BOX, RING)
    entry = s.wd.execute(BOX, ".vantor-sidebar [data-ui='app.agenda']")
    if not (ring[0] <= entry[0] and ring[1] <= entry[1] and ring[2] >= entry[2] and ring[3] >= entry[3]):
        raise AssertionError("the ring %r does not surround the Agenda entry %r" % (ring, entry))
    time.sleep(0.7)  # the pointer's move
    s.shot("ui-drive-point")

    drive(intent="look", step="3")
    wait_for(lambda: answer_of(s, "3") is not None, seconds=10, what="the look's answer")
    ids = [control["id"] for control in answer_of(s, "3")["controls"]]
    eq("app.agenda" in ids, True, "the look lists the Agenda entry (%r)" % ids)

    # The person's own click pauses the tour; Escape stops it.
    s.wd.click(".vantor-sidebar .vantor-wordmark")
    wait_for(lambda: (text_of(s, BAR) or "").startswith("Paused while you use the app"), seconds=10,
             what="the paused bar")
    eq(present(s, RING), False, "the ring while paused")
    s.shot("ui-drive-paused")
    press(s.wd, ESCAPE)
    wait_for(lambda: not present(s, BAR), seconds=10, what="the bar to close")
    eq([x["args"]["session"] for x in calls(s, "ui_drive_stop")], ["e2e-drive-1"], "the stops sent")

    # An offer from the demo agent shows in its chat; "Not now" answers it.
    open_demo_agent(s)
    push_frame(s, {"type": "ui.offer", "offer": {"id": "e2e-offer-1", "agent": demo, "screen": "app.agenda",
                                                 "path": "/agenda", "reach": ["Agenda"], "label": "Add a reminder",
                                                 "note": "Your week at a glance."}})
    wait_for(lambda: "suggests showing you" in (text_of(s, OFFER) or ""), seconds=10, what="the offer bar")
    s.shot("ui-drive-offer")
    # Clicked in the page: the first-run drag tip and the open-at-login offer may float over the bar.
    s.wd.execute("document.querySelector(arguments[0]).click();", OFFER + " .vantor-button-secondary")
    wait_for(lambda: calls(s, "ui_drive_offer_answer"), seconds=10, what="the offer's answer")
    eq(calls(s, "ui_drive_offer_answer")[-1]["args"], {"offerId": "e2e-offer-1", "how": "dismiss"},
       "the offer's answer")
    wait_for(lambda: not present(s, OFFER), seconds=10, what="the offer bar to go")


CASES = [case_ui_drive]
