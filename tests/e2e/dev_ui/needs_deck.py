"""The needs-you deck as the keyboard's side panel, against the dev service's default queue."""

import time

from dev_e2e import calls, command_log, signed_in
from e2e import eq, wait_for
from dev_ui.common import ALT, CONTROL, NEEDS, NEEDS_CLOSE, framed, present, press, text_of

PANEL = ".vantor-needs-panel.is-panel [data-vantor-view=needs-you]"
CARD = PANEL + " article"
COUNT = PANEL + " .vantor-deck-count"
# The decision keys count only a moment after a card appears.
SETTLE = 0.5

TOASTS = "return Array.from(document.querySelectorAll(arguments[0] + ' [role=status]'), (e) => e.textContent);"
CARD_TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';"


def toasts(s):
    return s.wd.execute(TOASTS, PANEL)


def card_text(s):
    return s.wd.execute(CARD_TEXT, CARD)


def position(s):
    """(position, total) from the panel's "{position} of {total}" line."""
    words = (text_of(s, COUNT) or "").split(" of ")
    return (int(words[0]), int(words[1])) if len(words) == 2 else (0, 0)


def go_to(s, has, what):
    """Presses J until the card on screen holds `has` (the deck wraps round)."""
    for _ in range(12):
        if has in card_text(s):
            time.sleep(SETTLE)
            return
        before = position(s)
        press(s.wd, "j")
        wait_for(lambda: position(s) != before or has in card_text(s), seconds=5, what="J to move on")
    raise AssertionError("no card with %r (%s) in the deck" % (has, what))


CLICK = """
  const button = Array.from(document.querySelectorAll(arguments[0] + ' button'))
    .find((b) => b.textContent.trim() === arguments[1]);
  if (!button || button.disabled) return false;
  button.click();
  return true;
"""


def click_in_card(s, label):
    """Clicks the card's button once it is there and enabled (decisions lock the deck a moment)."""
    wait_for(lambda: s.wd.execute(CLICK, CARD, label), seconds=5, what="the card's %r button" % label)


def case_needs_deck(c):
    s = signed_in(c)
    framed(s)
    command_log(s)

    press(s.wd, CONTROL, ALT, "n")
    wait_for(lambda: present(s, PANEL), what="Ctrl+Alt+N to open the panel deck")
    eq(text_of(s, NEEDS + " h1"), "Needs you", "the deck's heading")
    wait_for(lambda: position(s)[1] >= 4, seconds=20, what="the default queue in the deck")
    s.shot("ui-needs-deck-panel")

    # J and K move through the cards, at once.
    first = card_text(s)
    press(s.wd, "j")
    wait_for(lambda: position(s)[0] == 2, what="J to the second card")
    press(s.wd, "k")
    wait_for(lambda: position(s)[0] == 1, what="K back to the first card")
    eq(card_text(s), first, "the first card again")

    # A on the teamwork decision: accepted at once.
    go_to(s, "Plan decision", "the teamwork decision")
    press(s.wd, "a")
    wait_for(lambda: "Accepted" in toasts(s), what="the Accepted toast")
    decided = calls(s, "needs_you_decide")
    eq([c["args"]["decision"] for c in decided], ["approve"], "the decision sent")
    s.shot("ui-needs-deck-accepted")

    # A on the commit run approval holds it; Z drops it and nothing is sent.
    go_to(s, "Act for you", "the commit run approval")
    press(s.wd, "a")
    wait_for(lambda: any(t.startswith("Sending in 5 seconds") or t.startswith("Sending in 4 seconds")
                         for t in toasts(s)), what="the count-down")
    s.shot("ui-needs-deck-held")
    press(s.wd, "z")
    wait_for(lambda: "Undone · nothing was sent" in toasts(s), what="the Undo toast")
    time.sleep(6)
    eq(len(calls(s, "needs_you_decide")), 1, "decisions sent after Undo")

    # N snoozes it, until a time in whole seconds.
    go_to(s, "Act for you", "the commit run approval, back after Undo")
    press(s.wd, "n")
    wait_for(lambda: calls(s, "needs_snooze"), what="the snooze")
    until = calls(s, "needs_snooze")[0]["args"]["until"]
    eq(isinstance(until, int) and until > time.time() + 3000, True, "the snooze's end in whole seconds (%r)" % until)

    # The review card's Approve continues it with approval.
    go_to(s, "Ask for changes", "the mission review card")
    click_in_card(s, "Approve")
    wait_for(lambda: calls(s, "needs_mission_continue"), what="the review approval")
    args = calls(s, "needs_mission_continue")[0]["args"]
    eq((args["answer"], args["approve"]), ("Approved as shown. Go ahead.", True), "the review's answer")

    # The connect card names its service; carrying on answers the mission.
    go_to(s, "Connect GitHub", "the connect mission card")
    s.shot("ui-needs-deck-connect")
    click_in_card(s, "It’s connected, carry on")
    wait_for(lambda: len(calls(s, "needs_mission_continue")) == 2, what="the connect card's answer")
    eq(calls(s, "needs_mission_continue")[1]["args"]["itemId"], "mission:github_issue_report", "the card answered")

    # The 10-run stuck card lists 8 and clears all 10.
    go_to(s, "+2 more requests", "the 10-run stuck card")
    s.shot("ui-needs-deck-stuck")
    click_in_card(s, "I checked, clear them")
    click_in_card(s, "Yes, clear")
    wait_for(lambda: calls(s, "needs_stuck_clear"), what="the stuck clear")
    eq(len(calls(s, "needs_stuck_clear")[0]["args"]["runs"]), 10, "runs cleared")

    s.wd.click(NEEDS_CLOSE)
    wait_for(lambda: not present(s, NEEDS), what="the deck to close")


CASES = [case_needs_deck]
