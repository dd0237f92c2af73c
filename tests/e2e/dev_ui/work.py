"""The demo agent's work tool: empty at first, a Mission started from its dialog showing as a card,
and the agency view over the fake's seeded proposal and package."""

from dev_e2e import calls, signed_in
from e2e import eq, wait_for
from dev_ui.common import chat_ready, click_text, open_computer_tab, present, text_of, type_into

TOOL = "[data-vantor-view=workbench] [data-vantor-view=work-tool]"
MISSION = "[data-vantor-view=mission-dialog]"
AGENCY = "[data-vantor-view=agency]"
CARD_TITLE = TOOL + " [data-vantor-job] .vantor-work-title"


def open_work(s):
    """The palette opens the demo agent's computer on its Work tab."""
    open_computer_tab(s, "Work", TOOL)


def case_work_tool(c):
    """The Work tab reads the jobs and has none; Start Mission sends one create_mission led by the
    demo agent, closes and shows the Mission getting ready; Agency lists the seeded proposal and
    package."""
    s = signed_in(c)
    chat_ready(s)
    open_work(s)
    wait_for(lambda: "No durable work yet" in (text_of(s, TOOL) or ""), seconds=20, what="the empty work list")
    wait_for(lambda: len(calls(s, "list_jobs")) >= 1, seconds=20, what="the jobs read as the tool opened")

    eq(click_text(s, TOOL, "Start Mission"), True, "Start Mission")
    wait_for(lambda: present(s, MISSION), seconds=20, what="the Mission dialog")
    type_into(s.wd, MISSION + " input[aria-label='Mission title']", "Chase overdue invoices")
    type_into(s.wd, MISSION + " textarea[aria-label='Objective — what outcome should the Agent achieve?']",
              "Every overdue invoice gets a reminder")
    type_into(s.wd, MISSION + " textarea[aria-label='Evidence of success — what must be measurably true?']",
              "A reminder is logged for each one")
    eq(click_text(s, MISSION, "Start preflight"), True, "Start preflight")
    wait_for(lambda: not present(s, MISSION), seconds=20, what="the dialog to close")
    created = [call["args"]["spec"] for call in calls(s, "create_mission")]
    eq(len(created), 1, "one create_mission")
    eq(created[0]["lead_agent"], "demo", "the Mission's lead agent")
    eq(created[0]["client_ref"].startswith("native:"), True, "the client_ref (%s)" % created[0]["client_ref"])
    eq(created[0]["initial_state"], "preflight", "the initial state")
    wait_for(lambda: text_of(s, CARD_TITLE) == "Chase overdue invoices", seconds=20, what="the new Mission's card")
    chip = TOOL + " [data-vantor-job] [data-vantor-mission-chip]"
    wait_for(lambda: text_of(s, chip) == "Mission · Getting ready", seconds=20, what="the Mission chip")
    eq(present(s, TOOL + " .vantor-work-empty"), False, "no empty text beside the card")
    s.shot("ui-work-tool")

    eq(click_text(s, TOOL, "Agency"), True, "Agency")
    wait_for(lambda: present(s, AGENCY + " [data-vantor-proposal=proposal_1]"), seconds=20,
             what="the seeded proposal")
    eq("Follow up on unanswered invoices" in text_of(s, AGENCY + " [data-vantor-proposal=proposal_1]"), True,
       "the proposal's title")
    eq("Invoice tracker" in (text_of(s, AGENCY + " [data-vantor-package=package_1]") or ""), True,
       "the seeded package")
    for cmd in ("get_agency_charter", "list_mission_goal_proposals", "list_agent_app_packages"):
        eq(len(calls(s, cmd)), 1, "one %s" % cmd)
    s.shot("ui-work-agency")


CASES = [case_work_tool]
