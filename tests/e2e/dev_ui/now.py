"""The Now page against the dev service's demo account: the greeting, what needs the person from the
default queue as the deck's own cards with Hide for today, the demo agent in its section, the
brief, a card put off from the page itself, and See all opening the deck."""

import json

from dev_e2e import calls, chat_opened, command_log, signed_in
from dev_ui.common import NEEDS, click_text, framed, present, text_of
from e2e import eq, wait_for

NOW = "[data-vantor-view=now]"
SECTION = NOW + " .vantor-now-needs"
TOP = ("const e = document.querySelector(arguments[0] + ' article[data-needs-item]');"
       " return e ? e.dataset.needsItem : null;")
HIDDEN_KEY = "vantor.needs.now.hiddenToday"
DECISIONS = ["run:run_demo_commit:approval_commit", "teamwork:weekly_report_handoff",
             "run:run_demo_domain:approval_renew"]
EVERY_ID = DECISIONS + ["mission:spring_newsletter", "mission:github_issue_report", "unsettled:demo"]
# The greeting the page should give by the local hour in the page.
GREETING = """
  const h = new Date().getHours();
  return (h < 12 ? 'Good morning' : h < 18 ? 'Good afternoon' : 'Good evening') + ', ' + arguments[0];
"""


def case_now_page(c):
    s = signed_in(c)
    framed(s)
    chat_opened(s)
    s.wd.click(".vantor-sidebar-places .vantor-row-button")
    wait_for(lambda: present(s, NOW), seconds=20, what="the Now page")

    first = s.service["account"]["name"].split()[0]
    before = s.wd.execute(GREETING, first)
    heading = text_of(s, NOW + " h1")
    if heading not in (before, s.wd.execute(GREETING, first)):
        raise AssertionError("the greeting: %r" % heading)

    # What needs the person: the three decisions of the default queue lead the five.
    wait_for(lambda: text_of(s, SECTION + " h2") == "Needs you 6", seconds=30, what="Needs you 6")
    wait_for(lambda: s.wd.execute(TOP, SECTION) == DECISIONS[0], seconds=20, what="the deck's first card")
    eq("See all 6" in text_of(s, SECTION), True, "See all 6")
    eq("Waiting on others · 1" in text_of(s, SECTION), True, "the decision someone else makes")

    # The demo agent has approvals waiting in its chat.
    name = s.service["demo_agent_name"]
    waiting = NOW + " .vantor-now-waiting li"
    wait_for(lambda: (text_of(s, waiting) or "").startswith(name + " needs you"), seconds=20,
             what="the demo agent waiting in its chat")
    wait_for(lambda: present(s, NOW + " .vantor-brief"), seconds=30, what="the brief")
    for theme in ("light", "dark"):
        s.wd.execute("__vantorAppearance.setPreference(arguments[0]); return true;", theme)
        s.shot("ui-now-%s" % theme)
    s.wd.execute("__vantorAppearance.setPreference('system'); return true;")

    # Hide for today: the link in the section's place, every current id kept until local midnight.
    eq(click_text(s, SECTION, "Hide for today"), True, "Hide for today")
    wait_for(lambda: not present(s, SECTION), seconds=10, what="the section hidden")
    eq(text_of(s, NOW + " .vantor-now-again"), "Needs you · 6", "the link in its place")
    hidden = json.loads(s.wd.execute("return localStorage.getItem(arguments[0]);", HIDDEN_KEY))
    eq(sorted(hidden["ids"]), sorted(EVERY_ID), "the ids hidden for today")
    midnight = s.wd.execute("const d = new Date(); d.setHours(24, 0, 0, 0); return d.getTime();")
    eq(hidden["until"], midnight, "hidden until the next local midnight")
    eq(s.wd.execute("return localStorage.getItem('vantor.needs.rail.hiddenToday');"), None,
       "the sidebar's own hide")
    s.shot("ui-now-hidden")
    s.wd.click(NOW + " .vantor-now-again")
    wait_for(lambda: present(s, SECTION), seconds=10, what="the section shown again")
    eq(s.wd.execute("return localStorage.getItem(arguments[0]);", HIDDEN_KEY), None, "the key after showing again")

    # A card decided on the page itself: Not now puts it off and the next one comes up.
    command_log(s)
    eq(click_text(s, SECTION + " article[data-needs-item]", "Not now"), True, "the card's Not now")
    wait_for(lambda: s.wd.execute(TOP, SECTION) == DECISIONS[1], seconds=20, what="the next card on the page")
    wait_for(lambda: [x["args"]["itemId"] for x in calls(s, "needs_snooze")] == [DECISIONS[0]], seconds=10,
             what="the snooze sent")
    s.shot("ui-now-deck-card")

    # See all opens the whole deck; the card put off no longer counts.
    wait_for(lambda: text_of(s, SECTION + " h2") == "Needs you 5", seconds=10, what="Needs you 5")
    eq(click_text(s, SECTION, "See all 5"), True, "See all 5")
    wait_for(lambda: present(s, NEEDS + " article"), seconds=20, what="the deck")
    s.shot("ui-now-deck")


CASES = [case_now_page]
