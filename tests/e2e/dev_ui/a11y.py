"""Accessibility of the main window: the checker from the web UI's dev packages runs in the real
client's page on each main screen in the light and the dark appearance, and any serious or critical
finding fails the case; and every modal dialog opens and closes from the keyboard alone, keeping
focus inside while open and handing it back on close."""

import os

from e2e import eq, wait_for
from dev_ui.common import ALT, CONTROL, ENTER, click_text, present, press, streaming
from dev_ui.agenda import REMINDER
from dev_ui.rooms import ROOM_VIEW, ROOMS, open_new_room

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
CHECKER = os.path.join(ROOT, "ui", "node_modules", "axe-core", "axe.min.js")
TAB = "\ue004"
SHIFT = "\ue008"
ESCAPE = "\ue00c"

PALETTE = "[role=dialog][aria-label=Commands]"
PREFERENCES = "[role=dialog][aria-label=Preferences]"
PANEL = ".vantor-needs-panel.is-panel [data-vantor-view=needs-you]"
NEW_ROOM = "[role=dialog][aria-labelledby=vantor-new-room-title]"
NOW = "[data-vantor-view=now]"
AGENDA = "[data-vantor-view=agenda]"
APPS = "[data-vantor-view=apps]"
CHAT = "[data-vantor-view=chat]"

# Runs the checker over the page; answers its violations, each with its nodes' targets and markup.
CHECK = """
  const found = await axe.run(document, {
    runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'best-practice']},
    resultTypes: ['violations'],
  });
  return found.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => ({target: n.target.join(' '), html: n.html, summary: n.failureSummary})),
  }));
"""

INSIDE = "const d = document.querySelector(arguments[0]); return !!d && d.contains(document.activeElement);"
MARK = ("const e = arguments[0] ? document.querySelector(arguments[0]) : document.activeElement;"
        " if (!e || e === document.body) return null;"
        " e.dataset.e2eOpener = '1'; return e.outerHTML.slice(0, 120);")
MARKED = "return document.activeElement && document.activeElement.dataset.e2eOpener === '1';"
UNMARK = "document.querySelectorAll('[data-e2e-opener]').forEach((e) => delete e.dataset.e2eOpener);"
FOCUSED = "const e = document.activeElement; return e ? e.outerHTML.slice(0, 160) : null;"
STOPS = ("return Array.from(document.querySelector(arguments[0]).querySelectorAll("
         "'button, input, select, textarea, a[href], [tabindex]')).filter((e) => e.tabIndex >= 0 && !e.disabled"
         " && e.checkVisibility()).length;")


def appearance(s, theme):
    s.wd.execute("window.__vantorAppearance.setPreference(arguments[0]);", theme)
    wait_for(lambda: s.wd.execute("return document.documentElement.classList.contains(arguments[0]);", theme),
             what="the %s appearance" % theme)


def check(s, screen, theme, found):
    """Runs the checker on what shows; keeps every finding under (screen, theme)."""
    if not s.wd.execute("return !!window.axe;"):
        with open(CHECKER, encoding="utf-8") as f:
            s.wd.execute(f.read() + "\n;return true;")
    violations = s.wd.run_async(CHECK, seconds=60)
    found.append((screen, theme, violations))
    s.shot("ui-a11y-%s-%s" % (screen, theme))


def counts(found):
    """Findings by impact, counted by node."""
    out = {}
    for _, _, violations in found:
        for v in violations:
            out[v["impact"]] = out.get(v["impact"], 0) + len(v["nodes"])
    return out


def escape_closes(s, css, what):
    press(s.wd, ESCAPE)
    wait_for(lambda: not present(s, css), what="Escape to close %s" % what)


def case_a11y_screens(c):
    if not os.path.exists(CHECKER):
        raise AssertionError("no %s: run script/bootstrap (npm ci in ui/)" % CHECKER)
    s = streaming(c)
    found = []
    room = None
    for theme in ("light", "dark"):
        appearance(s, theme)
        s.wd.click(".vantor-sidebar [aria-label=Team] .vantor-team-row .vantor-row-button")
        wait_for(lambda: present(s, CHAT), seconds=20, what="the chat")
        check(s, "chat", theme, found)

        press(s.wd, CONTROL, "k")
        wait_for(lambda: present(s, PALETTE), what="the palette")
        check(s, "palette", theme, found)
        escape_closes(s, PALETTE, "the palette")

        press(s.wd, CONTROL, ",")
        wait_for(lambda: present(s, PREFERENCES + " [role=switch]"), what="Preferences")
        check(s, "preferences", theme, found)
        escape_closes(s, PREFERENCES, "Preferences")

        press(s.wd, CONTROL, ALT, "n")
        wait_for(lambda: present(s, PANEL + " article"), seconds=20, what="the needs deck with its cards")
        check(s, "needs-deck", theme, found)
        escape_closes(s, PANEL, "the needs deck")

        s.wd.click(".vantor-sidebar-places .vantor-row-button")
        wait_for(lambda: present(s, NOW + " h1"), seconds=20, what="the Now page")
        wait_for(lambda: present(s, NOW + " .vantor-now-needs"), seconds=20, what="the Now page's needs")
        check(s, "now", theme, found)

        s.wd.execute("document.querySelector('[data-ui=\"app.agenda\"]').click();")
        wait_for(lambda: present(s, AGENDA + " .vantor-agenda-lane"), seconds=20, what="the Agenda's lanes")
        check(s, "agenda", theme, found)

        s.wd.click(".vantor-sidebar button[title='Apps your Agents built, and apps shared with everyone']")
        wait_for(lambda: present(s, APPS + " .vantor-apps-row"), seconds=20, what="the Apps page's rows")
        check(s, "apps", theme, found)
        eq(click_text(s, APPS, "Close Apps"), True, "Close Apps")
        wait_for(lambda: not present(s, APPS), seconds=10, what="the Apps page closed")

        if room is None:
            room = open_new_room(s)
        else:
            s.wd.click(ROOMS + " .vantor-team-row .vantor-row-button")
            wait_for(lambda: present(s, ROOM_VIEW), seconds=20, what="the Room")
        check(s, "room", theme, found)

    lines = []
    for screen, theme, violations in found:
        for v in violations:
            print("dev-ui-e2e: a11y %s/%s %s (%s): %d node(s)" % (screen, theme, v["id"], v["impact"], len(v["nodes"])))
            if v["impact"] in ("serious", "critical"):
                for n in v["nodes"]:
                    lines.append("%s/%s %s (%s): %s\n    at %s\n    %s\n    %s" % (
                        screen, theme, v["id"], v["impact"], v["help"], n["target"], n["html"],
                        (n["summary"] or "").replace("\n", "\n    ")))
    print("dev-ui-e2e: a11y findings by impact (nodes): %s" % counts(found))
    if lines:
        raise AssertionError("serious or critical accessibility findings:\n" + "\n".join(lines))


def cycles_inside(s, css, what):
    """Tab past every stop and Shift+Tab back round: focus stays in the dialog."""
    stops = s.wd.execute(STOPS, css)
    for keys in [(TAB,)] * (stops + 2) + [(SHIFT, TAB)] * (stops + 2):
        press(s.wd, *keys)
        if not s.wd.execute(INSIDE, css):
            raise AssertionError("%s let focus out on %s: %s" % (what, "+".join(
                "Shift" if k == SHIFT else "Tab" for k in keys), s.wd.execute(FOCUSED)))


def keyboard_round(s, css, open_keys, what, ready=None, back=None):
    """Marks the focused control (or `back`, where focus should come back to), opens the dialog by
    `open_keys`, checks focus in it and its Tab cycle, closes it with Escape from its last control
    and checks that focus came back."""
    s.wd.execute(UNMARK)
    opener = s.wd.execute(MARK, back)
    if opener is None:
        raise AssertionError("nothing focused before opening %s" % what)
    press(s.wd, *open_keys)
    wait_for(lambda: present(s, ready or css), seconds=20, what=what)
    wait_for(lambda: s.wd.execute(INSIDE, css), what="focus in %s (at %s)" % (what, s.wd.execute(FOCUSED)))
    cycles_inside(s, css, what)
    press(s.wd, SHIFT, TAB)
    press(s.wd, ESCAPE)
    wait_for(lambda: not present(s, css), what="Escape to close %s" % what)
    wait_for(lambda: s.wd.execute(MARKED), what="focus back on %s after %s (at %s)" % (
        opener, what, s.wd.execute(FOCUSED)))


def case_keyboard_dialogs(c):
    s = streaming(c)
    # The frame opened the demo chat; its composer has focus.
    wait_for(lambda: s.wd.execute("return !!document.activeElement && document.activeElement.tagName === 'TEXTAREA';"),
             seconds=20, what="the composer focused")
    keyboard_round(s, PALETTE, (CONTROL, "k"), "the palette")
    keyboard_round(s, PREFERENCES, (CONTROL, ","), "Preferences", ready=PREFERENCES + " [role=switch]")
    keyboard_round(s, PANEL, (CONTROL, ALT, "n"), "the needs panel", ready=PANEL + " article")
    eq(s.wd.execute("return document.querySelector('.vantor-pane').hasAttribute('inert');"), False,
       "the pane after the needs panel")

    # New Room from its sidebar button, reached and pressed with keys.
    s.wd.execute("document.querySelector(arguments[0]).focus();", ROOMS + " .vantor-new-room-button")
    keyboard_round(s, NEW_ROOM, (ENTER,), "New Room", ready=NEW_ROOM + " input[type=checkbox]")

    # The Agenda's question before stopping a reminder, from the reminder's Stop button.
    s.wd.execute("document.querySelector('[data-ui=\"app.agenda\"]').click();")
    wait_for(lambda: present(s, REMINDER), seconds=20, what="the demo agent's reminder")
    eq(s.wd.execute("for (const b of document.querySelectorAll(arguments[0] + ' button'))"
                    " if (b.textContent.trim() === 'Stop') { b.focus(); return true; } return false;", REMINDER),
       True, "the reminder's Stop focused")
    keyboard_round(s, AGENDA + " [role=alertdialog]", (ENTER,), "the question before stopping")

    # A menu item's dialog: the sign-out question from the account menu goes back to its button.
    account = ".vantor-account [aria-haspopup=menu]"
    s.wd.execute("document.querySelector(arguments[0]).focus();", account)
    press(s.wd, ENTER)
    wait_for(lambda: present(s, ".vantor-account-menu"), what="Enter to open the account menu")
    eq(s.wd.execute("for (const b of document.querySelectorAll('.vantor-account-menu [role=menuitem]'))"
                    " if (b.textContent.trim() === 'Sign out') { b.focus(); return true; } return false;"),
       True, "Sign out focused")
    keyboard_round(s, "[role=dialog][aria-labelledby=vantor-dialog-title]", (ENTER,), "the sign-out question",
                   back=account)
    eq(present(s, "[data-vantor-view=sign-in]"), False, "still signed in after Escape")
    s.shot("ui-keyboard-dialogs")


CASES = [case_a11y_screens, case_keyboard_dialogs]
