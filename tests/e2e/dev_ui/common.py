"""What the web UI's end-to-end cases share: keys, page queries, the signed-in client and the demo chat."""

import json

from dev_e2e import TEAM_NAMES, chat_opened, command_log, install_browser, push_frame, requests, signed_in
from dialogs_e2e import xdotool
from e2e import WebDriverError, wait_for


CONTROL = "\ue009"
ALT = "\ue00a"
ENTER = "\ue007"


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
    name = s.service["account"]["name"]
    try:
        wait_for(lambda: name in s.wd.execute(foot), seconds=20, what="the sidebar to name the demo account")
    except AssertionError:
        # The status waits 300 ms for the account's profile refresh and the page reads it once, so
        # on a loaded machine the first page may go on saying "You"; the refreshed name is kept and
        # comes with the next page.
        if "You" not in s.wd.execute(foot):
            raise
        print("dev-ui-e2e: the profile refresh outlasted the status's wait; the page is reloaded once")
        logged = s.wd.execute("return !!window.__calls;")
        reload_page(s)
        if logged:
            command_log(s)
        wait_for(lambda: name in s.wd.execute(foot), seconds=20, what="the sidebar to name the demo account")
    wait_for(lambda: s.wd.execute(TEAM_NAMES) == [s.service["demo_agent_name"]], seconds=20,
             what="the demo agent on the team")


def reload_page(s):
    """Reloads main's page and waits for the new one to have drawn: the old page answers the
    readiness check until it is gone, and a command log put into it would be lost, or land in the
    new page while its modules are still evaluating."""
    s.wd.execute("window.__vantorOldPage = true; location.reload(); return true;")
    wait_for(lambda: s.wd.execute("return !window.__vantorOldPage && document.readyState === 'complete'"
                                  " && !!window.__VANTOR__ && !!document.querySelector('#root > *');"),
             seconds=30, what="the page after the reload")


def streaming(c):
    """A signed-in client of a dev service with --control, the demo chat open (the frame opens it
    by itself first), its event stream taking pushed frames; the command log runs from here."""
    s = signed_in(c, service_args=("--control",))
    framed(s)
    chat_opened(s)
    command_log(s)
    wait_for(lambda: push_frame(s, {"type": "e2e.ping"}) >= 1, seconds=20, what="the client's event stream")
    return s


TEAM_ROW = ".vantor-sidebar [aria-label=Team] .vantor-team-row .vantor-row-button"
NEEDS = ".vantor-needs-panel [data-vantor-view=needs-you]"
# The deck's own way out: "Close" in the side panel, "Back" or "Back to Now" full screen.
NEEDS_CLOSE = NEEDS + " .vantor-deck-close"


def open_demo_agent(s):
    """Opens the demo agent from its sidebar row; answers the chat pane's agent id."""
    s.wd.click(TEAM_ROW)
    wait_for(lambda: present(s, "[data-vantor-view=chat]"), seconds=20, what="the chat pane")
    return s.wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;")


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


COMPOSER = "[data-vantor-view=chat] .vantor-composer-text"
AGENT_ROWS = "[data-vantor-view=chat] .vantor-chat-row.is-agent:not(.is-live)"


def chat_ready(s):
    framed(s)
    open_demo_agent(s)
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=20, what="the composer")
    command_log(s)


def open_computer_tab(s, tab, css):
    """The palette opens the demo agent's computer on `tab` ("Files", "Work", …); waits for `css`."""
    name = s.service["demo_agent_name"]
    press(s.wd, CONTROL, "k")
    wait_for(lambda: present(s, ".vantor-palette input"), what="the palette")
    type_into(s.wd, ".vantor-palette input", "computer: " + tab)
    entry = "Open %s’s computer: %s" % (name, tab)
    wait_for(lambda: (text_of(s, ".vantor-palette [role=option]") or "").startswith(entry),
             what="the palette's %s entry first" % tab)
    type_into(s.wd, ".vantor-palette input", ENTER)
    wait_for(lambda: present(s, css), seconds=20, what="the %s tab" % tab)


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


def toast(s):
    return text_of(s, ".vantor-toast-line .vantor-toast-text")


def past_drag_tip(s, ready, seconds=30):
    """On the first signed-in start the drag tip comes first and the open-at-login offer waits
    while it stands: waits for `ready` or the tip, and dismisses the tip."""
    tip = ".vantor-jump-hint"
    wait_for(lambda: ready() or present(s, tip), seconds=seconds, what="the drag tip or what follows it")
    if not ready() and present(s, tip):
        click_text(s, tip, "Got it")


# ---------------------------------------------------------------- the console sheet
# The fake coordinator's console pages report what they see (POST /console/report) and take their
# next step from GET /console/next.

SHEET_TITLE = "^Vantor$"


def reports(s, kind=None):
    got = [json.loads(r["body"]) for r in requests(s, "coordinator", "POST", "/console/report")]
    return [r for r in got if kind is None or r["kind"] == kind]


def loads(s):
    return [r["href"] for r in reports(s, "load")]


def sheet_windows(c):
    r = xdotool(c.env, "search", "--onlyvisible", "--name", SHEET_TITLE, check=False)
    return r.stdout.split()


def page_handles(wd, home, prefix):
    """The other windows' pages whose label starts with `prefix`, as (handle, label); `home` stays current."""
    found = []
    for h in wd.handles():
        if h == home:
            continue
        try:
            wd.switch_to(h)
            label = wd.execute("return window.__VANTOR__ ? __VANTOR__.label : null;")
        except WebDriverError as e:
            # A window that closes between the listing and the switch is simply gone.
            if "no such window" not in str(e):
                raise
            label = None
        finally:
            wd.switch_to(home)
        if label and label.startswith(prefix):
            found.append((h, label))
    return found
