"""Files from a remote desktop: the page writes them in chunks, and the person drags them out of
the main window into another program."""

import os
import queue
import subprocess
import threading
import time
import urllib.parse

from app_e2e import IDENTIFIER
from dev_e2e import signed_in
from e2e import eq, wait_for, xdo
from dev_ui.drop import drag_source_program

DROP_ID = "e2e-transfer-1"

WRITE = """
  const [id] = args;
  const bytes = (text) => new TextEncoder().encode(text).buffer;
  const headers = (path, first, last) => ({headers: Object.assign({'x-vantor-id': id, 'x-vantor-path': path},
                                                                  first ? {'x-vantor-first': '1'} : {},
                                                                  last ? {'x-vantor-last': '1'} : {})});
  const answers = [];
  answers.push(await __VANTOR__.invoke('remote_file_write', bytes('hello, '), headers('notes%20one.txt', true, false)));
  answers.push(await __VANTOR__.invoke('remote_file_write', bytes('world'), headers('notes%20one.txt', false, true)));
  answers.push(await __VANTOR__.invoke('remote_dir_create', {id, path: 'folder/inner'}));
  answers.push(await __VANTOR__.invoke('desktop_files_log', {line: 'sent 1 file'}));
  let refused = null;
  try { await __VANTOR__.invoke('remote_file_write', bytes('x'), headers('%2E%2E%2Fx', true, true)); }
  catch (e) { refused = e; }
  return {answers, refused};
"""

START_DRAG = """
  window.dragOut = {done: false};
  __VANTOR__.invoke('start_file_drag', {id: args[0], names: ['notes one.txt', 'missing.txt']}).then(
      (value) => { window.dragOut = {done: true, value, at: Date.now()}; },
      (error) => { window.dragOut = {done: true, error: String(error), at: Date.now()}; });
  return true;
"""


class DropTarget:
    """The drop-target program's window at (x, y); the URIs of each drop it got."""

    def __init__(self, c, x, y):
        program = os.path.join(os.path.dirname(drag_source_program(c)), "vantor_drop_target")
        if not os.access(program, os.X_OK):
            raise AssertionError("the drop target %r is not built" % program)
        self.proc = subprocess.Popen([program, str(x), str(y)], env=c.env, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        eq(self.lines.get(timeout=20), "ready", "the drop target")
        time.sleep(0.3)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def drops(self, seconds=20):
        """The URIs of the next drop, once it is complete."""
        uris = []
        deadline = time.time() + seconds
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.time()))
            if line == "dropped":
                return uris
            if line.startswith("drop "):
                uris.append(line[len("drop "):])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def case_remote_file_written_and_dragged_out(c):
    """A file the page sends in two chunks arrives whole under remote-drops with the download mark;
    dragged out of main onto another program, that program gets its URI, and the drag's call is
    answered null only after the drop while other calls are answered during it."""
    s = signed_in(c)
    got = s.wd.run_async(WRITE, DROP_ID)
    eq(got, {"answers": [None, None, None, None], "refused": "bad_path"}, "the page's answers")

    folder = os.path.join(c.dir, "cache", IDENTIFIER, "remote-drops", DROP_ID)
    path = os.path.join(folder, "notes one.txt")
    with open(path, "rb") as f:
        eq(f.read(), b"hello, world", "the received file")
    eq(os.path.isdir(os.path.join(folder, "folder", "inner")), True, "the folder the page made")
    try:
        mark = os.getxattr(path, "user.Zone.Identifier")
    except OSError:
        mark = None  # this file system keeps no user attributes
    if mark is not None:
        eq(mark, b"[ZoneTransfer]\r\nZoneId=3\r\n", "the download mark")
    with open(os.path.join(c.dir, "data", IDENTIFIER, "logs", "desktop-files.log")) as f:
        lines = f.read().splitlines()
    eq([line.endswith(" +00:00:00 [main] sent 1 file") for line in lines][-1:], [True], "the page's log line")

    inner = c.invoke("plugin:window|inner_position")["ok"]
    centre = s.wd.execute("return [Math.round(innerWidth / 2), Math.round(innerHeight / 2)];")
    x, y = inner["x"] + centre[0], inner["y"] + centre[1]
    with DropTarget(c, 1395, 400) as target:
        xdo(c, "mousemove", x, y)
        xdo(c, "mousedown", "1")
        try:
            s.wd.run_async(START_DRAG, DROP_ID)
            time.sleep(0.5)
            eq(s.wd.execute("return window.dragOut;"), {"done": False}, "the drag's call while the button is held")
            eq(s.wd.run_async("return await __VANTOR__.invoke('desktop_files_log', {line: 'during the drag'});"),
               None, "another call during the drag")
            for tx, ty in [(x + 20, y), (x + 200, y - 20), (1300, 460), (1480, 470), (1490, 480)]:
                time.sleep(0.15)
                xdo(c, "mousemove", tx, ty)
            time.sleep(0.5)
            eq(s.wd.execute("return window.dragOut;"), {"done": False}, "the drag's call before the drop")
            released_at = s.wd.execute("return Date.now();")
        finally:
            xdo(c, "mouseup", "1")
        uris = target.drops()

    eq([urllib.parse.unquote(urllib.parse.urlsplit(u).path) for u in uris], [path], "what the other program got")
    out = wait_for(lambda: (lambda d: d if d.get("done") else None)(s.wd.execute("return window.dragOut;")),
                   seconds=20, what="the drag's answer")
    eq(out.get("value", "(none)"), None, "the drag's answer")
    if out["at"] < released_at:
        raise AssertionError("the drag was answered before the button was let go: %r" % out)


CASES = [case_remote_file_written_and_dragged_out]
