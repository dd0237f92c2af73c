"""Capability help: a reply's card finds an ability switched off by policy, turns it on after the
confirmation and, once ready, sends the request that needed it again."""

from dev_e2e import calls, clear_scripts, demo_reply, script, signed_in
from e2e import eq, wait_for
from dev_ui.common import AGENT_ROWS, COMPOSER, ENTER, chat_ready, present, set_draft, text_of, type_into

CARD = AGENT_ROWS + " .vantor-help-card"
DIALOG = "[data-vantor-view=chat] .vantor-help-confirm"
ABILITY = "web-search"
ASKED = "Find this week's news about solar panels"


def statuses(on):
    """The demo agent's capability statuses: web search switched off by policy, or on."""
    return {"capability_statuses": [{
        "id": ABILITY, "label": "Web search", "detail": "Lets the Agent look things up on the web.",
        "remediation": "Turn web search on in the Agent's abilities.", "effective": on,
        "primary_state": "ready" if on else "disabled",
        "blockers": [] if on else [{"code": "policy_disabled"}],
        "action": {"kind": "open_settings", "surface": "agent_abilities", "setting_key": "web_search",
                   "setting_control": "toggle", "caller_can_act": True, "setup_owner": "workspace_admin",
                   "temporary_grant_supported": False, "provider": ""}}]}


CLICK = """
  const button = Array.from(document.querySelectorAll(arguments[0] + ' button'))
    .find((b) => b.textContent.trim() === arguments[1]);
  if (!button || button.disabled) return false;
  button.click();
  return true;
"""


def click(s, scope, label):
    wait_for(lambda: s.wd.execute(CLICK, scope, label), seconds=30, what="the %r button" % label)


def replies(s):
    reply = s.service["demo_reply"]
    return s.wd.execute("return Array.from(document.querySelectorAll(arguments[0]))"
                        ".filter((e) => e.textContent.includes(arguments[1])).length;", AGENT_ROWS, reply)


def case_capability_help(c):
    s = signed_in(c, service_args=("--control",))
    agent = s.service["demo_agent"]
    capabilities = "/fleet/agents/%s/capabilities" % agent
    script(s, "cell", capabilities, method="GET", body=statuses(False), count=100)
    chat_ready(s)

    demo_reply(s, parts=[{"kind": "data", "data": {
        "kind": "capability_help", "capability_id": ABILITY,
        "origin_message_id": "{origin_message_id}", "origin_context_id": "{context_id}"}}])
    set_draft(s, ASKED)
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: replies(s) == 1, seconds=30, what="the demo agent's reply")
    wait_for(lambda: present(s, CARD) and "Turn on" in (text_of(s, CARD + " .vantor-help-actions") or ""),
             seconds=30, what="the help card offering Turn on")
    eq(text_of(s, CARD + " .vantor-help-title"), "Web search", "the card's title")
    eq(text_of(s, CARD + " .vantor-help-text"), "This ability needs to be enabled before the Agent can use it.",
       "the card's text")
    sent = calls(s, "send_message_stream")
    eq(len(sent), 1, "messages sent")
    origin = sent[0]["args"]["originMessageId"]
    s.shot("ui-help-turn-on")

    click(s, CARD, "Turn on")
    wait_for(lambda: present(s, DIALOG), seconds=15, what="the turn-on confirmation")
    eq(text_of(s, DIALOG + " h2"), "Turn on Web search for this Agent?", "the confirmation's question")
    # From the enable on, the service reports the ability on.
    clear_scripts(s)
    script(s, "cell", capabilities, method="GET", body=statuses(True), count=100)
    click(s, DIALOG, "Turn on")
    wait_for(lambda: calls(s, "agent_ability_enable"), seconds=20, what="the enable command")
    eq(calls(s, "agent_ability_enable")[0]["args"],
       {"agentName": agent, "settingKey": "web_search", "capabilityId": ABILITY}, "the enable as sent")
    wait_for(lambda: text_of(s, CARD + " .vantor-help-title") == "Web search is ready", seconds=20,
             what="the card once the ability is on")
    eq(s.wd.execute("return document.querySelector(arguments[0]).classList.contains('is-success');", CARD), True,
       "the card's success tone")
    s.shot("ui-help-ready")

    click(s, CARD, "Continue original request")
    wait_for(lambda: len(calls(s, "send_message_stream")) == 2, seconds=20, what="the request sent again")
    again = calls(s, "send_message_stream")[1]["args"]
    eq((again["text"], again["originMessageId"]), (ASKED, origin), "the request sent again with its origin")
    wait_for(lambda: replies(s) == 2, seconds=30, what="the demo agent's second answer")
    asked = s.wd.execute("return Array.from(document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-row.is-user'))"
                         ".filter((e) => e.textContent.includes(arguments[0])).length;", ASKED)
    eq(asked, 1, "the request's row, moved rather than repeated")
    # The card on the earlier reply no longer offers to continue, and no longer needs the person.
    eq("Continue original request" in (text_of(s, CARD + " .vantor-help-actions") or ""), False,
       "Continue on the earlier card")
    eq("Needs you" in (text_of(s, ".vantor-sidebar [aria-label=Team] .vantor-row-status") or ""), False,
       "the roster's count of cards that need the person")
    s.shot("ui-help-continued")


CASES = [case_capability_help]
