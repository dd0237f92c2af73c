"""A session the service ends, and links from a second launch."""

import json
import time
import urllib.request

from dev_e2e import TEAM_NAMES, signed_in
from e2e import eq, wait_for
from dev_ui.common import NEEDS, NEEDS_CLOSE, framed, present, text_of


SESSION_EXPIRED = "Your sign-in expired. Sign in again."


def case_session_expired(c):
    s = signed_in(c, service_args=("--control",))
    framed(s)
    request = urllib.request.Request(s.service["expire_sessions"], data=b"", method="POST")
    with urllib.request.urlopen(request, timeout=10) as r:
        eq(r.status, 200, "the dev service ending the sessions")

    # The next read of the list meets the refusal, as the roster's own poll would.
    got = s.invoke("list_my_agents")
    if "error" not in got:
        raise AssertionError("list_my_agents after the sessions ended: %s" % json.dumps(got)[:300])
    wait_for(lambda: present(s, "[data-vantor-view=sign-in]"), seconds=20, what="the sign-in screen")
    wait_for(lambda: text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error") == SESSION_EXPIRED,
             what="the expired sentence (got %r)" % text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error"))
    eq(s.status()["signedIn"], False, "signed in after the session ended")
    eq(s.wd.execute(TEAM_NAMES), [], "the team once signed out")
    s.shot("ui-session-expired")
    # It stays: nothing after the session's end takes the screen or the sentence away.
    time.sleep(1)
    eq(text_of(s, "[data-vantor-view=sign-in] .vantor-sign-in-error"), SESSION_EXPIRED, "the sentence a second later")


# Counts the times the needs panel came up, and notes when each second launch's links arrived,
# both on the page's clock.
WATCH_NEEDS = """
  window.__needs = [];
  window.__arrived = [];
  let shown = !!document.querySelector(args[0]);
  new MutationObserver(() => {
    const now = !!document.querySelector(args[0]);
    if (now && !shown) window.__needs.push(Date.now());
    shown = now;
  }).observe(document.body, {subtree: true, childList: true});
  await __VANTOR__.listen('single-instance://urls', () => window.__arrived.push(Date.now()));
"""


def case_second_launch_link(c):
    s = signed_in(c)
    framed(s)
    s.wd.run_async(WATCH_NEEDS, NEEDS)
    link = "ombrelclient://needs-you"
    needs = lambda: s.wd.execute("return window.__needs.length;")  # noqa: E731
    arrived = lambda: s.wd.execute("return window.__arrived;")  # noqa: E731

    def launch(count):
        rc, err = c.run_client([link])
        eq(rc, 0, "second launch exit code (%s)" % err.strip()[-300:])
        wait_for(lambda: len(arrived()) == count, seconds=15, what="the link to reach the window")

    launch(1)
    wait_for(lambda: needs() == 1, seconds=15, what="the link to open needs")
    s.shot("ui-link-needs")
    s.wd.click(NEEDS_CLOSE)
    wait_for(lambda: not present(s, NEEDS), what="the needs panel to close")

    # The same link again within 3 s is the same request: nothing more happens.
    launch(2)
    time.sleep(1)
    first, again = arrived()
    if again - first < 2500:
        eq(needs(), 1, "needs panels opened by a repeat within 3 s")
        eq(present(s, NEEDS), False, "the needs panel after the repeat")
    else:
        print("dev-ui-e2e: second_launch_link: the repeat came %.1f s after the first; not a test of the"
              " 3 s window on this machine" % ((again - first) / 1000))

    # Past the window it acts again.
    wait_for(lambda: s.wd.execute("return Date.now();") - first > 4000, seconds=10, what="4 s past the first link")
    launch(3)
    wait_for(lambda: needs() == 2, seconds=15, what="the link to open needs again after the window")


CASES = [case_session_expired, case_second_launch_link]
