"""The demo agent's daily model allowance in its chat (a warning, then the block and the reset for
today) and a model-change offer in a reply, decided from its card."""

from dev_e2e import calls, demo_reply, script
from dev_ui.common import AGENT_ROWS, COMPOSER, ENTER, chat_ready, click_text, present, set_draft, text_of, type_into
from dev_e2e import signed_in
from e2e import eq, wait_for

NOTICE = "[data-vantor-view=chat] .vantor-chat-allowance"
DIALOG = "[data-vantor-view=chat] .vantor-chat-allowance-reset"
CARD = AGENT_ROWS + " .vantor-chat-proposal"
PROPOSAL = "mpr_0123456789abcdef01234567"
# The next midnight UTC as the page shows it: local hour and minutes.
MIDNIGHT = ("const d = new Date();"
            " return new Intl.DateTimeFormat('en', {hour: 'numeric', minute: '2-digit'})"
            ".format(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1));")


def budget_at(s, used):
    """The demo agent's next allowance read answers `used` hundredths of a 10.00 limit."""
    path = "/fleet/agents/%s/inference-budget" % s.service["demo_agent"]
    script(s, "cell", path, method="GET", body={"limit_credits": 1000, "used_credits": used, "blocked": False,
                                                "workspace": {"limit_credits": 100000, "used_credits": used}})


def buttons(s, css):
    return s.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' button'),"
                        " (b) => b.textContent.trim());", css)


def read_again(s):
    """Coming back to the page reads the allowance again."""
    s.wd.execute("document.dispatchEvent(new Event('visibilitychange'));")


def case_allowance_models(c):
    s = signed_in(c, service_args=("--control",))
    budget_at(s, 850)
    chat_ready(s)
    name = s.service["demo_agent_name"]
    time = s.wd.execute(MIDNIGHT)
    wait_for(lambda: present(s, NOTICE), seconds=20, what="the allowance notice")
    eq(text_of(s, NOTICE + " > span"),
       "%s has used 85%% of today's model allowance ($8.50 of $10.00). It resets at %s." % (name, time),
       "the warning")
    s.shot("ui-allowance-warning")

    # Used up: the block, then the reset for today with its confirmation.
    budget_at(s, 1000)
    read_again(s)
    wait_for(lambda: (text_of(s, NOTICE + " > span") or "").startswith(
        "%s has used today's model allowance ($10.00) and is paused until" % name),
        seconds=20, what="the blocked notice")
    eq(click_text(s, NOTICE, "Reset today's allowance"), True, "the reset button")
    wait_for(lambda: present(s, DIALOG), seconds=10, what="the reset confirmation")
    eq(text_of(s, DIALOG + " h2"), "Reset %s's allowance for today?" % name, "the confirmation's question")
    s.shot("ui-allowance-reset")
    eq(click_text(s, DIALOG, "Reset today's allowance"), True, "the confirmation's button")
    wait_for(lambda: calls(s, "reset_agent_inference_budget"), seconds=15, what="the reset command")
    eq(calls(s, "reset_agent_inference_budget")[0]["args"], {"agentName": s.service["demo_agent"]}, "the reset's agent")
    wait_for(lambda: not present(s, NOTICE) and not present(s, DIALOG), seconds=15, what="the notice gone")

    # A reply offers a model change: the card reads it and Switch decides it in place.
    demo_reply(s, parts=[{"kind": "data", "data": {"kind": "model_action", "proposal_id": PROPOSAL}}])
    set_draft(s, "Is there a better model?")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: buttons(s, CARD) == ["Switch", "Not now"], seconds=30,
             what="the proposal card with its Switch button")
    eq(calls(s, "model_proposal")[0]["args"], {"proposalId": PROPOSAL, "surface": "direct"}, "the proposal read")
    s.shot("ui-proposal")
    eq(click_text(s, CARD, "Switch"), True, "the Switch button")
    wait_for(lambda: calls(s, "decide_model_proposal"), seconds=15, what="the decision")
    eq(calls(s, "decide_model_proposal")[0]["args"],
       {"proposalId": PROPOSAL, "decision": "accept", "surface": "direct"}, "the decision as sent")
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && e.dataset.state === 'accepted' && e.classList.contains('is-success');",
                                  CARD), seconds=15, what="the card in the accepted state")
    s.shot("ui-proposal-accepted")


CASES = [case_allowance_models]
