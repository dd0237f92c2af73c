"""Needs-you in the main window against the dev service's demo queue: the sidebar's Now group and
Hide for today, the demo agent's approval card and waiting dock, an approval in place through the
decision route, the tray's count, and a desktop notification for something new while another
window is in front."""

import json
import os
import subprocess

from dev_e2e import calls, change_needs, requests, signed_in
from dev_ui.common import NEEDS, agent_rows, chat_ready, click_text, present, text_of
from dialogs_e2e import xdotool
from e2e import eq, wait_for

COMMIT = "run:run_demo_commit:approval_commit"
COMMIT_TITLE = "Commit the README fix to the demo repository"
RAIL = ".vantor-sidebar .vantor-needs-rail"
RAIL_TITLES = ("return Array.from(document.querySelectorAll(arguments[0] + ' .vantor-needs-row .vantor-row-name'),"
               " (e) => e.textContent);")
CARD = '[data-vantor-view=chat] .vantor-needs-card[data-needs-item="%s"]' % COMMIT
DOCK = "[data-vantor-view=chat] .vantor-needs-dock"
HIDDEN_KEY = "vantor.needs.rail.hiddenToday"

# Clicks the card's Approve and answers what the card says once the page has drawn the click.
APPROVE_IN_PLACE = """
  const card = document.querySelector(args[0]);
  const approve = Array.from(card.querySelectorAll('button')).find((b) => b.textContent.trim() === 'Approve');
  approve.click();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return card.textContent;
"""


def tray_labels(c):
    return [e["label"] for e in c.tray_menu()]


def case_needs_in_main_window(c):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise AssertionError("this case runs on a session bus (dbus-run-session)")
    c.start_tray_host(notifications=True)
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    c.expect_tray_item()
    queue = s.invoke("needs_you_list")["ok"]
    digest = next(i["binding_digest"] for i in queue["items"] if i["id"] == COMMIT)

    # The sidebar group: decisions by expiry, then the missions, the stuck card past the first five;
    # one decided elsewhere.
    wait_for(lambda: present(s, RAIL + " .vantor-needs-row"), seconds=30, what="the sidebar's Needs you rows")
    name = s.service["demo_agent_name"]
    eq(s.wd.execute(RAIL_TITLES, RAIL),
       [COMMIT_TITLE, "Let Research Agent hand the weekly report to Demo Agent", "Renew the demo domain for one year",
        "Spring newsletter", "Weekly issue report"], "the group's rows")
    eq("See all 6" in text_of(s, RAIL), True, "the link to the rest")
    eq(text_of(s, RAIL + " .vantor-needs-heading"), "Needs you6", "the group's heading and count")
    first = s.wd.execute("return document.querySelector(arguments[0] + ' .vantor-needs-row button')"
                         ".getAttribute('aria-label');", RAIL)
    eq(first, "%s: %s (acts for you)" % (name, COMMIT_TITLE), "the first row's accessible name")
    line = text_of(s, RAIL + " .vantor-needs-row .vantor-needs-line")
    if not (line.startswith(name + " · ") and line.endswith(" left")):
        raise AssertionError("the first row's time left: %r" % line)
    eq("Waiting on others · 1" in text_of(s, RAIL), True, "the decision someone else makes")
    wait_for(lambda: "Needs you (6)" in tray_labels(c), seconds=20, what="the tray's count of 6")
    s.shot("ui-needs-rail")

    # Hide for today: the group gives way to its link until midnight, with every current id kept.
    s.wd.click(RAIL + ' button[aria-label="More for Needs you"]')
    wait_for(lambda: present(s, RAIL + " [role=menu]"), seconds=10, what="the group's menu")
    eq(click_text(s, RAIL + " [role=menu]", "Hide for today"), True, "Hide for today in the menu")
    wait_for(lambda: not present(s, RAIL), seconds=10, what="the group hidden")
    eq(text_of(s, ".vantor-sidebar .vantor-needs-again"), "Needs you · 6", "the link in its place")
    hidden = json.loads(s.wd.execute("return localStorage.getItem(arguments[0]);", HIDDEN_KEY))
    eq(sorted(hidden["ids"]), sorted([COMMIT, "teamwork:weekly_report_handoff", "run:run_demo_domain:approval_renew",
                                      "mission:spring_newsletter", "mission:github_issue_report", "unsettled:demo"]),
       "the ids hidden for today")
    midnight = s.wd.execute("const d = new Date(); d.setHours(24, 0, 0, 0); return d.getTime();")
    eq(hidden["until"], midnight, "hidden until the next local midnight")
    s.shot("ui-needs-hidden")
    s.wd.click(".vantor-sidebar .vantor-needs-again")
    wait_for(lambda: present(s, RAIL), seconds=10, what="the group shown again")
    eq(s.wd.execute("return localStorage.getItem(arguments[0]);", HIDDEN_KEY), None, "the key after showing again")

    # The demo agent's chat: the card under its message, the dock above the composer.
    wait_for(lambda: present(s, CARD), seconds=20, what="the approval card in the demo agent's chat")
    wait_for(lambda: (text_of(s, DOCK + " .vantor-needs-dock-title") or "") == "2 things waiting for your OK",
             seconds=20, what="the dock's heading")
    eq("1 of 2" in text_of(s, DOCK), True, "the dock's place")
    eq(present(s, DOCK + ' button[aria-label^="Approve: "]'), False, "in-place approval in the dock beside a card")
    eq(COMMIT_TITLE in text_of(s, CARD), True, "the card's title")
    s.shot("ui-needs-chat")

    # Approving in place: held 5 s with Undo, then sent through the decision route with its digest.
    held = s.wd.run_async(APPROVE_IN_PLACE, CARD)
    if not held.startswith("Sending in 5 s"):
        raise AssertionError("the card right after Approve: %r" % held)
    eq(calls(s, "needs_you_decide"), [], "decisions sent while held")
    s.shot("ui-needs-held")
    sent = wait_for(lambda: calls(s, "needs_you_decide"), seconds=15, what="needs_you_decide after the hold")
    eq(sent[0]["args"], {"itemId": COMMIT, "decision": "approve", "bindingDigest": digest, "expectedVersion": 1,
                         "attestation": None}, "the decision as sent")
    wait_for(lambda: (text_of(s, CARD) or "").startswith("You approved: " + COMMIT_TITLE), seconds=15,
             what="the card to say it was approved")
    decided = [r for r in requests(s, "cell", "POST") if r["target"].endswith("/decision")]
    eq(len(decided), 1, "decisions at the cell")
    eq(json.loads(decided[0]["body"])["binding_digest"], digest, "the digest the cell got")
    wait_for(lambda: "Needs you (5)" in tray_labels(c), seconds=20, what="the tray's count after the approval")
    wait_for(lambda: (text_of(s, DOCK + " .vantor-needs-dock-title") or "") == "%s is waiting for your OK" % name,
             seconds=20, what="the dock with one item left")
    s.shot("ui-needs-approved")

    # Another window in front: a new item comes as a desktop notification.
    other = c.procs.start("other client", ["xmessage", "-name", "vantor-needs-other", "another client"], env=c.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = []
    wait_for(lambda: found.extend(xdotool(c.env, "search", "--onlyvisible", "--classname", "vantor-needs-other",
                                          check=False).stdout.split()) or found,
             seconds=10, what="the other client's window")
    xdotool(c.env, "windowactivate", "--sync", found[0], check=False)
    wait_for(lambda: s.invoke("desktop_app_focused") == {"ok": False}, seconds=10, what="the app out of focus")
    change_needs(s, item={
        "id": "run:run_demo_summary:approval_send", "kind": "run_approval", "agent": s.service["demo_agent"],
        "title": "Send the weekly summary to the team", "risk_class": "external_write", "can_decide": True,
        "binding_digest": "sha256:" + "0" * 64, "version": 1, "content_verified": True})
    note = c.expect_watcher("notify", seconds=60)
    eq(note.split("\t")[1:], ["Vantor Chat", "Something is waiting for your OK in Vantor Chat"],
       "the notification's title and body")
    wait_for(lambda: "Needs you (6)" in tray_labels(c), seconds=20, what="the tray's count with the new item")
    s.shot("ui-needs-notified")

    # Back to the window within a minute of the notification: the deck opens.
    other.kill()
    main = xdotool(c.env, "search", "--name", "^Vantor Chat$").stdout.split()
    xdotool(c.env, "windowactivate", "--sync", main[0], check=False)
    wait_for(lambda: present(s, NEEDS), seconds=15, what="the deck on coming back to the window")
    s.shot("ui-needs-back")


COMMIT_DONE = "Committed the README fix to the demo repository."


def case_approved_run_brings_reply(c):
    """Approving the commit in the chat: with nothing else to tell the page, the chat is read again
    every 5 s after the decision, and the demo agent's newer reply shows under the card."""
    s = signed_in(c)
    chat_ready(s)
    wait_for(lambda: present(s, CARD), seconds=20, what="the approval card in the demo agent's chat")
    held = s.wd.run_async(APPROVE_IN_PLACE, CARD)
    if not held.startswith("Sending in 5 s"):
        raise AssertionError("the card right after Approve: %r" % held)
    wait_for(lambda: calls(s, "needs_you_decide"), seconds=15, what="needs_you_decide after the hold")
    reads = len(calls(s, "agent_timeline"))
    wait_for(lambda: any(COMMIT_DONE in row for row in agent_rows(s)), seconds=30,
             what="the demo agent's reply after the approval")
    if len(calls(s, "agent_timeline")) <= reads:
        raise AssertionError("the reply came without a read of the chat")
    eq((text_of(s, CARD) or "").startswith("You approved: " + COMMIT_TITLE), True, "the card after the reply")
    s.shot("ui-needs-approved-reply")


CASES = [case_needs_in_main_window, case_approved_run_brings_reply]
