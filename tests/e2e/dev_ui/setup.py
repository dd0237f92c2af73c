"""Connection setup: the deck's "Connect Google" card opens the demo chat on its setup card, which
pauses the agent, hands the Google sign-in over to the chat, resumes it and is cancelled again."""

from dev_e2e import calls, chat_opened, change_needs, command_log, script
from e2e import eq, wait_for
from dev_ui.common import ALT, CONTROL, present, press, signed_in_by_browser, text_of

PANEL = ".vantor-needs-panel.is-panel [data-vantor-view=needs-you]"
CHAT = "[data-vantor-view=chat]"
CARD = CHAT + " .vantor-setup-card"
MISSION = {"id": "mission:connect_google", "title": "Weekly inbox digest", "agent": "demo",
           "waiting_for": "Your Google Workspace account", "capability_id": "google-workspace"}
HEALTHY = {"available": True, "paused": False, "provider": "google", "kind": "account", "mode": "assist",
           "human_controlling": False}

CLICK = """
  const button = Array.from(document.querySelectorAll(arguments[0] + ' button'))
    .find((b) => b.textContent.trim() === arguments[1]);
  if (!button || button.disabled) return false;
  button.click();
  return true;
"""

STORED = """
  return Object.keys(sessionStorage).filter((k) => k.startsWith('vantor:setup:') && !k.endsWith(':history'));
"""


def click(s, scope, label):
    wait_for(lambda: s.wd.execute(CLICK, scope, label), seconds=20, what="the %r button" % label)


def requested(s, method, path):
    return [c for c in calls(s, "connection_request")
            if c["args"]["method"] == method and c["args"]["path"] == path]


def in_order(s, steps):
    """Whether the noted commands hold, in this order, one call matching each step."""
    at = 0
    for call in calls(s):
        if at < len(steps) and steps[at](call):
            at += 1
    return at == len(steps)


def request_is(method, path, body=None):
    return lambda c: (c["cmd"] == "connection_request" and c["args"]["method"] == method
                      and c["args"]["path"] == path and (body is None or c["args"].get("body") == body))


def presence_with(paused):
    def test(c):
        setup = c["args"].get("setup") if c["cmd"] == "me_presence" else None
        return isinstance(setup, dict) and setup.get("paused") is paused and setup.get("provider") == "google"
    return test


def case_setup_google_from_deck(c):
    # Signed in as a person would: the stored setup is the account's.
    s = signed_in_by_browser(c, service_args=("--control",))
    chat_opened(s)
    agent = s.service["demo_agent"]
    # The service's view of the shared session, for the health watch once the agent resumes.
    script(s, "cell", "/me/agents/%s/setup-status" % agent, body=HEALTHY, method="GET", count=200)
    change_needs(s, lists={"waiting_missions": [MISSION]})
    command_log(s)

    press(s.wd, CONTROL, ALT, "n")
    wait_for(lambda: "Connect Google" in (text_of(s, PANEL + " article") or ""), seconds=30,
             what="the connect card in the deck")
    click(s, PANEL + " article", "Connect Google")
    wait_for(lambda: text_of(s, CARD + " .vantor-setup-title") == "Connect Google Workspace", seconds=30,
             what="the demo chat on its Google setup card")
    eq(present(s, PANEL), False, "the deck once the card opened the chat")

    click(s, CARD, "Connect Google Workspace")
    google = "/fleet/agents/%s/google" % agent
    steps = [request_is("GET", "/fleet/agents/%s/introspect/activity" % agent), presence_with(True),
             request_is("POST", google + "/connect", {"chat_handoff": True}), presence_with(False)]
    wait_for(lambda: in_order(s, steps), seconds=45, what="pause, presence, connect and resume in order")
    eq(s.wd.execute(STORED) != [], True, "the setup kept in session storage")

    rows = "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent);"
    asked = lambda: [t for t in s.wd.execute(rows, CHAT + " .vantor-chat-row.is-user")
                     if "Help me connect Google Workspace." in t]
    wait_for(asked, seconds=30, what="the setup message in the chat")
    eq(asked()[0].startswith("Setup continued"), True, "the message collapsed as a setup row: %r" % asked()[0])
    s.shot("ui-setup-google")

    attempt = s.invoke("connection_request", {"path": google, "method": "GET"})["ok"]["attempt_id"]
    before = len(calls(s))
    click(s, CARD, "Cancel setup")
    wait_for(lambda: requested(s, "POST", google + "/cancel"), seconds=45, what="the cancel of the attempt")
    eq(requested(s, "POST", google + "/cancel")[-1]["args"]["body"], {"attempt_id": attempt}, "the cancel's body")
    wait_for(lambda: any(c["cmd"] == "me_presence" and c["args"].get("setup") is None
                         and c["args"].get("view") == "chat" for c in calls(s)[before:]),
             seconds=20, what="the presence without a setup")
    wait_for(lambda: not present(s, CARD), seconds=20, what="the setup card to go")
    eq(s.wd.execute(STORED), [], "the stored setup after cancelling")
    s.shot("ui-setup-cancelled")


CASES = [case_setup_google_from_deck]
