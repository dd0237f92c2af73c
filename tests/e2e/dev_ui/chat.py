"""The chat with the demo agent: replies, stop, markdown, a second answer, quotes and emoji."""

import os
import time

from dev_e2e import calls, command_log, demo_reply, signed_in
from e2e import eq, prepare_opener_recorders, wait_for
from dev_ui.common import (AGENT_ROWS, COMPOSER, ENTER, agent_rows, chat_ready, click_text, framed,
    open_demo_agent, present, set_draft, text_of, type_into)


# Keeps every distinct text of the running reply, and whether a finished reply row holds `reply`.
WATCH_REPLY = """
  const reply = arguments[0];
  window.__live = [];
  window.__final = false;
  const look = () => {
    const live = document.querySelector('[data-vantor-view=chat] .vantor-chat-row.is-live:not(.is-mirror)');
    if (live) {
      const author = live.querySelector('.vantor-chat-author');
      const text = live.textContent.slice(author ? author.textContent.length : 0).trim();
      if (text && text !== window.__live[window.__live.length - 1]) window.__live.push(text);
    }
    for (const row of document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-row.is-agent:not(.is-live)'))
      if (row.textContent.includes(reply)) window.__final = true;
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def case_chat_reply(c):
    s = signed_in(c)
    framed(s)
    open_demo_agent(s)
    composer = "[data-vantor-view=chat] .vantor-composer-text"
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", composer),
             seconds=20, what="the composer")
    reply = s.service["demo_reply"]
    s.wd.execute(WATCH_REPLY, reply)

    type_into(s.wd, composer, "Hello, demo agent")
    eq(s.wd.execute("return document.querySelector(arguments[0]).value;", composer), "Hello, demo agent", "the draft")
    type_into(s.wd, composer, ENTER)
    wait_for(lambda: len(s.wd.execute("return window.__live;")) >= 2, seconds=20, what="the reply to stream in")
    s.shot("ui-chat-streaming")
    wait_for(lambda: s.wd.execute("return window.__final;"), seconds=30, what="the finished reply row")

    live = s.wd.execute("return window.__live;")
    for before, after in zip(live, live[1:]):
        if not (len(after) > len(before) and after.startswith(before.rstrip())):
            raise AssertionError("the live text did not grow: %r then %r" % (before, after))
    if not reply.startswith(live[-1]):
        raise AssertionError("the live text is not the reply's: %r" % live[-1])
    eq(present(s, "[data-vantor-view=chat] .vantor-chat-row.is-live"), False, "no running reply once it ended")
    # Merged into one row: the streamed text is not kept beside the result.
    eq(s.wd.execute("return Array.from(document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-row.is-agent'))"
                    ".filter((e) => e.textContent.includes(arguments[0])).length;", reply), 1, "rows with the reply")
    eq(s.wd.execute("return document.querySelector(arguments[0]).value;", composer), "", "the composer after sending")
    sent = s.wd.execute("return Array.from(document.querySelectorAll("
                        "'[data-vantor-view=chat] .vantor-chat-row.is-user'), (e) => e.textContent);")
    if not any("Hello, demo agent" in t for t in sent):
        raise AssertionError("the message sent is not in the transcript: %r" % sent)
    s.shot("ui-chat-replied")


def case_chat_stop(c):
    s = signed_in(c)
    framed(s)
    open_demo_agent(s)
    composer = "[data-vantor-view=chat] .vantor-composer-text"
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", composer),
             seconds=20, what="the composer")
    reply = s.service["demo_reply"]
    s.wd.execute(WATCH_REPLY, reply)
    command_log(s)
    type_into(s.wd, composer, "Please stop" + ENTER)
    wait_for(lambda: len(s.wd.execute("return window.__live;")) >= 1, seconds=20, what="the reply to start")

    stop = "[data-vantor-view=chat] .vantor-composer-actions .vantor-button-secondary"
    s.wd.click(stop)
    wait_for(lambda: not present(s, "[data-vantor-view=chat] .vantor-chat-row.is-live"), seconds=20,
             what="the turn to end after Stop")
    eq([x["cmd"] for x in calls(s) if x["cmd"] in ("stop_chat_turn", "cancel_task")], ["stop_chat_turn", "cancel_task"],
       "what Stop asked")
    eq(present(s, stop), False, "the Stop button once the turn ended")
    time.sleep(3)  # longer than the rest of the reply would have taken
    eq(s.wd.execute("return window.__final;"), False, "the whole reply after Stop")
    s.shot("ui-chat-stopped")


SECOND_REPLY = "A second answer from the stronger model"
MARKDOWN = ("# Shopping plan\n\n- apples\n- pears\n\n```python\nprint('hi')\n```\n\n"
            "See [the guide](http://127.0.0.1:9/guide).\n\n"
            "<script>window.__injected = 1</script>\n\n<img src=x onerror=\"window.__injected = 2\">")


def case_markdown_reply(c):
    opened = prepare_opener_recorders(os.path.join(c.dir, "opener"), c.env)
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    demo_reply(s, text=MARKDOWN)
    set_draft(s, "Show me a plan")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: s.wd.execute("return Array.from(document.querySelectorAll(arguments[0]))"
                                  ".some((e) => e.querySelector('h1'));", AGENT_ROWS),
             seconds=30, what="the Markdown reply")
    facts = s.wd.execute("""
      const row = Array.from(document.querySelectorAll(arguments[0])).find((e) => e.querySelector('h1'));
      return {h1: row.querySelector('h1').textContent, items: Array.from(row.querySelectorAll('li'), (e) => e.textContent),
              code: (row.querySelector('pre code') || {}).textContent || '', link: (row.querySelector('a') || {}).textContent,
              scripts: row.querySelectorAll('script, img').length, text: row.textContent,
              injected: window.__injected === undefined ? null : window.__injected};""", AGENT_ROWS)
    eq(facts["h1"], "Shopping plan", "the heading")
    eq(facts["items"], ["apples", "pears"], "the list")
    if "print('hi')" not in facts["code"]:
        raise AssertionError("the fenced code block: %r" % facts["code"])
    eq(facts["link"], "the guide", "the link")
    eq(facts["scripts"], 0, "script and img elements in the reply")
    for shown in ("<script>", "onerror"):
        if shown not in facts["text"]:
            raise AssertionError("%s is not shown as text: %r" % (shown, facts["text"]))
    eq(facts["injected"], None, "what the reply's markup ran")
    for theme in ("light", "dark"):
        s.wd.execute("__vantorAppearance.setPreference(arguments[0]); return true;", theme)
        s.shot("ui-markdown-%s" % theme)

    where = s.wd.execute("return location.href;")
    s.wd.execute("Array.from(document.querySelectorAll(arguments[0])).find((e) => e.querySelector('h1'))"
                 ".querySelector('a').click();", AGENT_ROWS)
    wait_for(lambda: calls(s, "plugin:opener|open_url"), seconds=10, what="the link handed to the opener")
    eq([x["args"]["url"] for x in calls(s, "plugin:opener|open_url")], ["http://127.0.0.1:9/guide"], "what was opened")
    wait_for(lambda: os.path.exists(opened) and "127.0.0.1:9/guide" in open(opened).read(), seconds=10,
             what="the opener to be run with the link")
    eq(s.wd.execute("return location.href;"), where, "the page after the click")
    eq(present(s, AGENT_ROWS + " h1"), True, "the reply after the click")


def case_second_answer(c):
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    reply = s.service["demo_reply"]
    demo_reply(s, lane="cheap")
    set_draft(s, "A quick one")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: any(reply in t for t in agent_rows(s)), seconds=30, what="the lower-cost reply")
    wait_for(lambda: click_text(s, AGENT_ROWS, "Try a stronger AI"), seconds=10, what="Try a stronger AI")
    offer = "Try again with Demo Large · Higher cost"
    wait_for(lambda: click_text(s, AGENT_ROWS, offer), seconds=10, what="the offer's button")
    wait_for(lambda: any(SECOND_REPLY in t for t in agent_rows(s)), seconds=30, what="the second answer")
    sends = calls(s, "send_message_stream")
    eq([x["args"].get("strongerAnswerOfMessageId") is not None for x in sends], [False, True], "the second send")
    eq(sends[1]["args"]["text"], "", "the second answer's text")
    eq(s.wd.execute("return Array.from(document.querySelectorAll(arguments[0]))"
                    ".filter((e) => e.textContent.includes(arguments[1]))"
                    ".map((e) => (e.querySelector('.vantor-chat-second') || {}).textContent || null);",
                    AGENT_ROWS, SECOND_REPLY), ["Second answer"], "the second answer's mark")
    eq(s.wd.execute("return document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-row.is-user').length;"), 1,
       "user rows (a second answer adds none)")
    s.wd.execute("for (const r of document.querySelectorAll(arguments[0])) if (r.textContent.includes(arguments[1]))"
                 " { for (const b of r.querySelectorAll('button')) if (b.textContent === 'About this reply') { b.click(); return; } }",
                 AGENT_ROWS, reply)
    again = "You asked a stronger model to answer this message again. Its answer is the next reply."
    wait_for(lambda: again in (text_of(s, ".vantor-chat-about") or ""), seconds=15, what="About this reply to say so")
    eq("Not what you needed? A stronger" in text_of(s, ".vantor-chat-about"), False, "an offer once answered again")
    s.shot("ui-second-answer")


def case_quote_emoji(c):
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    reply = s.service["demo_reply"]
    first = "x" * 279 + "\U0001F600"
    set_draft(s, first)
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: len([t for t in agent_rows(s) if reply in t]) == 1, seconds=30, what="the first reply")
    wait_for(lambda: click_text(s, "[data-vantor-view=chat] .vantor-chat-row.is-user", "Edit / reuse"), seconds=10,
             what="Edit / reuse")
    quoted = "> " + "x" * 279 + "\u2026\n\n"
    eq(s.wd.execute("return document.querySelector(arguments[0]).value;", COMPOSER), quoted, "the quoted draft")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: len([t for t in agent_rows(s) if reply in t]) == 2, seconds=30, what="the reply to the quote")
    sends = calls(s, "send_message_stream")
    eq(len(sends), 2, "sends")
    if not sends[1]["args"]["text"].startswith("> " + "x" * 279 + "\u2026"):
        raise AssertionError("the quote sent: %r" % sends[1]["args"]["text"][-20:])
    eq(present(s, "[data-vantor-view=chat] .vantor-chat-row.is-error"), False, "an error row")


CASES = [case_chat_reply, case_chat_stop, case_markdown_reply, case_second_answer, case_quote_emoji]
