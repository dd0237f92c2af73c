"""The Apps page over the demo agent's app and the workspace's shared one, and an app opened in
its sandboxed frame from a freshly minted workspace token."""

from dev_e2e import calls, command_log, signed_in
from e2e import eq, wait_for
from dev_ui.common import CONTROL, ENTER, chat_ready, framed, press, present, type_into

PAGE = "[data-vantor-view=apps]"
VIEWER = PAGE + " [data-vantor-view=app-viewer]"
FRAME = VIEWER + " iframe.vantor-app-frame"
ROWS = ("return Array.from(document.querySelectorAll(arguments[0] + ' .vantor-apps-section'), (s) =>"
        " [s.getAttribute('aria-label'), Array.from(s.querySelectorAll('.vantor-apps-open'),"
        " (b) => b.getAttribute('aria-label'))]);")


def sections(s):
    return s.wd.execute(ROWS, PAGE)


def click(s, css):
    s.wd.execute("document.querySelector(arguments[0]).click();", css)


def case_apps_page(c):
    """The sidebar's Apps lists the demo agent's Notes and the shared one; opening Notes mints a
    workspace token and frames its page sandboxed without a referrer; Back returns to the list."""
    s = signed_in(c)
    framed(s)
    command_log(s)
    name = s.service["demo_agent_name"]
    agent = s.service["demo_agent"]
    click(s, ".vantor-sidebar button[title='Apps your Agents built, and apps shared with everyone']")
    want = [["Your Agents’ apps", ["Open Notes, by %s" % name]],
            ["Shared in your workspace", ["Open Notes, by alice"]]]
    wait_for(lambda: sections(s) == want, seconds=20, what="the demo agent's app and the shared one")
    eq([call["args"] for call in calls(s, "workspace_agent_apps")], [{"agent": agent}], "the apps read")
    s.shot("ui-apps")

    click(s, PAGE + " .vantor-apps-row[data-owner='%s'] .vantor-apps-open" % agent)
    wait_for(lambda: present(s, FRAME), seconds=20, what="the app's frame")
    eq([call["args"] for call in calls(s, "workspace_app_token")], [{"agent": agent, "slug": "notes"}],
       "the token minted")
    attrs = s.wd.execute("const f = document.querySelector(arguments[0]);"
                         " return [f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'), f.getAttribute('src')];",
                         FRAME)
    eq(attrs[0], "allow-scripts allow-forms allow-downloads allow-modals", "the frame's sandbox")
    eq(attrs[1], "no-referrer", "the frame's referrer policy")
    page = "%s/a/%s/apps/notes/t/celltok-" % (s.service["cell"].rstrip("/"), agent)
    eq(attrs[2].startswith(page) and attrs[2].endswith("/"), True, "the minted page URL (%s)" % attrs[2])
    s.shot("ui-apps-viewer")

    click(s, VIEWER + " button[aria-label='Back to apps']")
    wait_for(lambda: sections(s) == want, seconds=20, what="the list again")
    eq(present(s, FRAME), False, "no frame left")


TOOL = "[data-vantor-view=workbench] [data-vantor-view=workbench-apps]"


def case_apps_tool(c):
    """The demo agent's Apps tab lists Notes with the shared one; opening Notes mints through the
    agent's connection and offers to ask the agent about the open app."""
    s = signed_in(c)
    chat_ready(s)
    name = s.service["demo_agent_name"]
    press(s.wd, CONTROL, "k")
    wait_for(lambda: present(s, ".vantor-palette input"), what="the palette")
    type_into(s.wd, ".vantor-palette input", "computer: Apps")
    type_into(s.wd, ".vantor-palette input", ENTER)
    wait_for(lambda: present(s, TOOL + " .vantor-apps-row[data-slug=notes]"), seconds=20, what="the Apps tab's list")
    eq(s.wd.execute("return document.querySelector(arguments[0] + ' h3').textContent;", TOOL), "%s’s apps" % name,
       "the tool's heading")
    eq(present(s, TOOL + " .vantor-apps-row[data-owner=alice]"), True, "the shared app under the agent's own")
    click(s, TOOL + " .vantor-apps-row[data-slug=notes]:not([data-owner]) .vantor-apps-open")
    wait_for(lambda: present(s, TOOL + " iframe.vantor-app-frame"), seconds=20, what="the app's frame")
    minted = [call["args"] for call in calls(s, "app_token")]
    eq([m["slug"] for m in minted], ["notes"], "the token minted through the agent")
    eq(present(s, TOOL + " input[aria-label='Ask %s about this app']" % name), True, "the ask bar")
    s.shot("ui-apps-tool")


CASES = [case_apps_page, case_apps_tool]
