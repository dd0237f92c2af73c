#!/usr/bin/env python3
"""End-to-end scenarios of the web UI in the real client, signed in against the local dev service:
the frame and its shortcuts, the account button's avatar, the agent list and opening an agent, the chat with the demo agent,
the previews, saving and attaching of files, a session the service ends, links from a second
launch, Preferences with the open-at-login prompt, a computer whose host only lets it be watched, and
a reply reported as not working. Builds on dev_e2e.py's session.
Screenshots go to the shots folder as dev-ui-*.png. Nothing leaves 127.0.0.1.

    dev_ui_e2e.py --client BIN --dev-service BIN --shots DIR [--only case,case]
"""

import argparse
import json
import os
import re
import shutil
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_e2e import IDENTIFIER, Harness, run_cases  # noqa: E402
from dev_e2e import (MANIFEST_PATH, TEAM_NAMES, PackageServer, calls, clear_scripts, command_log,  # noqa: E402
                     demo_file_uri, demo_reply, install_browser, requests, script, seed_history, sign_package,
                     signed_in)
from dialogs_e2e import type_path, wait_for_dialog, xdotool  # noqa: E402
from e2e import eq, prepare_opener_recorders, wait_for  # noqa: E402

CONTROL = "\ue009"
ALT = "\ue00a"
ENTER = "\ue007"

SESSION_EXPIRED = "Your sign-in expired. Sign in again."

def press(wd, *keys):
    """The keys held down in order, then released in reverse: one chord."""
    actions = [{"type": "keyDown", "value": k} for k in keys] + [{"type": "keyUp", "value": k} for k in reversed(keys)]
    wd.request("POST", wd.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    wd.request("DELETE", wd.s("/actions"))


def type_into(wd, css, text):
    element_id = list(wd.element(css).values())[0]
    wd.request("POST", wd.s("/element/%s/value" % element_id), {"text": text})


def present(s, css):
    return s.wd.execute("return !!document.querySelector(arguments[0]);", css)


def text_of(s, css):
    return s.wd.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)


def framed(s):
    """Waits for the signed-in frame with the demo account and the demo agent on the team."""
    foot = "return (document.querySelector('.vantor-sidebar-foot') || {}).textContent || '';"
    wait_for(lambda: s.service["account"]["name"] in s.wd.execute(foot), seconds=20,
             what="the sidebar to name the demo account")
    wait_for(lambda: s.wd.execute(TEAM_NAMES) == [s.service["demo_agent_name"]], seconds=20,
             what="the demo agent on the team")


TEAM_ROW = ".vantor-sidebar [aria-label=Team] .vantor-team-row .vantor-row-button"
NEEDS = ".vantor-needs-panel [data-vantor-view=needs-you]"


def open_demo_agent(s):
    """Opens the demo agent from its sidebar row; answers the chat pane's agent id."""
    s.wd.click(TEAM_ROW)
    wait_for(lambda: present(s, "[data-vantor-view=chat]"), seconds=20, what="the chat pane")
    return s.wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;")


# ---------------------------------------------------------------- cases

def case_frame(c):
    s = signed_in(c)
    framed(s)
    eq(present(s, "[data-vantor-view=main] .vantor-top-bar"), True, "the top bar")
    eq(present(s, "[data-vantor-view=sign-in]"), False, "no sign-in screen while signed in")
    s.shot("ui-frame")

    # Ctrl+Alt+N opens what needs the person over the pane; its Close leaves it again.
    press(s.wd, CONTROL, ALT, "n")
    wait_for(lambda: present(s, NEEDS), what="Ctrl+Alt+N to open the needs panel")
    eq(text_of(s, NEEDS + " h1"), "Needs you", "the needs panel's title")
    s.shot("ui-frame-needs")
    s.wd.click(".vantor-needs-panel button")
    wait_for(lambda: not present(s, NEEDS), what="the needs panel to close")

    # Ctrl+1 opens the first agent on the team (the frame opened it by itself at start: leave it).
    wait_for(lambda: present(s, "[data-vantor-view=chat]"), seconds=20, what="the first agent to open")
    s.wd.click(".vantor-sidebar-places .vantor-row-button")
    wait_for(lambda: present(s, "[data-vantor-view=now]"), what="the Now view")
    eq(present(s, "[data-vantor-view=chat]"), False, "the chat once Now is open")
    press(s.wd, CONTROL, "1")
    wait_for(lambda: present(s, "[data-vantor-view=chat]"), seconds=20, what="Ctrl+1 to open the first agent")
    eq(s.wd.execute("return document.querySelector('[data-vantor-view=chat]').getAttribute('aria-label');"),
       s.service["demo_agent_name"], "the chat opened")


# The account button's circle: its tone is worked out here apart from the page, from the hash of
# the signed-in e-mail.
PERSON_TONES = ["#a6635c", "#5f79a8", "#5f8b72", "#a27b4f", "#77699b", "#9b687f", "#4f858b", "#8f735f"]


def person_tone(text):
    h = 2166136261
    for ch in text:
        h = ((h ^ int.from_bytes(ch.encode("utf-16-le")[:2], "little")) * 16777619) & 0xFFFFFFFF
    tone = PERSON_TONES[h % len(PERSON_TONES)]
    return "rgb(%d, %d, %d)" % tuple(int(tone[i:i + 2], 16) for i in (1, 3, 5))


ACCOUNT_AVATAR = """
  const a = document.querySelector('.vantor-account > .vantor-row-button .vantor-person-avatar');
  if (!a) return null;
  const box = a.getBoundingClientRect();
  return {text: a.textContent, tone: getComputedStyle(a).backgroundColor, width: box.width, height: box.height};
"""


def signed_in_by_browser(c, service_args=(), before_client=None):
    """Signed in through the browser, as a person would: a development session knows no e-mail,
    so the page keeps nothing per account."""
    install_browser(c)
    s = signed_in(c, development_session=False, service_args=service_args, before_client=before_client)
    google = "[data-vantor-view=sign-in] .vantor-provider-google"
    wait_for(lambda: present(s, google), what="the sign-in screen")
    s.wd.click(google)
    framed(s)
    return s


def case_account_avatar(c):
    s = signed_in_by_browser(c)
    account = s.service["account"]
    eq(account["name"], "Demo User", "the demo account's name")
    wait_for(lambda: s.status()["email"] == account["email"], seconds=15, what="the status to carry the demo e-mail")
    tone = person_tone(account["email"])
    wait_for(lambda: (s.wd.execute(ACCOUNT_AVATAR) or {}).get("tone") == tone, seconds=10,
             what="the account button in the tone of %s" % account["email"])
    avatar = s.wd.execute(ACCOUNT_AVATAR)
    eq(avatar["text"], "DU", "the account button's initials")
    eq([round(avatar["width"]), round(avatar["height"])], [30, 30], "the avatar's size")
    s.shot("ui-account-avatar")


def case_agent_list(c):
    s = signed_in(c)
    framed(s)
    status_line = text_of(s, ".vantor-sidebar [aria-label=Team] .vantor-row-status")
    if not status_line:
        raise AssertionError("the demo agent's row has no status line")

    # The list was read: its snapshot is kept and answers with the demo agent.
    cached = s.invoke("cached_my_agents")
    if "error" in cached:
        raise AssertionError("cached_my_agents: %s" % cached["error"])
    snapshot = cached["ok"] or {}
    listed = snapshot.get("agents") if isinstance(snapshot, dict) else snapshot
    if s.service["demo_agent"] not in [a.get("name") for a in listed or []]:
        raise AssertionError("the snapshot has no demo agent: %s" % json.dumps(snapshot)[:400])

    # With nothing opened before, the frame opens the first agent by itself, connected.
    wait_for(lambda: present(s, "[data-vantor-view=chat]"), seconds=20, what="the first agent to open")
    agent_id = s.wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;")
    connected = lambda: s.invoke("agent_connected", {"agentId": agent_id}).get("ok")  # noqa: E731
    wait_for(lambda: connected() is True, seconds=20, what="the first agent to be connected")

    # Disconnected from the palette, then opened from its row: it connects again.
    command_log(s)
    press(s.wd, CONTROL, "k")
    wait_for(lambda: present(s, ".vantor-palette input"), what="the palette")
    type_into(s.wd, ".vantor-palette input", "Disconnect")
    type_into(s.wd, ".vantor-palette input", ENTER)
    wait_for(lambda: not present(s, "[data-vantor-view=chat]"), seconds=15, what="the chat to close")
    eq([c["cmd"] for c in calls(s, "disconnect")], ["disconnect"], "the palette's disconnect")
    wait_for(lambda: connected() is False, seconds=15, what="the agent to be disconnected")

    eq(open_demo_agent(s), agent_id, "the agent opened from its row")
    wait_for(lambda: calls(s, "connect_my_agent"), seconds=20, what="connect_my_agent in the command log")
    connect = calls(s, "connect_my_agent")
    eq(len(connect), 1, "connect_my_agent calls")
    eq(connect[0]["args"], {"url": agent_id, "agentName": s.service["demo_agent"]}, "what was connected")
    wait_for(lambda: connected() is True, seconds=20, what="the demo agent to be connected again")
    s.shot("ui-agent-open")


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


COMPOSER = "[data-vantor-view=chat] .vantor-composer-text"
AGENT_ROWS = "[data-vantor-view=chat] .vantor-chat-row.is-agent:not(.is-live)"
SECOND_REPLY = "A second answer from the stronger model"


def chat_ready(s):
    framed(s)
    open_demo_agent(s)
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=20, what="the composer")
    command_log(s)


def set_draft(s, text):
    """The draft as the person would leave it, emoji included (typing may not carry them)."""
    s.wd.execute("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
                 " e.dispatchEvent(new Event('input', {bubbles: true}));", COMPOSER, text)


def agent_rows(s):
    return s.wd.execute("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent);", AGENT_ROWS)


def click_text(s, scope_css, text):
    """Clicks the first button under `scope_css` whose text is `text`; answers whether there was one."""
    return s.wd.execute("for (const b of document.querySelectorAll(arguments[0] + ' button'))"
                        " if (b.textContent.trim() === arguments[1]) { b.click(); return true; }"
                        " return false;", scope_css, text)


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


def case_session_expired(c):
    s = signed_in(c, service_args=("--control",))
    framed(s)
    request = urllib.request.Request(s.service["expire_sessions"], data=b"", method="POST")
    with urllib.request.urlopen(request, timeout=10) as r:
        eq(r.status, 200, "the dev service ending the sessions")

    # The next read of the list meets the refusal, as the roster's own poll would.
    got = s.invoke("list_my_agents")
    if "error" not in got:
        raise AssertionError("list_my_agents after the sessions ended: %s" % json.dumps(got)[:300])
    wait_for(lambda: present(s, "[data-vantor-view=sign-in]"), seconds=20, what="the sign-in screen")
    wait_for(lambda: text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error") == SESSION_EXPIRED,
             what="the expired sentence (got %r)" % text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error"))
    eq(s.status()["signedIn"], False, "signed in after the session ended")
    eq(s.wd.execute(TEAM_NAMES), [], "the team once signed out")
    s.shot("ui-session-expired")
    # It stays: nothing after the session's end takes the screen or the sentence away.
    time.sleep(1)
    eq(text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error"), SESSION_EXPIRED, "the sentence a second later")


# Counts the times the needs panel came up, and notes when each second launch's links arrived,
# both on the page's clock.
WATCH_NEEDS = """
  window.__needs = [];
  window.__arrived = [];
  let shown = !!document.querySelector(args[0]);
  new MutationObserver(() => {
    const now = !!document.querySelector(args[0]);
    if (now && !shown) window.__needs.push(Date.now());
    shown = now;
  }).observe(document.body, {subtree: true, childList: true});
  await __VANTOR__.listen('single-instance://urls', () => window.__arrived.push(Date.now()));
"""


def case_second_launch_link(c):
    s = signed_in(c)
    framed(s)
    s.wd.run_async(WATCH_NEEDS, NEEDS)
    link = "ombrelclient://needs-you"
    needs = lambda: s.wd.execute("return window.__needs.length;")  # noqa: E731
    arrived = lambda: s.wd.execute("return window.__arrived;")  # noqa: E731

    def launch(count):
        rc, err = c.run_client([link])
        eq(rc, 0, "second launch exit code (%s)" % err.strip()[-300:])
        wait_for(lambda: len(arrived()) == count, seconds=15, what="the link to reach the window")

    launch(1)
    wait_for(lambda: needs() == 1, seconds=15, what="the link to open needs")
    s.shot("ui-link-needs")
    s.wd.click(".vantor-needs-panel button")
    wait_for(lambda: not present(s, NEEDS), what="the needs panel to close")

    # The same link again within 3 s is the same request: nothing more happens.
    launch(2)
    time.sleep(1)
    first, again = arrived()
    if again - first < 2500:
        eq(needs(), 1, "needs panels opened by a repeat within 3 s")
        eq(present(s, NEEDS), False, "the needs panel after the repeat")
    else:
        print("dev-ui-e2e: second_launch_link: the repeat came %.1f s after the first; not a test of the"
              " 3 s window on this machine" % ((again - first) / 1000))

    # Past the window it acts again.
    wait_for(lambda: s.wd.execute("return Date.now();") - first > 4000, seconds=10, what="4 s past the first link")
    launch(3)
    wait_for(lambda: needs() == 2, seconds=15, what="the link to open needs again after the window")


LOGIN_PROMPT = "Open Vantor Chat when you log in? Jump and notifications then work with the window closed."
LOGIN_ON = "Vantor Chat will open when you log in. Change it any time in Preferences."
PREFERENCES = "[role=dialog][aria-label=Preferences]"
KEEP_RUNNING = "Keep running when the window is closed"
SHOW_HIDE = "Show or hide Vantor Chat with Alt+Shift+G"
OPEN_AT_LOGIN = "Open Vantor Chat when you log in"

# The Preferences switch named `arguments[0]`: its aria-checked, or null when there is none; clicked
# first when `arguments[1]`.
PREFS_SWITCH = """
  for (const s of document.querySelectorAll('[role=dialog] [role=switch]')) {
    const label = document.getElementById(s.getAttribute('aria-labelledby'));
    if (!label || label.textContent !== arguments[0]) continue;
    if (arguments[1]) s.click();
    return s.getAttribute('aria-checked');
  }
  return null;
"""

# The note under a Preferences section, by the section's heading.
PREFS_NOTE = """
  for (const h of document.querySelectorAll('[role=dialog] .vantor-prefs-heading'))
    if (h.textContent === arguments[0]) {
      const note = h.closest('section').querySelector('.vantor-prefs-note');
      return note ? note.textContent : null;
    }
  return null;
"""


def prefs_switch(s, label, click=False):
    return s.wd.execute(PREFS_SWITCH, label, click)


def toast(s):
    return text_of(s, ".vantor-toast-line .vantor-toast-text")


def background_file(c):
    try:
        with open(os.path.join(c.config_dir(), "background.json")) as f:
            return json.loads(f.read())
    except (FileNotFoundError, ValueError):
        return {}


def case_preferences(c):
    grabber = c.hold_show_hide_combination()
    c.start_tray_host()
    s = signed_in(c)
    framed(s)
    entry = os.path.join(c.dir, "config", "autostart", IDENTIFIER + ".desktop")

    # A while after the signed-in start, once: the offer to open at login.
    wait_for(lambda: toast(s) == LOGIN_PROMPT, seconds=30, what="the open-at-login prompt (got %r)" % toast(s))
    eq(background_file(c).get("loginAsked"), True, "loginAsked once the prompt showed")
    s.shot("ui-login-prompt")
    eq(click_text(s, ".vantor-toast-line", "Turn on"), True, "the prompt's Turn on")
    wait_for(lambda: os.path.exists(entry), seconds=10, what="the autostart entry")
    wait_for(lambda: toast(s) == LOGIN_ON, seconds=10, what="the confirmation (got %r)" % toast(s))

    # A new page checks again, and finds it was asked.
    s.wd.execute("location.reload(); return true;")
    wait_for(lambda: s.wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__;"),
             seconds=30, what="the page after the reload")
    command_log(s)
    framed(s)
    wait_for(lambda: calls(s, "background_settings"), seconds=30, what="the prompt's check after the reload")
    time.sleep(1)
    if toast(s) == LOGIN_PROMPT:
        raise AssertionError("the prompt came again after the reload")
    eq([x["args"] for x in calls(s, "set_background_setting")], [], "changes made by the page after the reload")

    press(s.wd, CONTROL, ",")
    wait_for(lambda: present(s, PREFERENCES), what="Ctrl+, to open Preferences")
    wait_for(lambda: prefs_switch(s, OPEN_AT_LOGIN) == "true", what="the open-at-login switch on")
    eq(prefs_switch(s, KEEP_RUNNING), "true", "keep running at first")
    s.shot("ui-preferences")

    eq(prefs_switch(s, KEEP_RUNNING, click=True), "true", "keep running before the answer")
    wait_for(lambda: background_file(c).get("keepRunning") is False, what="keepRunning false in background.json")
    wait_for(lambda: prefs_switch(s, KEEP_RUNNING) == "false", what="the switch to show the answer")

    # Another program holds the show/hide combination: the core says so and keeps the preference.
    prefs_switch(s, SHOW_HIDE, click=True)
    note = "When the window is closed"
    wait_for(lambda: s.wd.execute(PREFS_NOTE, note) == "That shortcut is already used by another app.",
             what="the shortcut's error (got %r)" % s.wd.execute(PREFS_NOTE, note))
    core = s.invoke("background_settings")["ok"]["shortcut"]
    eq(core, True, "the core keeps the preference")
    wait_for(lambda: prefs_switch(s, SHOW_HIDE) == "true", what="the switch to show the core's value")
    s.shot("ui-preferences-shortcut-in-use")
    grabber.stdin.close()
    grabber.wait(timeout=10)

    # The tray's Open at login, with the dialog open.
    c.tray_click("Open at login")
    wait_for(lambda: not os.path.exists(entry), what="the autostart entry to go")
    wait_for(lambda: prefs_switch(s, OPEN_AT_LOGIN) == "false", what="the tray's change in the dialog")

    radio = "[role=dialog] [role=radiogroup][aria-label='Shortcut for this computer’s Agent'] [role=radio]"
    wait_for(lambda: present(s, radio), what="the agent hotkey row")
    checked = ("return Array.from(document.querySelectorAll(arguments[0]))"
               ".filter((e) => e.getAttribute('aria-checked') === 'true').map((e) => e.textContent);")
    eq(s.wd.execute(checked, radio), ["Alt+Shift+Space"], "the first start's hotkey")
    eq(click_text(s, "[role=dialog] [role=radiogroup]", "Ctrl+Shift+Space"), True, "the hotkey choice")
    wait_for(lambda: calls(s, "set_agent_hotkey"), what="set_agent_hotkey in the command log")
    time.sleep(1)
    eq(s.wd.execute(checked, radio), ["Ctrl+Shift+Space"], "the choice shown")
    eq([x["args"] for x in calls(s, "set_agent_hotkey")], [{"choice": "Control+Shift+Space"}], "what was sent")
    s.shot("ui-preferences-hotkey")


# The demo agent serves texts, so the picture is one that is text.
PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#3a7"/></svg>'
LOG_BYTES = 300 * 1024
TEXT_PREVIEW_BYTES = 262144


def case_file_previews(c):
    """A reply's picture, long log and PDF previewed in the page; one saved through the save dialog
    answered as a person would; a file picked with the attach button going out with a message."""
    if not shutil.which("xdotool"):
        print("dev-ui-e2e: file_previews: the dialog steps need xdotool; skipped")
        return
    c.env["GTK_USE_PORTAL"] = "0"  # GTK's own chooser, not a portal that may not be there
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    picture = PICTURE.encode()
    files = [
        {"name": "dot.svg", "mime": "image/svg+xml", "text": PICTURE},
        {"name": "build.log", "mime": "text/plain", "size": LOG_BYTES},
        {"name": "report.pdf", "mime": "application/pdf", "text": "%PDF-1.4\n%%EOF\n"},
    ]
    # Served files are only there to be read; the reply names them in file parts of its own.
    parts = [{"kind": "file", "file": {"name": f["name"], "mimeType": f["mime"], "uri": demo_file_uri(s, f["name"])}}
             for f in files]
    served = demo_reply(s, parts=parts, files=files)
    eq([f["name"] for f in served], ["dot.svg", "build.log", "report.pdf"], "the files served")
    set_draft(s, "Send me the files")
    type_into(s.wd, COMPOSER, ENTER)
    thumb = AGENT_ROWS + " .vantor-file-thumb img"
    wait_for(lambda: s.wd.execute("const i = document.querySelector(arguments[0]);"
                                  " return !!i && i.complete && i.naturalWidth > 0;", thumb),
             seconds=30, what="the picture's thumbnail")

    def expand(name):
        s.wd.execute("for (const b of document.querySelectorAll(arguments[0] + ' .vantor-file-doc button[aria-expanded]'))"
                     " if (b.textContent.includes(arguments[1])) b.click();", AGENT_ROWS, name)

    expand("build.log")
    wait_for(lambda: present(s, AGENT_ROWS + " .vantor-file-text code"), seconds=20, what="the log's preview")
    log = s.wd.execute("const d = document.querySelector(arguments[0] + ' .vantor-file-text');"
                       " return {code: d.querySelector('code').textContent.length, text: d.textContent};", AGENT_ROWS)
    eq(log["code"], TEXT_PREVIEW_BYTES, "the log's characters shown")
    if "… (truncated — download for the full file)" not in log["text"]:
        raise AssertionError("no truncation line under the log")
    expand("report.pdf")
    wait_for(lambda: present(s, AGENT_ROWS + " .vantor-file-pdf iframe"), seconds=20, what="the PDF's frame")
    if "If the preview is blank, use Download to open the file." not in text_of(s, AGENT_ROWS + " .vantor-file-pdf"):
        raise AssertionError("the PDF's note")
    s.shot("ui-file-previews")

    # Saving the picture: the save dialog answered with a path of our own.
    pid = c.client_pid()
    known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    saved = os.path.join(c.dir, "saved-dot.svg")
    eq(click_text(s, AGENT_ROWS + " .vantor-file-image", "Download file"), True, "the picture's Download file")
    dialog = wait_for_dialog(c.env, pid, known)
    s.shot("ui-file-save-dialog")
    type_path(c.env, dialog, saved)
    wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(picture), seconds=30,
             what="the saved picture")
    with open(saved, "rb") as f:
        eq(f.read(), picture, "the saved bytes")
    wait_for(lambda: (text_of(s, ".vantor-toast-text") or "").startswith("Saved dot.svg ("), seconds=10,
             what="the saved toast")

    # Attaching: above the inline limit the file is uploaded before the message goes.
    attach = os.path.join(c.dir, "attach", "big notes.txt")
    os.makedirs(os.path.dirname(attach))
    with open(attach, "wb") as f:
        f.write(b"n" * (6 * 1024 * 1024))
    known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    s.wd.click("[data-vantor-view=chat] .vantor-composer button[aria-label='Attach files']")
    dialog = wait_for_dialog(c.env, pid, known)
    type_path(c.env, dialog, attach)
    chip = "[data-vantor-view=chat] button[aria-label='Remove attachment big notes.txt']"
    wait_for(lambda: present(s, chip), seconds=30, what="the picked file's chip")
    s.shot("ui-file-attached")
    set_draft(s, "Here are my notes")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: any(r["method"] == "PUT" and "/a2a/upload" in r["target"] for r in requests(s, "agent")),
             seconds=30, what="the attachment's upload to the demo agent")
    wait_for(lambda: not present(s, chip), seconds=10, what="the chip to go with the message")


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
    s.wd.execute("location.reload(); return true;")
    time.sleep(1)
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


# A computer of the person's, listed beside the demo agent, whose host only lets its screen be watched.
COMPUTER = "studio-desk"
COMPUTER_NAME = "Studio Desk"
VIEW_ONLY_REASON = "Managed by <b>IT</b>: watch only"
COMPUTERS = ".vantor-sidebar [aria-label='Your computers']"
WORKBENCH_SCREEN_TAB = "[data-vantor-view=workbench] [role=tab][data-tool=screen]"
USER_TEXT = "Did that work?"
# Scripted answers that hold for the whole case.
ALWAYS = 10000


def script_computer(service):
    """The cell lists the demo agent and the computer, and serves the computer a card of its own."""
    demo = {"name": service["demo_agent"], "display_name": service["demo_agent_name"], "online": True,
            "version": "1.0.0", "lifecycle": {"version": 1, "phase": "ready", "readiness": {
                "online": True, "auth_ready": True, "transport_ready": True, "turn_admitted": True,
                "connection_state": "connected"}}}
    computer = {"name": COMPUTER, "display_name": COMPUTER_NAME, "online": True, "version": "1.0.0",
                "purpose": "computer"}
    script(service, "cell", "/me/agents", body={"agents": [demo, computer]}, method="GET", count=ALWAYS)
    card = {"name": COMPUTER_NAME, "description": "A computer of the person's", "version": "1.0.0",
            "protocolVersion": "0.3.0", "url": "%s/a/%s/" % (service["cell"], COMPUTER),
            "capabilities": {"streaming": True}, "skills": []}
    script(service, "cell", "/a/%s/.well-known" % COMPUTER, body=card, method="GET", count=ALWAYS)


def computer_button(s):
    return s.wd.execute("const b = document.querySelector(arguments[0] + ' .vantor-row-action');"
                        " return b && {text: b.textContent, label: b.getAttribute('aria-label'),"
                        " title: b.getAttribute('title')};", COMPUTERS)


def case_view_only_and_report(c):
    def before_client(service):
        script_computer(service)
        host = {"host_id": "host-studio", "label": "Studio", "platform": "linux", "online": True,
                "computer_agents": [COMPUTER.upper()], "view_only_reason": VIEW_ONLY_REASON}
        script(service, "coordinator", "/me/hosts", body={"hosts": [host]}, method="GET", count=ALWAYS)

    s = signed_in(c, service_args=("--control",), before_client=before_client)
    framed(s)
    wait_for(lambda: (computer_button(s) or {}).get("text") == "Watch screen", seconds=20,
             what="the computer's Watch screen")
    eq(computer_button(s), {"text": "Watch screen", "label": "Watch %s’s screen" % COMPUTER_NAME,
                            "title": VIEW_ONLY_REASON}, "the computer's screen button")
    eq(present(s, COMPUTERS + " b"), False, "markup of the reason in the row")
    s.wd.click(COMPUTERS + " .vantor-row-action")
    wait_for(lambda: present(s, WORKBENCH_SCREEN_TAB), seconds=30, what="the computer's screen pane")
    eq(s.wd.execute("const t = document.querySelector(arguments[0]);"
                    " return [t.textContent, t.getAttribute('title')];", WORKBENCH_SCREEN_TAB),
       ["Screen · watch only", VIEW_ONLY_REASON], "the pane's screen tab")
    s.shot("ui-view-only")

    # A reply the person reports: the service gets the facts of the reply, never its words.
    agent_id = open_demo_agent(s)
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=20, what="the composer")
    reply = s.service["demo_reply"]
    set_draft(s, USER_TEXT)
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: any(reply in t for t in agent_rows(s)), seconds=30, what="the demo agent's reply")
    report = AGENT_ROWS + " button[aria-label='Report a problem with this reply']"
    wait_for(lambda: present(s, report), seconds=10, what="the reply's Report a problem")
    s.wd.click(report)
    wait_for(lambda: present(s, ".vantor-dialog[role=dialog]"), seconds=10, what="the report dialog")
    eq(click_text(s, ".vantor-dialog", "Send report"), True, "Send report")
    wait_for(lambda: s.wd.execute("return Array.from(document.querySelectorAll('.vantor-toast-text'),"
                                  " (e) => e.textContent);").count("Thanks — reported.") == 1,
             seconds=20, what="the thanks")
    wait_for(lambda: "Reported — thank you" in " ".join(agent_rows(s)), seconds=10, what="the reply marked reported")
    eq(present(s, report), False, "Report a problem on the reported reply")

    sent = requests(s, "cell", "POST", "/me/issues")
    eq(len(sent), 1, "issue reports at the cell")
    body = json.loads(sent[0]["body"])
    # The context the message went out in, as the demo agent got it.
    messages = [json.loads(r["body"] or "{}").get("params", {}).get("message", {})
                for r in requests(s, "agent", "POST")]
    contexts = [m.get("contextId") for m in messages if USER_TEXT in json.dumps(m.get("parts"))]
    eq(len(contexts), 1, "messages with the person's text at the demo agent")
    context = contexts[0]
    device = s.wd.execute("return localStorage.getItem('a2a_device_id');")
    state = body.get("turn_state")
    client = body.get("client") or {}
    eq({k: body.get(k) for k in ("source", "agent", "agent_url", "context_id", "task_id", "is_error")},
       {"source": "user_report", "agent": s.service["demo_agent"], "agent_url": agent_id, "context_id": context,
        "task_id": None, "is_error": False}, "the report's members")
    if not isinstance(state, str) or not state:
        raise AssertionError("the report's turn_state: %r" % state)
    eq({k: client.get(k) for k in ("turn_state", "is_error", "platform", "surface", "device_id")},
       {"turn_state": state, "is_error": False, "platform": "linux", "surface": "native", "device_id": device},
       "the report's client")
    if not device or not re.fullmatch(r"[^+\s]+\+g[0-9a-f]{7,40}", client.get("client_version") or ""):
        raise AssertionError("the report's client_version %r and device %r" % (client.get("client_version"), device))
    text = json.dumps(body, ensure_ascii=False)
    for words in (reply, USER_TEXT):
        if words in text:
            raise AssertionError("the report carries %r: %s" % (words, text[:400]))
    s.shot("ui-reported")

    # Without a view-only host (the service's own listing), the row and the tab stay as they were.
    clear_scripts(s)
    script_computer(s.service)
    reads = len(requests(s, "coordinator", "GET", "/me/hosts"))
    s.wd.execute("location.reload(); return true;")
    time.sleep(1)
    framed(s)
    wait_for(lambda: len(requests(s, "coordinator", "GET", "/me/hosts")) > reads, seconds=20,
             what="the hosts read after the reload")
    wait_for(lambda: computer_button(s), seconds=10, what="the computer's row")
    time.sleep(1)  # the answer's way from the core into the row
    eq(computer_button(s), {"text": "Open screen", "label": "Open %s’s screen" % COMPUTER_NAME, "title": None},
       "the screen button without a view-only host")


HOST_BANNER = "[data-vantor-banner=host]"
APP_BANNER = "[data-vantor-banner=app]"
STUDIO_NOTICE = ("Vantor Host 1.5.0 is available for Studio if it runs macOS 13 or later."
                 " Open Vantor Host on that computer and choose Check for updates.")
MORE = "button[aria-label='More for Vantor Chat']"
MENU = ".vantor-more [role=menu]"
STORED = "try { return localStorage.getItem(arguments[0]); } catch (e) { return null; }"


def dialog_calls(s, title):
    return [x["args"] for x in calls(s, "plugin:dialog|message") if x["args"].get("title") == title]


def answer_dialog(c, known, key):
    """Presses `key` in the native dialog that is not one of the `known` windows; answers its id."""
    pid = c.client_pid()
    dialog = wait_for_dialog(c.env, pid, known)
    xdotool(c.env, "windowactivate", "--sync", dialog, check=False)
    xdotool(c.env, "windowfocus", "--sync", dialog, check=False)
    time.sleep(0.5)
    xdotool(c.env, "key", "--clearmodifiers", key)
    return dialog


def menu_check_for_updates(s):
    if not present(s, MORE):
        # the menu is on the bar only while no conversation is open: Now
        s.wd.click(".vantor-sidebar-places .vantor-row-button")
        wait_for(lambda: present(s, MORE), what="the More button")
    if not present(s, MENU):
        s.wd.click(MORE)
    wait_for(lambda: present(s, MENU), what="the More menu")
    eq(click_text(s, MENU, "Check for updates"), True, "Check for updates in the More menu")


def case_updates(c):
    """The Host banner from the fake coordinator's list, the app banner and the update check from
    the service's manifest, a refused package, and the overlay a refused version brings."""
    if not shutil.which("xdotool"):
        print("dev-ui-e2e: updates: the dialog steps need xdotool; skipped")
        return
    with open(c.h.client, "rb") as f:
        package = f.read()
    packages = PackageServer(package)
    try:
        platform = "linux-" + os.uname().machine
        # Signed for other bytes: the install is refused.
        manifest = {"version": "99.0.0", "notes": None,
                    "platforms": {platform: {"url": packages.url, "signature": sign_package(package + b"x")}}}

        def offer(service):
            script(service, "coordinator", MANIFEST_PATH, body=manifest, method="GET", count=50)

        s = signed_in(c, service_args=("--control",), before_client=offer)
        framed(s)

        # The Host banner: shown for Studio, dismissed for good.
        wait_for(lambda: text_of(s, HOST_BANNER) == STUDIO_NOTICE, seconds=20,
                 what="the Host banner (got %r)" % text_of(s, HOST_BANNER))
        eq(s.wd.execute("return document.querySelector(arguments[0]).getAttribute('role');", HOST_BANNER),
           "status", "the Host banner's role")
        wait_for(lambda: present(s, APP_BANNER), seconds=20, what="the app banner")
        eq(text_of(s, APP_BANNER).startswith("Vantor Chat 99.0.0 is available."), True, "the app banner's text")
        s.shot("ui-update-banners")
        s.wd.click(HOST_BANNER + " button[aria-label=Dismiss]")
        wait_for(lambda: not present(s, HOST_BANNER), what="the Host banner to go")
        eq(json.loads(s.wd.execute(STORED, "a2a.hostUpdate.dismissed") or "[]"), ["host-app-studio:1.5.0"],
           "the stored Host dismissals")
        s.wd.execute("location.reload(); return true;")
        wait_for(lambda: s.wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__;"),
                 seconds=30, what="the page after the reload")
        framed(s)
        wait_for(lambda: present(s, APP_BANNER), seconds=20, what="the app banner after the reload")
        time.sleep(1)
        eq(present(s, HOST_BANNER), False, "the dismissed Host banner after the reload")

        # The More menu's check: the question, answered Later.
        current = s.invoke("check_for_update", {"quiet": True})["ok"]["currentVersion"]
        command_log(s)
        known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(c.client_pid()), check=False).stdout.split()
        menu_check_for_updates(s)
        wait_for(lambda: dialog_calls(s, "Update available"), seconds=20, what="the update question")
        asked = dialog_calls(s, "Update available")[0]
        prefix = "Version 99.0.0 is available (you have %s)." % current
        eq(asked["message"].startswith(prefix), True, "the question's text (got %r)" % asked["message"])
        eq(asked["buttons"], {"ok": "Install", "cancel": "Later"}, "the question's buttons")
        answer_dialog(c, known, "Escape")
        wait_for(lambda: "v99.0.0 available" in (text_of(s, MENU) or ""), seconds=20,
                 what="the status in the menu (got %r)" % text_of(s, MENU))
        s.shot("ui-update-later")

        # Install: the package is refused.
        menu_check_for_updates(s)
        wait_for(lambda: len(dialog_calls(s, "Update available")) == 2, seconds=20, what="the second question")
        answer_dialog(c, known, "Return")
        wait_for(lambda: dialog_calls(s, "Update failed"), seconds=60, what="the Update failed dialog")
        failed = dialog_calls(s, "Update failed")[0]
        eq(failed["kind"], "error", "the failure's kind")
        eq(failed["message"].startswith("update install failed: "), True,
           "the failure's text (got %r)" % failed["message"])
        eq(len(packages.seen), 1, "package requests")
        answer_dialog(c, known, "Return")
        wait_for(lambda: "v99.0.0 available" not in (text_of(s, MENU) or "") and
                 "Downloading" not in (text_of(s, MENU) or ""), what="the status cleared")
        s.shot("ui-update-failed")
    finally:
        packages.close()

    # The service refuses this version: the overlay, over an inert frame.
    script(s, "coordinator", "/me/hosts", status=409, body={"detail": "update the app"}, method="GET",
           headers={"x-a2a-error-code": "app_needs_update"})
    s.invoke("list_my_hosts")
    overlay = "[role=alertdialog][data-vantor-view=update-needed]"
    wait_for(lambda: present(s, overlay), seconds=20, what="the Update needed overlay")
    eq(text_of(s, overlay + " h1"), "Update needed", "the overlay's title")
    focused = "return document.activeElement && document.activeElement.textContent;"
    wait_for(lambda: s.wd.execute(focused) == "Update now", what="Update now focused (got %r)" % s.wd.execute(focused))
    eq(s.wd.execute("return document.querySelector('.vantor-frame').inert === true"
                    " || document.querySelector('.vantor-frame').hasAttribute('inert');"), True, "the inert frame")
    s.shot("ui-update-needed")


CASES = [
    case_frame,
    case_account_avatar,
    case_agent_list,
    case_chat_reply,
    case_chat_stop,
    case_markdown_reply,
    case_second_answer,
    case_quote_emoji,
    case_session_expired,
    case_second_launch_link,
    case_preferences,
    case_view_only_and_report,
    case_updates,
    case_file_previews,
    case_chat_history,
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.dev_service = os.path.abspath(opts.dev_service)
    # The tray host stand-in is built beside the client.
    h.watcher = os.path.join(os.path.dirname(h.client), "vantor_tray_watcher")
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "dev-ui-e2e")


if __name__ == "__main__":
    sys.exit(main())
