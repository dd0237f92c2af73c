"""Dictation into the demo agent's composer over the fake cell's voice-talk socket, with the mock
microphone and the development policy (the page reaches ws://localhost:* only)."""

import re

from dev_e2e import requests, signed_in
from e2e import eq, wait_for
from dev_ui.common import COMPOSER, chat_ready, click_text, present

DICTATION = "[data-vantor-view=chat] .vantor-composer .vantor-dictation"
HEARD = "Hello from the fake cell"  # the fake's review of what its socket heard
PARTIAL = "hello from"
# A ticket as the cell mints them: the build's five-character prefix and 32 hex digits.
TICKET = re.compile(r"[a-z]{3}[0-9]_[0-9a-f]{32}")
# Every value the draft takes, in order, sampled far more often than the fake's partial lasts.
WATCH_DRAFT = """
  if (window.__drafts) return;
  window.__drafts = [];
  setInterval(() => {
    const e = document.querySelector(arguments[0]);
    const v = e ? e.value : null;
    if (v !== null && window.__drafts[window.__drafts.length - 1] !== v) window.__drafts.push(v);
  }, 20);
"""


def draft(s):
    return s.wd.execute("return document.querySelector(arguments[0]).value;", COMPOSER)


def buttons(s):
    return s.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' button'),"
                        " (b) => b.textContent);", DICTATION)


def case_dictation(c):
    """"Try dictation" opens the voice-talk socket on the cell's own port, the partial and then the
    reviewed final text fill the draft, "Stop dictation" leaves it there; no ticket reaches the
    client's standard error."""
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost"))
    chat_ready(s)
    wait_for(lambda: present(s, DICTATION), seconds=20, what="the dictation control")
    s.wd.execute(WATCH_DRAFT, COMPOSER)

    eq(click_text(s, DICTATION, "Try dictation"), True, "the Try dictation button")
    wait_for(lambda: len(requests(s, "cell", "GET", "/v1/voice-talk/stream")) >= 1, seconds=30,
             what="the voice-talk socket at the cell")
    wait_for(lambda: draft(s) == HEARD, seconds=60,
             what="the reviewed text in the draft (drafts %r, control %r)" % (
                 s.wd.execute("return window.__drafts;"), buttons(s)))
    drafts = s.wd.execute("return window.__drafts;")
    eq(PARTIAL in drafts, True, "the partial in the draft before the final (%r)" % drafts)
    eq(drafts.index(PARTIAL) < drafts.index(HEARD), True, "the partial first (%r)" % drafts)
    s.shot("ui-dictation")

    eq(click_text(s, DICTATION, "Stop dictation"), True, "the Stop dictation button")
    wait_for(lambda: "Try dictation" in buttons(s), seconds=60, what="dictation to finish (%r)" % buttons(s))
    eq(draft(s), HEARD, "the draft after Stop dictation")
    sessions = requests(s, "cell", "POST", "/me/voice-conversation/transcription-session")
    eq(len(sessions), 1, "ticket requests")
    eq(TICKET.search(c.stderr()), None, "a ticket in the client's standard error")


CASES = [case_dictation]
