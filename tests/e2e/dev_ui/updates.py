"""Update notices of the app and the host, and the Update needed overlay."""

import json
import os
import shutil
import time

from dev_e2e import MANIFEST_PATH, PackageServer, calls, command_log, script, sign_package, signed_in
from dialogs_e2e import wait_for_dialog, xdotool
from e2e import eq, wait_for
from dev_ui.common import click_text, framed, present, reload_page, text_of


HOST_BANNER = "[data-vantor-banner=host]"
APP_BANNER = "[data-vantor-banner=app]"
STUDIO_NOTICE = ("Vantor Host 1.5.0 is available for Studio if it runs macOS 13 or later."
                 " Open Vantor Host on that computer and choose Check for updates.")
MORE = "button[aria-label='More for Vantor Chat']"
MENU = ".vantor-more [role=menu]"
STORED = "try { return localStorage.getItem(arguments[0]); } catch (e) { return null; }"


def dialog_calls(s, title):
    return [x["args"] for x in calls(s, "plugin:dialog|message") if x["args"].get("title") == title]


def answer_dialog(c, known, key):
    """Presses `key` in the native dialog that is not one of the `known` windows; answers its id."""
    pid = c.client_pid()
    dialog = wait_for_dialog(c.env, pid, known)
    xdotool(c.env, "windowactivate", "--sync", dialog, check=False)
    xdotool(c.env, "windowfocus", "--sync", dialog, check=False)
    time.sleep(0.5)
    xdotool(c.env, "key", "--clearmodifiers", key)
    return dialog


def menu_check_for_updates(s):
    if not present(s, MORE):
        # the menu is on the bar only while no conversation is open: Now
        s.wd.click(".vantor-sidebar-places .vantor-row-button")
        wait_for(lambda: present(s, MORE), what="the More button")
    if not present(s, MENU):
        s.wd.click(MORE)
    wait_for(lambda: present(s, MENU), what="the More menu")
    eq(click_text(s, MENU, "Check for updates"), True, "Check for updates in the More menu")


def case_updates(c):
    """The Host banner from the fake coordinator's list, the app banner and the update check from
    the service's manifest, a refused package, and the overlay a refused version brings."""
    if not shutil.which("xdotool"):
        print("dev-ui-e2e: updates: the dialog steps need xdotool; skipped")
        return
    with open(c.h.client, "rb") as f:
        package = f.read()
    packages = PackageServer(package)
    try:
        platform = "linux-" + os.uname().machine
        # Signed for other bytes: the install is refused.
        manifest = {"version": "99.0.0", "notes": None,
                    "platforms": {platform: {"url": packages.url, "signature": sign_package(package + b"x")}}}

        def offer(service):
            script(service, "coordinator", MANIFEST_PATH, body=manifest, method="GET", count=50)

        s = signed_in(c, service_args=("--control",), before_client=offer)
        framed(s)

        # The Host banner: shown for Studio, dismissed for good.
        wait_for(lambda: text_of(s, HOST_BANNER) == STUDIO_NOTICE, seconds=20,
                 what="the Host banner (got %r)" % text_of(s, HOST_BANNER))
        eq(s.wd.execute("return document.querySelector(arguments[0]).getAttribute('role');", HOST_BANNER),
           "status", "the Host banner's role")
        wait_for(lambda: present(s, APP_BANNER), seconds=20, what="the app banner")
        eq(text_of(s, APP_BANNER).startswith("Vantor Chat 99.0.0 is available."), True, "the app banner's text")
        s.shot("ui-update-banners")
        s.wd.click(HOST_BANNER + " button[aria-label=Dismiss]")
        wait_for(lambda: not present(s, HOST_BANNER), what="the Host banner to go")
        eq(json.loads(s.wd.execute(STORED, "a2a.hostUpdate.dismissed") or "[]"), ["host-app-studio:1.5.0"],
           "the stored Host dismissals")
        reload_page(s)
        framed(s)
        wait_for(lambda: present(s, APP_BANNER), seconds=20, what="the app banner after the reload")
        time.sleep(1)
        eq(present(s, HOST_BANNER), False, "the dismissed Host banner after the reload")

        # The More menu's check: the question, answered Later.
        current = s.invoke("check_for_update", {"quiet": True})["ok"]["currentVersion"]
        command_log(s)
        known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(c.client_pid()), check=False).stdout.split()
        menu_check_for_updates(s)
        wait_for(lambda: dialog_calls(s, "Update available"), seconds=20, what="the update question")
        asked = dialog_calls(s, "Update available")[0]
        prefix = "Version 99.0.0 is available (you have %s)." % current
        eq(asked["message"].startswith(prefix), True, "the question's text (got %r)" % asked["message"])
        eq(asked["buttons"], {"ok": "Install", "cancel": "Later"}, "the question's buttons")
        answer_dialog(c, known, "Escape")
        wait_for(lambda: "v99.0.0 available" in (text_of(s, MENU) or ""), seconds=20,
                 what="the status in the menu (got %r)" % text_of(s, MENU))
        s.shot("ui-update-later")

        # Install: the package is refused.
        menu_check_for_updates(s)
        wait_for(lambda: len(dialog_calls(s, "Update available")) == 2, seconds=20, what="the second question")
        answer_dialog(c, known, "Return")
        wait_for(lambda: dialog_calls(s, "Update failed"), seconds=60, what="the Update failed dialog")
        failed = dialog_calls(s, "Update failed")[0]
        eq(failed["kind"], "error", "the failure's kind")
        eq(failed["message"].startswith("update install failed: "), True,
           "the failure's text (got %r)" % failed["message"])
        eq(len(packages.seen), 1, "package requests")
        answer_dialog(c, known, "Return")
        wait_for(lambda: "v99.0.0 available" not in (text_of(s, MENU) or "") and
                 "Downloading" not in (text_of(s, MENU) or ""), what="the status cleared")
        s.shot("ui-update-failed")
    finally:
        packages.close()

    # The service refuses this version: the overlay, over an inert frame.
    script(s, "coordinator", "/me/hosts", status=409, body={"detail": "update the app"}, method="GET",
           headers={"x-a2a-error-code": "app_needs_update"})
    s.invoke("list_my_hosts")
    overlay = "[role=alertdialog][data-vantor-view=update-needed]"
    wait_for(lambda: present(s, overlay), seconds=20, what="the Update needed overlay")
    eq(text_of(s, overlay + " h1"), "Update needed", "the overlay's title")
    focused = "return document.activeElement && document.activeElement.textContent;"
    wait_for(lambda: s.wd.execute(focused) == "Update now", what="Update now focused (got %r)" % s.wd.execute(focused))
    eq(s.wd.execute("return document.querySelector('.vantor-frame').inert === true"
                    " || document.querySelector('.vantor-frame').hasAttribute('inert');"), True, "the inert frame")
    s.shot("ui-update-needed")


CASES = [case_updates]
