"""Room events in the main window: the sidebar's Rooms follow the stream's room events at once,
and a deleted Room that was open closes with a notice."""

import time

from dev_e2e import calls, push_frame
from e2e import eq, wait_for
from dev_ui.common import past_drag_tip, present, streaming, toast
from dev_ui.preferences import background_file

ROOM_NAMES = ("return Array.from(document.querySelectorAll('.vantor-sidebar [aria-label=Rooms] .vantor-team-row"
              " .vantor-row-name'), (e) => e.textContent);")
ROOM_BUTTON = ".vantor-sidebar [aria-label=Rooms] .vantor-team-row .vantor-row-button[title='%s']"
GONE = "This Room was deleted, or you’re no longer in it."


def invoke(s, command, args):
    return s.wd.run_async("return await __VANTOR__.invoke(arguments[0], arguments[1]);", command, args)


def room_names(s):
    return s.wd.execute(ROOM_NAMES)


def case_room_events(c):
    s = streaming(c)
    demo = s.service["demo_agent"]

    # A Room made behind the page's back shows up as soon as its event arrives: the patch is
    # followed by a re-read of the list, long before the 30 s poll.
    made = invoke(s, "create_room", {"title": "Launch plans", "agents": [demo]})
    room = (made.get("room") or made)["id"]
    time.sleep(1)
    eq("Launch plans" in room_names(s), False, "the new Room before its event")
    reads = len(calls(s, "list_rooms"))
    push_frame(s, {"type": "room.updated", "room_id": room, "title": "Launch plans"})
    wait_for(lambda: "Launch plans" in room_names(s), seconds=5, what="the new Room in the sidebar")
    eq(len(calls(s, "list_rooms")) > reads, True, "a list_rooms after the event")

    invoke(s, "rename_room", {"roomId": room, "title": "Launch plans, week 2"})
    push_frame(s, {"type": "room.updated", "room_id": room, "title": "Launch plans, week 2"})
    wait_for(lambda: "Launch plans, week 2" in room_names(s), seconds=5, what="the renamed row")
    eq("Launch plans" in room_names(s), False, "the old title after the rename")

    # Open, the Room's live turns are read; deleted, it closes and says why. (The open-at-login
    # offer comes once, a few seconds after start: it must not take the notice's place.)
    past_drag_tip(s, lambda: background_file(c).get("loginAsked"))
    wait_for(lambda: background_file(c).get("loginAsked"), seconds=30, what="the open-at-login prompt")
    # The sidebar's Needs-you group leaves the Rooms below the fold: scrolled to, as a person would.
    s.wd.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});",
                 ROOM_BUTTON % "Launch plans, week 2")
    s.wd.click(ROOM_BUTTON % "Launch plans, week 2")
    wait_for(lambda: present(s, "[data-vantor-view=room][data-vantor-id='%s']" % room), seconds=10,
             what="the open Room")
    # Both the live state and the Room view read it.
    wait_for(lambda: {str(x["args"]) for x in calls(s, "get_room")} == {str({"roomId": room})}, seconds=10,
             what="the open Room's get_room")
    invoke(s, "hard_delete_room", {"roomId": room})
    push_frame(s, {"type": "room.deleted", "room_id": room})
    wait_for(lambda: toast(s) == GONE, seconds=5, what="the deleted Room's notice")
    eq(present(s, "[data-vantor-view=room]"), False, "the Room's pane after the deletion")
    eq("Launch plans, week 2" in room_names(s), False, "the deleted Room's row")
    time.sleep(0.5)  # the sidebar's rows repaint
    s.shot("ui-room-events")


CASES = [case_room_events]
