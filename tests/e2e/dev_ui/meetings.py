"""Meetings in an open Room: the demo agent is sent into a meeting from a pasted invite, the plan
line says how it calls in, the strip shows it waiting to be let in, and the organiser's consent
is recorded with a page-made event id."""

from dev_e2e import calls, requests
from e2e import eq, wait_for
from dev_ui.common import click_text, present, streaming, text_of, type_into
from dev_ui.rooms import ROOM_VIEW, open_new_room

DIALOG = ".vantor-meeting-send"
PLAN = DIALOG + " [data-vantor-meeting-plan]"
STRIP = ROOM_VIEW + " .vantor-meeting-strip"
INVITE = "Join the sync by phone: +1 202 555 0143, Meeting ID: 812 3456 7890"
SEND = ("const b = document.querySelector(arguments[0] + ' .vantor-button-primary');"
        " if (!b || b.disabled || !b.textContent.startsWith('Send ')) return false; b.click(); return true;")
JOIN_ENABLED = ("const b = document.querySelector(arguments[0] + ' .vantor-room-join');"
                " return !!b && !b.disabled;")


def case_meeting(c):
    s = streaming(c)
    room = open_new_room(s)

    # The capabilities are read on opening; the header's button waits for them.
    wait_for(lambda: s.wd.execute(JOIN_ENABLED, ROOM_VIEW), seconds=30, what="Join meeting enabled")
    s.wd.click(ROOM_VIEW + " .vantor-room-join")
    wait_for(lambda: present(s, DIALOG + " textarea"), seconds=10, what="the send dialog")
    eq(text_of(s, "#vantor-meeting-send-title"), "Bring an Agent into a meeting", "the dialog's title")
    type_into(s.wd, DIALOG + " textarea", INVITE)
    wait_for(lambda: "Calls in at +12025550143" in (text_of(s, PLAN) or ""), seconds=20,
             what="the plan line after the pause")
    eq([x["args"]["body"]["text"] for x in calls(s, "preview_meeting_plan")][-1], INVITE, "the previewed text")
    s.shot("ui-meeting-plan")

    eq(s.wd.execute(SEND, DIALOG), True, "the Send button")
    wait_for(lambda: not present(s, DIALOG), seconds=15, what="the dialog closed after sending")
    sent = [x["args"]["body"] for x in calls(s, "send_agent_to_meeting")]
    eq(len(sent), 1, "one send")
    eq((sent[0]["room_id"], sent[0]["mode"], sent[0]["when"]), (room, "notes", "start"), "the send's choice")
    eq(16 <= len(sent[0]["request_id"]) <= 64 and sent[0]["request_id"].isalnum(), True, "the request id")
    wait_for(lambda: "Waiting to be let in" in (text_of(s, STRIP) or ""), seconds=20, what="the strip's row")
    s.shot("ui-meeting-strip")

    eq(click_text(s, STRIP, "Confirm consent"), True, "the Confirm consent button")
    wait_for(lambda: "Did the organizer agree?" in (text_of(s, "#vantor-meeting-consent-title") or ""),
             seconds=10, what="the consent question")
    s.shot("ui-meeting-consent")
    eq(click_text(s, "[aria-labelledby=vantor-meeting-consent-title]", "Yes, they agreed"), True, "the Yes button")
    wait_for(lambda: calls(s, "approve_room_session_capture"), seconds=10, what="the consent call")
    args = calls(s, "approve_room_session_capture")[0]["args"]
    eq((args["roomId"], args["eventUid"].startswith("ui-")), (room, True), "the consent call's room and event id")
    wait_for(lambda: not present(s, "#vantor-meeting-consent-title"), seconds=15, what="the question closed")
    wait_for(lambda: "Confirm consent" not in (text_of(s, STRIP) or ""), seconds=15, what="consent given")
    s.shot("ui-meeting-consented")

    # The agent's notes begin: the reader's catch-up (on window focus) brings the transcript in.
    lines = ["Let's start with the launch date.", "Marketing needs the final copy by Friday."]
    def room_text():
        s.wd.execute("window.dispatchEvent(new Event('focus')); return true;")
        return text_of(s, ROOM_VIEW) or ""
    wait_for(lambda: all(line in room_text() for line in lines), seconds=30, what="the transcript lines")
    eq("Then the budget for the" in room_text(), True, "the utterance still being heard")
    reads = [r["target"] for r in requests(s, "cell", "GET") if "/transcript/" in r["target"]]
    eq(bool(reads) and all("/rooms/%s/transcript/live?after_revision=" % room in t for t in reads), True,
       "the reader's requests (%r)" % reads)
    s.shot("ui-meeting-transcript")


CASES = [case_meeting]
