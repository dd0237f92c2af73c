"""The frame and its shortcuts, the account button's avatar, the agent list and opening an agent."""

import json
import time

from dev_e2e import TEAM_NAMES, calls, command_log, signed_in
from e2e import eq, wait_for
from dev_ui.common import (ALT, CONTROL, ENTER, NEEDS, NEEDS_CLOSE, click_text, framed, open_demo_agent, present,
    press, signed_in_by_browser, text_of, type_into)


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
    s.wd.click(NEEDS_CLOSE)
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


def case_preview_german(c):
    """The preview parameter on the main page: the German catalogue loads and the frame speaks it; the
    origin's root with the parameter opens the same page."""
    s = signed_in(c)
    framed(s)
    page = s.wd.url().split("#")[0].split("?")[0]
    eq(page.endswith("/index.html"), True, "the main page's address")
    s.wd.navigate(page + "?lang=de")
    wait_for(lambda: s.wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__"
                                  " && document.documentElement.lang === 'de';"),
             seconds=30, what="the page in German")
    eq(s.wd.execute("return document.documentElement.dir;"), "ltr", "the direction")
    wait_for(lambda: text_of(s, ".vantor-sidebar-places .vantor-row-button") == "Jetzt", seconds=20,
             what="the sidebar's Now row in German")
    wait_for(lambda: s.wd.execute(TEAM_NAMES) == [s.service["demo_agent_name"]], seconds=20,
             what="the demo agent on the team")
    s.shot("ui-frame-de")

    # The origin's root is the same page, with the parameter too.
    s.wd.navigate("vantor://localhost/?lang=it")
    wait_for(lambda: s.wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__"
                                  " && document.documentElement.lang === 'it';"),
             seconds=30, what="the root address in Italian")


LOGIN_OFFER = "Open Vantor Chat when you log in?"
# Where the toast line's toast ends and the composer starts, in the page's pixels.
TOAST_AND_COMPOSER = """
  const t = document.querySelector('.vantor-toast-line .vantor-toast');
  const c = document.querySelector('[data-vantor-view=chat] .vantor-composer');
  return t && c ? [t.getBoundingClientRect().bottom, c.getBoundingClientRect().top] : null;
"""


def case_first_run_offers(c):
    """The first signed-in start: the drag tip and the open-at-login offer stand one at a time, and
    the offer leaves the composer readable."""
    s = signed_in(c)
    framed(s)
    wait_for(lambda: present(s, ".vantor-jump-hint"), seconds=30, what="the drag tip")
    s.shot("ui-first-run-tip")
    # The offer's 4 s pass with the tip standing: it waits.
    time.sleep(6)
    eq(LOGIN_OFFER in (text_of(s, ".vantor-toast-line") or ""), False, "the offer beside the tip")
    click_text(s, ".vantor-jump-hint", "Got it")
    wait_for(lambda: LOGIN_OFFER in (text_of(s, ".vantor-toast-line") or ""), seconds=20, what="the offer")
    eq(present(s, ".vantor-jump-hint"), False, "the tip beside the offer")
    edges = s.wd.execute(TOAST_AND_COMPOSER)
    if edges is None or edges[0] > edges[1]:
        raise AssertionError("the offer over the composer: %r" % (edges,))
    s.shot("ui-first-run-offer")


CASES = [case_frame, case_account_avatar, case_agent_list, case_preview_german, case_first_run_offers]
