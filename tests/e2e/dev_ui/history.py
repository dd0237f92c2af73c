"""Chat history: restore, paging to the top and the stored context."""

import json
import time

from dev_e2e import requests, script, seed_history
from e2e import eq, wait_for
from dev_ui.common import chat_ready, click_text, present, reload_page, signed_in_by_browser, text_of


# The transcript's drawn rows, oldest first, by their keys.
ROW_KEYS = ("return Array.from(document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-item'),"
            " (e) => e.dataset.key);")


# Where a row's top sits within the scroller, in px.
ROW_TOP = ("const s = document.querySelector('[data-vantor-view=chat] .vantor-chat-scroll');"
           " const e = document.querySelector('[data-vantor-view=chat] .vantor-chat-item[data-key=\"' + arguments[0] + '\"]');"
           " return e ? e.getBoundingClientRect().top - s.getBoundingClientRect().top : null;")


STORED_CONTEXT = ("for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i);"
                  " if (k.startsWith('a2a.chat.ctx.v2:')) return localStorage.getItem(k); } return null;")
HISTORY = "[data-vantor-view=chat] .vantor-chat-history"


# Scrolls the transcript to its top; answers once the page has drawn the rows there (a busy
# page may take a while to hear the scroll).
TO_TOP = "document.querySelector('[data-vantor-view=chat] .vantor-chat-scroll').scrollTop = 0;"


TOP_DRAWN = ("const s = document.querySelector('[data-vantor-view=chat] .vantor-chat-scroll');"
             " const e = document.querySelector('[data-vantor-view=chat] .vantor-chat-item');"
             " return !!e && s.scrollTop === 0 && e.getBoundingClientRect().top < s.getBoundingClientRect().bottom;")


def scroll_to_top(s):
    s.wd.execute(TO_TOP)
    wait_for(lambda: s.wd.execute(TOP_DRAWN), seconds=10, what="the transcript's top rows drawn")


def case_chat_history(c):
    def seed(service):
        eq(seed_history(service, 300), 300, "the seeded history")

    # The stored context is kept per account; the history is there before the chat first opens.
    s = signed_in_by_browser(c, service_args=("--control",), before_client=seed)
    chat_ready(s)
    # The newest 40 of the 300 come first.
    wait_for(lambda: "seed-299" in s.wd.execute(ROW_KEYS), seconds=20, what="the newest seeded rows")
    keys = s.wd.execute(ROW_KEYS)
    eq("seed-259" in keys, False, "an older row before paging")
    wait_for(lambda: "Load earlier messages" in (text_of(s, HISTORY) or ""), seconds=10, what="the older control")

    # Scrolled to the top, the first row must stay where it is while the older page goes in above it.
    scroll_to_top(s)
    top_key = s.wd.execute(ROW_KEYS)[0]
    before = s.wd.execute(ROW_TOP, top_key)
    eq(click_text(s, HISTORY, "Load earlier messages"), True, "Load earlier messages")
    wait_for(lambda: "seed-259" in s.wd.execute(ROW_KEYS), seconds=20, what="the older page")
    time.sleep(0.5)
    after = s.wd.execute(ROW_TOP, top_key)
    if after is None or abs(after - before) > 4:
        raise AssertionError("the top row moved from %r to %r px" % (before, after))
    s.shot("ui-chat-history-older")

    # After a reload the same rows come back, restored in the stored context.
    context = s.wd.execute(STORED_CONTEXT)
    if not context:
        raise AssertionError("no stored context id")
    reload_page(s)
    chat_ready(s)
    wait_for(lambda: "seed-299" in s.wd.execute(ROW_KEYS), seconds=20, what="the rows after the reload")
    # The page's own command log starts too late for start-up; what set_context sent the cell shows it.
    warm = [json.loads(r["body"] or "{}") for r in requests(s, "cell", "POST") if r["target"].endswith("/warm-intents")]
    if not any(w.get("reason") == "restore" and w.get("context_id") == context for w in warm):
        raise AssertionError("no restore of context %r among %r" % (context, warm))

    # The agent's timeline fails twice: the read and its retry, so the page shows why and offers Retry.
    scroll_to_top(s)
    script(s, "agent", "/a/fake/timeline", status=503, body={"detail": "busy"}, method="GET", count=2)
    eq(click_text(s, HISTORY, "Load earlier messages"), True, "Load earlier messages after the reload")
    unavailable = "Couldn’t load these messages. Please retry."
    wait_for(lambda: unavailable in (text_of(s, HISTORY + "-error") or ""), seconds=20, what="the history error")
    s.shot("ui-chat-history-error")
    eq(click_text(s, HISTORY + "-error", "Retry"), True, "Retry")
    wait_for(lambda: "seed-259" in s.wd.execute(ROW_KEYS), seconds=20, what="the page after Retry")
    eq(present(s, HISTORY + "-error"), False, "the error after Retry")
    s.shot("ui-chat-history")


CASES = [case_chat_history]
