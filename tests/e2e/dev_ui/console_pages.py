"""Console pages from the chat: the demo agent's Settings opens its page on the console, in the
console sheet, or in the browser when the sheet cannot be minted; the chat stays as it was."""

import os

from dev_e2e import calls, install_browser, script, signed_in
from dev_ui.common import COMPOSER, agent_rows, chat_ready, click_text, loads, present, set_draft, sheet_windows
from e2e import eq, wait_for

DRAFT = "Half a thought, kept while the console is open"
RECOVERY = "[data-vantor-view=chat] .vantor-console-recovery"


def browsed(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.strip() for line in f if line.strip()]


def chat_state(s):
    """What the person sees of the chat: which agent, its rows, the draft, a recovery card."""
    return {
        "agent": s.wd.execute("return document.querySelector('[data-vantor-view=chat]').dataset.vantorId;"),
        "rows": agent_rows(s),
        "draft": s.wd.execute("return document.querySelector(arguments[0]).value;", COMPOSER),
        "card": present(s, RECOVERY),
    }


def open_settings(s):
    name = s.service["demo_agent_name"]
    s.wd.click('[data-vantor-view=chat] button[aria-label="More for %s"]' % name)
    wait_for(lambda: present(s, "[data-vantor-view=chat] [role=menu]"), seconds=10, what="the conversation menu")
    eq(click_text(s, "[data-vantor-view=chat] [role=menu]", "Settings"), True, "a Settings entry in the menu")


def close_sheet(s, c):
    """As the console page does when the person is done with it."""
    script(s, "coordinator", "/console/next", method="GET", body={"click": "done"})
    wait_for(lambda: not sheet_windows(c), seconds=20, what="the sheet to close")


def case_console_pages(c):
    log = install_browser(c)
    s = signed_in(c, service_args=("--control",))
    base = s.service["coordinator"].rstrip("/")
    path = "/agents/" + s.service["demo_agent"]
    page = base + path
    chat_ready(s)
    set_draft(s, DRAFT)
    before = chat_state(s)
    eq(before["card"], False, "a recovery card before any opening")

    # The sheet cannot be minted: the page goes to the browser at the console, no window opens.
    script(s, "coordinator", "/auth/app/web-sheet", status=500, method="POST", body={"detail": "mint failed"})
    open_settings(s)
    wait_for(lambda: page in browsed(log), seconds=20, what="the agent's page at the browser")
    eq([call["args"] for call in calls(s, "open_console_sheet")], [{"path": path, "place": "sheet"}],
       "the sheet asked for")
    eq(sheet_windows(c), [], "sheet windows after the failed mint")
    eq(chat_state(s), before, "the chat after the browser took the page")
    s.shot("ui-console-pages-browser")

    # Minted: the page opens in the sheet window; closing it leaves the chat as it was.
    open_settings(s)
    wait_for(lambda: len(sheet_windows(c)) == 1, seconds=30, what="the sheet window")
    wait_for(lambda: any(h.endswith("?path=" + path) for h in loads(s)), seconds=30,
             what="the agent's page in the sheet")
    s.shot("ui-console-pages-sheet-open")
    close_sheet(s, c)
    eq(chat_state(s), before, "the chat after the sheet closed")
    eq(browsed(log), [page], "pages at the browser")

    # And Settings opens a sheet again.
    open_settings(s)
    wait_for(lambda: len(sheet_windows(c)) == 1, seconds=30, what="the sheet window a second time")
    wait_for(lambda: len([h for h in loads(s) if h.endswith("?path=" + path)]) == 2, seconds=30,
             what="the agent's page in the second sheet")
    close_sheet(s, c)
    eq(chat_state(s), before, "the chat after the second sheet")
    s.shot("ui-console-pages")


CASES = [case_console_pages]
