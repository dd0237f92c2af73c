"""Files dragged onto the open chat from another program become its attachments."""

import os

from dev_e2e import signed_in
from e2e import DragSource, wait_for
from dev_ui.common import chat_ready, present, text_of


def drag_source_program(c):
    """The test program that offers files as a drag, built beside the client's build."""
    build = os.path.normpath(os.path.join(os.path.dirname(c.h.client), "..", ".."))
    return os.path.join(build, "tests", "shell", "gtk", "vantor_drag_source")


def case_file_drop(c):
    """A file dragged by another program over the chat shows the drop overlay, and let go there it
    becomes an attachment chip with its name."""
    program = drag_source_program(c)
    s = signed_in(c)
    chat_ready(s)
    path = os.path.join(c.dir, "drop", "notes for the agent.txt")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write("notes\n")
    inner = c.invoke("plugin:window|inner_position")["ok"]
    centre = s.wd.execute("const r = document.querySelector('[data-vantor-view=chat]').getBoundingClientRect();"
                          " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    x, y = inner["x"] + centre[0], inner["y"] + centre[1]

    def overlay_shown():
        wait_for(lambda: (text_of(s, ".vantor-drop-overlay") or "").strip() == "Drop files to attach",
                 seconds=10, what="the drop overlay over the chat")
        s.shot("ui-file-drop-overlay")

    with DragSource(c, program, 1100, 680, [path]) as source:
        source.drag_to([(x + 40, y + 40), (x + 10, y + 10), (x, y)], while_held=overlay_shown)
    chip = "[data-vantor-view=chat] button[aria-label='Remove attachment notes for the agent.txt']"
    wait_for(lambda: present(s, chip), seconds=20, what="the dropped file's chip")
    wait_for(lambda: not present(s, ".vantor-drop-overlay"), seconds=10, what="the overlay to go")
    s.shot("ui-file-dropped")


CASES = [case_file_drop]
