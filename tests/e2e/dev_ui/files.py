"""The previews, saving and attaching of files."""

import os
import shutil

from dev_e2e import demo_file_uri, demo_reply, requests, signed_in
from dialogs_e2e import type_path, wait_for_dialog, xdotool
from e2e import eq, wait_for
from dev_ui.common import (AGENT_ROWS, COMPOSER, ENTER, chat_ready, click_text, present, set_draft,
    text_of, type_into)


# The demo agent serves texts, so the picture is one that is text.
PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#3a7"/></svg>'


LOG_BYTES = 300 * 1024
TEXT_PREVIEW_BYTES = 262144


def case_file_previews(c):
    """A reply's picture, long log and PDF previewed in the page; one saved through the save dialog
    answered as a person would; a file picked with the attach button going out with a message."""
    if not shutil.which("xdotool"):
        print("dev-ui-e2e: file_previews: the dialog steps need xdotool; skipped")
        return
    c.env["GTK_USE_PORTAL"] = "0"  # GTK's own chooser, not a portal that may not be there
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    picture = PICTURE.encode()
    files = [
        {"name": "dot.svg", "mime": "image/svg+xml", "text": PICTURE},
        {"name": "build.log", "mime": "text/plain", "size": LOG_BYTES},
        {"name": "report.pdf", "mime": "application/pdf", "text": "%PDF-1.4\n%%EOF\n"},
    ]
    # Served files are only there to be read; the reply names them in file parts of its own.
    parts = [{"kind": "file", "file": {"name": f["name"], "mimeType": f["mime"], "uri": demo_file_uri(s, f["name"])}}
             for f in files]
    served = demo_reply(s, parts=parts, files=files)
    eq([f["name"] for f in served], ["dot.svg", "build.log", "report.pdf"], "the files served")
    set_draft(s, "Send me the files")
    type_into(s.wd, COMPOSER, ENTER)
    thumb = AGENT_ROWS + " .vantor-file-thumb img"
    wait_for(lambda: s.wd.execute("const i = document.querySelector(arguments[0]);"
                                  " return !!i && i.complete && i.naturalWidth > 0;", thumb),
             seconds=30, what="the picture's thumbnail")

    def expand(name):
        s.wd.execute("for (const b of document.querySelectorAll(arguments[0] + ' .vantor-file-doc button[aria-expanded]'))"
                     " if (b.textContent.includes(arguments[1])) b.click();", AGENT_ROWS, name)

    expand("build.log")
    wait_for(lambda: present(s, AGENT_ROWS + " .vantor-file-text code"), seconds=20, what="the log's preview")
    log = s.wd.execute("const d = document.querySelector(arguments[0] + ' .vantor-file-text');"
                       " return {code: d.querySelector('code').textContent.length, text: d.textContent};", AGENT_ROWS)
    eq(log["code"], TEXT_PREVIEW_BYTES, "the log's characters shown")
    if "… (truncated — download for the full file)" not in log["text"]:
        raise AssertionError("no truncation line under the log")
    expand("report.pdf")
    wait_for(lambda: present(s, AGENT_ROWS + " .vantor-file-pdf iframe"), seconds=20, what="the PDF's frame")
    if "If the preview is blank, use Download to open the file." not in text_of(s, AGENT_ROWS + " .vantor-file-pdf"):
        raise AssertionError("the PDF's note")
    s.shot("ui-file-previews")

    # Saving the picture: the save dialog answered with a path of our own.
    pid = c.client_pid()
    known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    saved = os.path.join(c.dir, "saved-dot.svg")
    eq(click_text(s, AGENT_ROWS + " .vantor-file-image", "Download file"), True, "the picture's Download file")
    dialog = wait_for_dialog(c.env, pid, known)
    s.shot("ui-file-save-dialog")
    type_path(c.env, dialog, saved)
    wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(picture), seconds=30,
             what="the saved picture")
    with open(saved, "rb") as f:
        eq(f.read(), picture, "the saved bytes")
    wait_for(lambda: (text_of(s, ".vantor-toast-text") or "").startswith("Saved dot.svg ("), seconds=10,
             what="the saved toast")

    # Attaching: above the inline limit the file is uploaded before the message goes.
    attach = os.path.join(c.dir, "attach", "big notes.txt")
    os.makedirs(os.path.dirname(attach))
    with open(attach, "wb") as f:
        f.write(b"n" * (6 * 1024 * 1024))
    known = xdotool(c.env, "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
    s.wd.click("[data-vantor-view=chat] .vantor-composer button[aria-label='Attach files']")
    dialog = wait_for_dialog(c.env, pid, known)
    type_path(c.env, dialog, attach)
    chip = "[data-vantor-view=chat] button[aria-label='Remove attachment big notes.txt']"
    wait_for(lambda: present(s, chip), seconds=30, what="the picked file's chip")
    s.shot("ui-file-attached")
    set_draft(s, "Here are my notes")
    type_into(s.wd, COMPOSER, ENTER)
    wait_for(lambda: any(r["method"] == "PUT" and "/a2a/upload" in r["target"] for r in requests(s, "agent")),
             seconds=30, what="the attachment's upload to the demo agent")
    wait_for(lambda: not present(s, chip), seconds=10, what="the chip to go with the message")


CASES = [case_file_previews]
