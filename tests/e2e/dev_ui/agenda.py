"""The Agenda: the page from the sidebar with the demo agent's items, a reminder stopped, the view kept;
and the demo agent's Agenda tab, where a weekly task is added in the business's time zone."""

import json

from dev_e2e import calls, requests, signed_in
from e2e import eq, wait_for
from dev_ui.common import chat_ready, click_text, open_computer_tab, present, text_of, type_into

PANE = "[data-vantor-view=workbench]"
AGENDA = PANE + " [data-vantor-view=workbench-agenda]"
FORM = AGENDA + " .vantor-agenda-form"
PROMPT = "Look through the inbox and tell me about every invoice that is due now"
TITLE = "Look through the inbox and tell me about every invoice…"


def set_field(s, css, value, event):
    """A form field's value as the person would leave it, then the event the page reads."""
    s.wd.execute("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
                 " e.dispatchEvent(new Event(arguments[2], {bubbles: true}));", css, value, event)


def case_scheduled_task(c):
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    open_computer_tab(s, "Agenda", AGENDA)
    eq(click_text(s, AGENDA + " .vantor-agenda-head", "New task"), True, "New task")
    wait_for(lambda: text_of(s, FORM + " .vantor-agenda-zone")
             == "Times are in your business’s time zone (Berlin, Europe).", seconds=20, what="the zone hint")

    eq(len(PROMPT), 70, "the prompt's length")
    type_into(s.wd, FORM + " textarea", PROMPT)
    set_field(s, FORM + " .vantor-agenda-when > select", "weekly", "change")
    wait_for(lambda: present(s, FORM + " select[aria-label='Day of the week']"), what="the weekday choice")
    set_field(s, FORM + " select[aria-label='Day of the week']", "3", "change")
    set_field(s, FORM + " input[aria-label=Time]", "07:30", "input")
    s.shot("ui-agenda-form")
    eq(click_text(s, FORM, "Add to the Agenda"), True, "Add to the Agenda")

    wait_for(lambda: calls(s, "create_scheduled_task"), seconds=20, what="the task command")
    body = {"title": TITLE, "prompt": PROMPT, "posture": "reflective", "delivery": "notify_owner",
            "cron": "30 7 * * 3", "tz": "Europe/Berlin"}
    agent = s.service["demo_agent"]
    eq([call["args"] for call in calls(s, "create_scheduled_task")], [{"agentName": agent, "body": body}],
       "what the page sent")
    path = "/fleet/agents/%s/introspect/scheduled-tasks" % agent
    wait_for(lambda: not present(s, FORM), seconds=20, what="the form to close")
    sent = [json.loads(r["body"]) for r in requests(s, "cell", "POST") if r["target"].endswith(path)]
    eq(sent, [body], "what the cell was sent")
    eq(text_of(s, AGENDA + " .vantor-agenda-head button"), "New task", "the head after adding")
    s.shot("ui-agenda-added")


PAGE = "[data-vantor-view=agenda]"
REMINDER = PAGE + " [data-agenda-id='p:demo:c:reminder:1']"


def lane_texts(s):
    """Each lane's heading and its rows' titles, in order."""
    return s.wd.execute(
        "return Array.from(document.querySelectorAll(arguments[0] + ' .vantor-agenda-lane'), (l) =>"
        " [l.querySelector('h2').textContent,"
        "  Array.from(l.querySelectorAll('.vantor-agenda-title'), (t) => t.textContent)]);", PAGE)


def case_agenda_page(c):
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    s.wd.execute("document.querySelector('[data-ui=\"app.agenda\"]').click();")
    wait_for(lambda: present(s, REMINDER), seconds=20, what="the demo agent's reminder")
    eq(lane_texts(s), [["Working on", ["Answering a message"]],
                       ["Coming up", ["A reminder you asked for", "Post the weekly sales summary"]],
                       ["Done", ["Tidy the shared inbox"]]], "the lanes")
    s.shot("ui-agenda-page")

    reads = len(calls(s, "agenda_read"))
    eq(click_text(s, REMINDER, "Stop"), True, "Stop on the reminder")
    wait_for(lambda: present(s, PAGE + " [role=alertdialog]"), what="the question")
    eq(text_of(s, PAGE + " [role=alertdialog] h2"), "Stop this for good?", "the question")
    eq(click_text(s, PAGE + " [role=alertdialog]", "Stop"), True, "Stop in the question")
    wait_for(lambda: text_of(s, PAGE + " .vantor-agenda-said") == "Stopped.", seconds=20, what="Stopped.")
    eq([c["args"] for c in calls(s, "agenda_reminder_stop")], [{"agent": "demo", "reminderId": 1}],
       "the stop sent")
    wait_for(lambda: len(calls(s, "agenda_read")) > reads, seconds=20, what="a new read")

    # The demo trigger pauses, reads as paused, and resumes.
    trigger = PAGE + ' [data-agenda-id="app_trigger:tr_weekly_sales"]'
    eq(click_text(s, trigger, "Pause"), True, "Pause on the trigger")
    wait_for(lambda: (text_of(s, PAGE + " .vantor-agenda-said") or "").startswith("Paused."), seconds=20,
             what="Paused.")
    wait_for(lambda: click_text(s, trigger, "Resume"), seconds=20, what="Resume on the paused trigger")
    wait_for(lambda: text_of(s, PAGE + " .vantor-agenda-said") == "Resumed.", seconds=20, what="Resumed.")
    eq([c["args"] for c in calls(s, "agenda_app_trigger")],
       [{"triggerId": "tr_weekly_sales", "state": "paused"}, {"triggerId": "tr_weekly_sales", "state": "active"}],
       "the trigger's states sent")
    eq([json.loads(r["body"]) for r in requests(s, "cell", "PATCH", "/me/app-triggers/tr_weekly_sales")],
       [{"state": "paused"}, {"state": "active"}], "the cell's trigger updates")

    eq(click_text(s, PAGE + " [role=group]", "Week"), True, "Week")
    wait_for(lambda: s.wd.execute("return localStorage.getItem('vantor:agenda:view');") == "week",
             what="the view kept")
    wait_for(lambda: present(s, PAGE + " .vantor-agenda-grid"), seconds=20, what="the week")
    s.shot("ui-agenda-week")


CASES = [case_scheduled_task, case_agenda_page]
