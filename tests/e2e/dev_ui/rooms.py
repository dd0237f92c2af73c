"""Rooms in the main window: a new Room with the demo agent opens at once, its name changes
through the header's pencil, archiving it from the menu closes it, and the archived list shows it."""

from dev_e2e import calls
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


CASES = [case_rooms_view]
