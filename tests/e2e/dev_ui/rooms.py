"""Rooms in the main window: a new Room with the demo agent opens at once, its name changes
through the header's pencil, archiving it from the menu closes it, and the archived list shows it.
In an open Room a post shows at once, the agent's reply comes with the next re-read, the activity
view says why it was posted, and a live draft stops through the service."""

from dev_e2e import calls, push_frame, requests, room_message
from e2e import eq, wait_for
from dev_ui.common import ENTER, click_text, present, streaming, text_of, type_into

ROOMS = ".vantor-sidebar [aria-label=Rooms]"
ROW_NAMES = ("return Array.from(document.querySelectorAll(arguments[0] + ' .vantor-team-row .vantor-row-name'),"
             " (e) => e.textContent.trim());")
ROOM_VIEW = "[data-vantor-view=room]"


def row_names(s):
    return s.wd.execute(ROW_NAMES, ROOMS)


def case_rooms_view(c):
    s = streaming(c)
    demo = s.service["demo_agent"]

    s.wd.click(ROOMS + " .vantor-new-room-button")
    wait_for(lambda: present(s, ".vantor-new-room input[type=checkbox]"), seconds=5, what="the New Room dialog")
    eq(text_of(s, ".vantor-new-room-default"), "Default: based on the Agents you choose", "the default title at first")
    s.wd.click(".vantor-new-room input[type=checkbox]")
    wait_for(lambda: text_of(s, ".vantor-new-room-default") != "Default: based on the Agents you choose",
             seconds=5, what="the default title of the chosen agent")
    s.shot("ui-rooms-new")
    eq(click_text(s, ".vantor-new-room", "Convene"), True, "the Convene button")
    wait_for(lambda: present(s, ROOM_VIEW), seconds=10, what="the new Room open")
    eq([x["args"] for x in calls(s, "create_room")], [{"title": "", "agents": [demo]}], "the create_room call")
    eq(present(s, ".vantor-new-room"), False, "the dialog after creating")
    room = s.wd.execute("return document.querySelector(arguments[0]).dataset.vantorId;", ROOM_VIEW)
    wait_for(lambda: any(x["args"]["roomId"] == room and x["args"]["focused"] is True
                         for x in calls(s, "room_presence")), seconds=10, what="the Room's presence")

    s.wd.click(ROOM_VIEW + " .vantor-room-pencil")
    wait_for(lambda: present(s, ROOM_VIEW + " .vantor-room-rename input"), seconds=5, what="the rename field")
    type_into(s.wd, ROOM_VIEW + " .vantor-room-rename input", "Launch room" + ENTER)
    wait_for(lambda: text_of(s, ROOM_VIEW + " .vantor-room-title") == "Launch room✎", seconds=10,
             what="the renamed header")
    eq([x["args"] for x in calls(s, "rename_room")], [{"roomId": room, "title": "Launch room"}], "the rename_room call")
    wait_for(lambda: "Launch room" in row_names(s), seconds=10, what="the renamed sidebar row")
    s.shot("ui-rooms-open")

    s.wd.click(ROOM_VIEW + " [aria-label='More Room actions']")
    wait_for(lambda: present(s, ".vantor-room-menu"), seconds=5, what="the Room menu")
    eq(click_text(s, ".vantor-room-menu", "Archive Room"), True, "the Archive Room item")
    wait_for(lambda: not present(s, ROOM_VIEW), seconds=10, what="the Room closed after archiving")
    eq([x["args"] for x in calls(s, "archive_room")], [{"roomId": room}], "the archive_room call")
    wait_for(lambda: "Launch room" not in row_names(s), seconds=10, what="the archived Room off the list")

    eq(click_text(s, ROOMS, "Show archived Rooms"), True, "the archived toggle")
    wait_for(lambda: "Launch room (archived)" in row_names(s), seconds=10, what="the archived row")
    eq({"includeArchived": True} in [x["args"] for x in calls(s, "list_rooms")], True, "the archived read")
    s.shot("ui-rooms-archived")


def open_new_room(s):
    """A new Room with the demo agent, through the New Room dialog; answers its id."""
    # Clicked on the element, not at its place: the sidebar's Needs-you group comes in after the
    # frame and moves the button down, so a pointer click could land where it was.
    s.wd.execute("document.querySelector(arguments[0]).click();", ROOMS + " .vantor-new-room-button")
    wait_for(lambda: present(s, ".vantor-new-room input[type=checkbox]"), seconds=10, what="the New Room dialog")
    s.wd.click(".vantor-new-room input[type=checkbox]")
    eq(click_text(s, ".vantor-new-room", "Convene"), True, "the Convene button")
    wait_for(lambda: present(s, ROOM_VIEW), seconds=15, what="the new Room open")
    return s.wd.execute("return document.querySelector(arguments[0]).dataset.vantorId;", ROOM_VIEW)


TRANSCRIPT = ROOM_VIEW + " .vantor-room-transcript"
INPUT = ROOM_VIEW + " .vantor-room-input"


def case_room_transcript(c):
    s = streaming(c)
    demo = s.service["demo_agent"]
    name = s.service["demo_agent_name"]
    room = open_new_room(s)
    wait_for(lambda: present(s, INPUT), seconds=10, what="the Room's composer")

    type_into(s.wd, INPUT, "Hello Room" + ENTER)
    wait_for(lambda: [x["args"] for x in calls(s, "post_room_message")] == [{"roomId": room, "text": "Hello Room"}],
             seconds=10, what="the post_room_message call")
    wait_for(lambda: (text_of(s, TRANSCRIPT + " .vantor-room-message.is-own") or "").endswith("Hello Room"),
             seconds=10, what="the user's row")
    eq(s.wd.execute("return document.querySelector(arguments[0]).value;", INPUT), "", "the composer after posting")
    eq(any(x["args"]["typing"] is False for x in calls(s, "room_typing")), True, "typing stopped on sending")
    s.shot("ui-room-posted")

    # The service stores the reply a second later; the page sees it on its 30 s re-read.
    wait_for(lambda: "read: Hello Room" in (text_of(s, TRANSCRIPT + " .vantor-room-message.is-agent") or ""),
             seconds=45, what="the demo agent's reply")
    s.shot("ui-room-reply")

    s.wd.click(ROOM_VIEW + " [aria-label='More Room actions']")
    wait_for(lambda: present(s, ".vantor-room-menu"), seconds=5, what="the Room menu")
    eq(click_text(s, ".vantor-room-menu", "Room activity"), True, "the Room activity item")
    wait_for(lambda: "Posted a reply" in (text_of(s, ROOM_VIEW + " .vantor-room-activity") or ""), seconds=15,
             what="the delivered reply in Room activity")
    eq({"roomId": room, "limit": 20} in [x["args"] for x in calls(s, "get_room_decisions")], True,
       "the decisions read")
    s.shot("ui-room-activity")
    eq(click_text(s, ROOM_VIEW + " .vantor-room-activity", "Close"), True, "the activity view's Close")
    wait_for(lambda: present(s, TRANSCRIPT), seconds=5, what="the transcript again")

    push_frame(s, {"type": "room.turn.start", "room_id": room, "speaker_id": demo, "speaker_display": name,
                   "turn_seq": 3, "cancelable": True})
    push_frame(s, {"type": "room.turn.delta", "room_id": room, "speaker_id": demo, "turn_seq": 3,
                   "delta": "Drafting the launch plan", "delta_seq": 1})
    stop = ROOM_VIEW + " [aria-label=\"Stop %s's reply\"]" % name
    wait_for(lambda: present(s, stop) and "Drafting the launch plan" in (text_of(s, ".vantor-room-draft") or ""),
             seconds=10, what="the live draft with its Stop button")
    s.shot("ui-room-draft")
    s.wd.click(stop)
    path = "/rooms/%s/turns/3/cancel" % room
    wait_for(lambda: any(r["target"].startswith(path) for r in requests(s, "cell", "POST")), seconds=10,
             what="the turn's cancel request")
    wait_for(lambda: not present(s, stop), seconds=10, what="Stop gone while the turn stops")
    s.shot("ui-room-stopped")


CARDS = TRANSCRIPT + " .vantor-room-message.is-agent .vantor-app-card"


def case_room_app_cards(c):
    """A message carrying two app cards draws both, named as the roster names the demo agent; the
    app shared by another agent opens on the Apps page from the workspace, the demo agent's own in
    its Apps tool."""
    s = streaming(c)
    demo = s.service["demo_agent"]
    name = s.service["demo_agent_name"]
    room = open_new_room(s)
    eq(room_message(s, room, {"text": "Two apps for the launch.", "meta": {"apps": [
        {"kind": "app_card", "slug": "notes", "title": "Notes", "agent": demo},
        {"kind": "shared_app_card", "slug": "notes", "title": "Team notes", "agent": "alice",
         "owner_agent": "alice"}]}}) >= 1, True, "the message on the client's stream")
    shown = ("return Array.from(document.querySelectorAll(arguments[0]),"
             " (e) => e.querySelector('strong').textContent);")
    wait_for(lambda: s.wd.execute(shown, CARDS) == ["Notes", "Team notes"], seconds=20, what="both app cards")
    eq(text_of(s, TRANSCRIPT + " .vantor-room-message.is-agent .vantor-room-author"), name, "the author's name")
    s.shot("ui-room-app-cards")

    open_card = "document.querySelectorAll(arguments[0])[arguments[1]].querySelector('button').click();"
    s.wd.execute(open_card, CARDS, 1)
    # The dev service serves pages of the demo agent's apps only: alice's answers 404, in the viewer.
    wait_for(lambda: present(s, "[data-vantor-view=apps] [data-vantor-view=app-viewer]"), seconds=20,
             what="the shared app's viewer on the Apps page")
    eq([x["args"] for x in calls(s, "workspace_app_token")], [{"agent": "alice", "slug": "notes"}],
       "the workspace token of the shared app")
    s.wd.execute("document.querySelector(\"[data-vantor-view=apps] button[aria-label='Back to apps']\").click();")
    eq(click_text(s, "[data-vantor-view=apps]", "Back to the Room"), True, "back to the Room")
    wait_for(lambda: present(s, CARDS), seconds=10, what="the Room again")

    s.wd.execute(open_card, CARDS, 0)
    tool = "[data-vantor-view=workbench] [data-vantor-view=workbench-apps] iframe.vantor-app-frame"
    wait_for(lambda: present(s, tool), seconds=20, what="the demo agent's app in its Apps tool")
    eq([x["args"]["slug"] for x in calls(s, "app_token")], ["notes"], "the token minted through the agent")
    s.shot("ui-room-app-own")


CASES = [case_rooms_view, case_room_transcript, case_room_app_cards]
