"""The conversation recorder from the chat's composer: the consent box, capture from the mock
microphone, the chunks the cell receives in sequence, saving, the transcript saved through the
save dialog, and a recording request of the demo agent opening the recorder."""

import os
import re
import shutil
import urllib.parse

from dev_e2e import calls, push_frame, requests, script
from dialogs_e2e import type_path, wait_for_dialog, xdotool
from e2e import eq, wait_for
from dev_ui.common import click_text, present, streaming, text_of

RECORD = "[data-vantor-view=chat] .vantor-composer button[aria-label='Record a conversation']"
RECORDER = ".vantor-recorder"
PILL = ".vantor-recorder-pill"
CONSENT = RECORDER + " .vantor-recorder-consent input"
TITLE = RECORDER + " .vantor-recorder-title"
START = RECORDER + " .vantor-recorder-start"
DOWNLOADS = ("return Array.from(document.querySelectorAll('.vantor-recorder .vantor-recorder-download'),"
             " (b) => b.textContent);")


def uploads(s):
    """The audio chunks the cell took: [(session id, sequence)], in order."""
    got = []
    for r in requests(s, "cell", "POST"):
        path, _, query = r["target"].partition("?")
        parts = path.split("/")
        if len(parts) == 5 and parts[4] == "audio":
            got.append((parts[3], int(urllib.parse.parse_qs(query)["sequence"][0])))
    return got


def heading(s):
    return text_of(s, RECORDER + " h2")


def case_recordings(c):
    c.env["GTK_USE_PORTAL"] = "0"  # GTK's own chooser, not a portal that may not be there
    s = streaming(c)
    s.wd.click(RECORD)
    wait_for(lambda: present(s, RECORDER), seconds=10, what="the recorder panel")
    eq(heading(s), "Conversation recorder", "the panel's header")
    eq(s.wd.execute("return document.querySelector(arguments[0]).disabled;", START), True,
       "Start transcribing before the consent box")
    s.wd.execute("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
                 " e.dispatchEvent(new Event('input', {bubbles: true}));", TITLE, "E2E standup")
    s.wd.click(CONSENT)
    wait_for(lambda: not s.wd.execute("return document.querySelector(arguments[0]).disabled;", START),
             seconds=5, what="Start transcribing to be enabled")
    s.wd.click(START)
    wait_for(lambda: re.fullmatch(r"Recording 00:0[1-9]", (text_of(s, PILL) or "").strip()), seconds=20,
             what="the pill's running time")
    try:
        wait_for(lambda: len(uploads(s)) >= 3, seconds=20, what="three audio chunks at the cell")
    except AssertionError:
        raise AssertionError("three audio chunks at the cell; the panel says %r; the cell saw %r" % (
            text_of(s, RECORDER), [r["method"] + " " + r["target"] for r in requests(s, "cell") if "/recordings" in r["target"]]))
    eq(heading(s), "Recording conversation", "the header while recording")
    s.shot("ui-recording")

    click_text(s, RECORDER, "Stop and save")
    wait_for(lambda: heading(s) == "Recording finished", seconds=20, what="the saved recording")
    got = uploads(s)
    session = got[0][0]
    eq({sid for sid, _ in got}, {session}, "one recording's chunks")
    eq([n for _, n in got], list(range(len(got))), "the chunks' sequence numbers")
    stops = [r for r in requests(s, "cell", "POST", "/me/recordings/%s/stop" % session)]
    eq(len(stops), 1, "stop requests")
    eq(s.wd.execute(DOWNLOADS), ["Transcript (.md)"], "the transcript buttons")
    eq(present(s, PILL), False, "the pill once saved")
    s.shot("ui-recording-saved")

    saved = os.path.join(c.dir, "standup.md")
    have_xdotool = shutil.which("xdotool") is not None
    if have_xdotool:
        pid = c.client_pid()
        known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    click_text(s, RECORDER, "Transcript (.md)")
    wait_for(lambda: calls(s, "recording_download"), seconds=10, what="the download command")
    eq([x["args"] for x in calls(s, "recording_download")], [{"sessionId": session, "kind": "transcript"}],
       "the download's arguments")
    if have_xdotool:
        type_path(c.env, wait_for_dialog(c.env, pid, known), saved)
        wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, seconds=30,
                 what="the saved transcript")
        with open(saved) as f:
            text = f.read()
        if not text.startswith("# Transcript") or "Chunk 0:" not in text:
            raise AssertionError("the saved transcript: %r" % text[:200])
    else:
        print("dev-ui-e2e: recordings: no xdotool, the save dialog stays unanswered")

    # The demo agent asks for a recording: the next read of its requests opens the recorder.
    click_text(s, RECORDER, "Record another conversation")
    script(s, "cell", "/me/recordings/requests", method="GET", count=20,
           body={"requests": [{"id": "rq_e2e_1", "title": "Design review", "room_id": None}]})
    push_frame(s, {"type": "recording.request", "agent": s.service["demo_agent"]})
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]); return e ? e.value : null;",
                                  TITLE) == "Design review", seconds=10, what="the requested title")
    eq(text_of(s, RECORDER + " .vantor-recorder-subtitle"), "Design review", "the title under the header")
    s.shot("ui-recording-request")


CASES = [case_recordings]
