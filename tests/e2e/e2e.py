#!/usr/bin/env python3
"""End-to-end tests of the window shell: the probe executable driven through WebKitWebDriver.

Starts what it needs (Xvfb on a free display unless $DISPLAY is usable, a window manager when
there is one, WebKitWebDriver on a free port, a loopback HTTP server for the "outside" origin),
runs the cases, keeps screenshots in the given folder and stops everything it started, by pid.
Nothing here reaches beyond 127.0.0.1.
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request


# ---------------------------------------------------------------- processes

class Processes:
    """What this run started, stopped in reverse order by pid."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kw):
        proc = subprocess.Popen(argv, **kw)
        self.started.append((name, proc))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    print("e2e: %s (pid %d) did not end on SIGTERM" % (name, proc.pid), file=sys.stderr)
                    proc.kill()
                    proc.wait(timeout=5)
        self.started.clear()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb(procs):
    """Xvfb on a display number it picks itself (-displayfd); returns ':N'."""
    read_fd, write_fd = os.pipe()
    procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.time() + 15
    with os.fdopen(read_fd, "rb", buffering=0) as r:
        while time.time() < deadline and not number.endswith(b"\n"):
            chunk = r.read(16)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        raise RuntimeError("Xvfb did not report a display")
    return ":" + number.decode().strip()


# ---------------------------------------------------------------- the outside origin

OUTSIDE_PAGES = {
    "/frame.html": """<!doctype html><html><body>outside frame<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorIpc;
      const report = { probeFrame: true, origin: location.origin, hasBridge: typeof window.__VANTOR__ !== 'undefined', hasHandler: !!h };
      if (h) h.postMessage(JSON.stringify({ id: 1, cmd: 'probe_mark', args: { tag: 'outside-frame' } }));
      window.parent.postMessage(report, '*');
    </script></body></html>""",
    "/outside.html": """<!doctype html><html><head><title>outside page</title></head><body><script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorIpc;
      window.report = { hasBridge: typeof window.__VANTOR__ !== 'undefined', hasHandler: !!h };
      if (h) h.postMessage(JSON.stringify({ id: 1, cmd: 'probe_mark', args: { tag: 'outside-window' } }));
    </script></body></html>""",
    "/away.html": "<!doctype html><html><body>you left the page</body></html>",
    "/blank.html": "<!doctype html><html><body>a new window</body></html>",
    "/form.html": "<!doctype html><html><body>the form arrived</body></html>",
}


class OutsideServer:
    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.do_GET()

            def do_GET(self):
                outer.requests.append(self.path)
                body = OUTSIDE_PAGES.get(self.path.split("?")[0])
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------- a tiny WebDriver client

class WebDriverError(Exception):
    pass


class WebDriver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                answer = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return answer.get("value")

    def wait_ready(self, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not come up")

    def new_session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self.request("POST", "/session", caps)
        self.session = value["sessionId"]
        self.request("POST", self.s("/timeouts"), {"script": 30000, "pageLoad": 30000, "implicit": 0})

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def delete_session(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=20)
            except (OSError, WebDriverError):
                pass
            self.session = None

    def execute(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, body, *args, seconds=None):
        """Runs an async function body with `args`; returns its value or raises with its error.
        `seconds` stretches the script limit for this one call (by the patience too)."""
        if seconds is not None:
            self.request("POST", self.s("/timeouts"), {"script": int(seconds * PATIENCE * 1000)})
            try:
                return self.run_async(body, *args)
            finally:
                self.request("POST", self.s("/timeouts"), {"script": 30000})
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.prototype.slice.call(arguments, 0, -1);"
                  "(async (...args) => {" + body + "})(...args).then("
                  "v => done({ok: true, value: v === undefined ? null : v}),"
                  "e => done({ok: false, error: typeof e === 'string' ? e : (e && e.message) || JSON.stringify(e)}));")
        result = self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)})
        if not result["ok"]:
            raise AssertionError("page: " + str(result["error"]))
        return result["value"]

    def handles(self):
        return self.request("GET", self.s("/window/handles"))

    def current_handle(self):
        return self.request("GET", self.s("/window"))

    def switch_to(self, handle):
        self.request("POST", self.s("/window"), {"handle": handle})

    def title(self):
        return self.request("GET", self.s("/title"))

    def url(self):
        return self.request("GET", self.s("/url"))

    def navigate(self, url):
        self.request("POST", self.s("/url"), {"url": url})

    def element(self, css):
        return self.request("POST", self.s("/element"), {"using": "css selector", "value": css})

    def click(self, css):
        element_id = list(self.element(css).values())[0]
        self.request("POST", self.s("/element/%s/click" % element_id), {})

    def click_with_key(self, css, key):
        """A real click on the element while `key` (a WebDriver key code) is held."""
        element = self.element(css)
        keys = [{"type": "keyDown", "value": key}, {"type": "pause", "duration": 0}, {"type": "pause", "duration": 0},
                {"type": "pause", "duration": 0}, {"type": "keyUp", "value": key}]
        pointer = [{"type": "pause", "duration": 0}, {"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                   {"type": "pause", "duration": 0}]
        self.request("POST", self.s("/actions"), {"actions": [
            {"type": "key", "id": "keyboard", "actions": keys},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": pointer}]})
        self.request("DELETE", self.s("/actions"))

    def screenshot(self, path):
        data = self.request("GET", self.s("/screenshot"))
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


# ---------------------------------------------------------------- cases

# Every wait's limit is stretched by this factor: the limits say how long a case may take on an
# idle machine, and a shared one can be several times slower. Only failures take longer.
PATIENCE = float(os.environ.get("VANTOR_E2E_PATIENCE", "2"))


def wait_for(predicate, seconds=10, what="condition"):
    deadline = time.time() + seconds * PATIENCE
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def eq(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s: expected %r, got %r" % (what, expected, actual))


def case_text_answer(t):
    eq(t.wd.run_async("return await __VANTOR__.invoke('probe_text', {name: 'shell'});"), "hello shell", "answer")


def case_assets(t):
    got = t.wd.run_async("""
      const page = await fetch('/index.html');
      const js = await fetch('/probe.js?v=1#x');
      const missing = await fetch('/missing.js');
      const post = await fetch('/index.html', {method: 'POST', body: 'x'});
      return {page: [page.status, page.headers.get('content-type'), page.headers.get('content-security-policy')],
              js: [js.status, js.headers.get('content-type')], missing: missing.status, post: post.status,
              secure: window.isSecureContext, origin: location.origin};
    """)
    eq(got["page"][:2], [200, "text/html"], "page")
    if not (got["page"][2] or "").startswith("default-src 'self'"):
        raise AssertionError("page policy header: %r" % got["page"][2])
    eq(got["js"], [200, "text/javascript"], "script, query and fragment stripped")
    eq(got["missing"], 404, "unknown path")
    eq(got["post"], 405, "only GET")
    eq((got["secure"], got["origin"]), (True, "vantor://localhost"), "a secure context of our origin")


def case_not_found(t):
    # The name comes back exactly as sent, a trailing blank included.
    for name in ["x", "probe_text "]:
        got = t.wd.run_async("try { await __VANTOR__.invoke(args[0], {}); return 'resolved'; }"
                             " catch (e) { return e; }", name)
        eq(got, "Command %s not found" % name, "unknown command " + repr(name))


def case_raw_bytes(t):
    got = t.wd.run_async("""
      const sent = new Uint8Array(70000);
      for (let i = 0; i < sent.length; i++) sent[i] = (i * 7 + (i >> 8)) & 255;
      const back = await __VANTOR__.invoke('probe_echo_bytes', sent);
      if (!(back instanceof ArrayBuffer)) return 'not an ArrayBuffer: ' + Object.prototype.toString.call(back);
      const b = new Uint8Array(back);
      if (b.length !== sent.length) return 'length ' + b.length;
      for (let i = 0; i < b.length; i++) if (b[i] !== sent[i]) return 'differs at ' + i;
      const empty = await __VANTOR__.invoke('probe_echo_bytes', new Uint8Array(0));
      const h = await __VANTOR__.invoke('probe_headers', new Uint8Array([1, 2, 3]),
                                        {headers: {'x-vantor-id': 'a1', 'x-vantor-first': 'true'}});
      return {ok: true, empty: empty.byteLength, headers: h};
    """)
    eq(got, {"ok": True, "empty": 0, "headers": {"headers": [["x-vantor-id", "a1"], ["x-vantor-first", "true"]],
                                                  "size": 3}}, "bytes round trip")


def case_events_in_order(t):
    got = t.wd.run_async("""
      const seen = [];
      const unlisten = await __VANTOR__.listen('probe://tick', (e) => seen.push([e.payload.seq, e.source, e.target]));
      const other = [];
      const unlistenOther = await __VANTOR__.listen('probe://other', (e) => other.push(e.payload.seq));
      const count = await __VANTOR__.invoke('probe_burst', {event: 'probe://tick', count: 300});
      const atAnswer = seen.length;
      await __VANTOR__.invoke('probe_burst', {event: 'probe://tick', count: 5, to: 'main'});
      await __VANTOR__.invoke('probe_burst', {event: 'probe://tick', count: 5, to: 'nobody'});
      unlisten();
      unlistenOther();
      await __VANTOR__.invoke('probe_burst', {event: 'probe://tick', count: 5});
      await new Promise((r) => setTimeout(r, 300));
      return {count, atAnswer, seen, other};
    """)
    eq(got["count"], 300, "burst size")
    eq(got["atAnswer"], 300, "events delivered before the answer")
    eq([s[0] for s in got["seen"]], list(range(300)) + list(range(5)), "event order (and nothing after unlisten)")
    eq({(s[1], s[2]) for s in got["seen"][:300]}, {(None, None)}, "core events: no source, no target")
    eq({(s[1], s[2]) for s in got["seen"][300:]}, {(None, "main")}, "emit_to events carry their target")
    eq(got["other"], [], "other events")


def case_events_from_pages(t):
    got = t.wd.run_async("""
      const seen = [];
      const un = await __VANTOR__.listen('probe://hello', (e) => seen.push(e));
      const forOther = [];
      const unOther = await __VANTOR__.listen('probe://hello', (e) => forOther.push(e.payload.n), {target: 'other'});
      let onceCount = 0;
      await __VANTOR__.once('probe://hello', () => { onceCount++; });
      await __VANTOR__.emit('probe://hello', {n: 1});
      await __VANTOR__.emitTo('main', 'probe://hello', {n: 2});
      await __VANTOR__.emitTo('somewhere-else', 'probe://hello', {n: 3});
      await new Promise((r) => setTimeout(r, 300));
      un();
      unOther();
      return {seen: seen.map((e) => [e.event, e.payload, e.source, e.target]), onceCount, forOther};
    """)
    eq(got["seen"], [["probe://hello", {"n": 1}, "main", None], ["probe://hello", {"n": 2}, "main", "main"]],
       "events from a page carry the sender's label, taken natively")
    eq(got["onceCount"], 1, "once")
    eq(got["forOther"], [1], "a listener for another target gets broadcasts only")


def case_channel_before_answer(t):
    got = t.wd.run_async("""
      const chunks = [];
      const ch = new __VANTOR__.Channel((m) => chunks.push(m.chunk));
      const answer = await __VANTOR__.invoke('probe_stream', {onChunk: ch, count: 200});
      const atAnswer = chunks.length;
      ch.close();
      return {answer, atAnswer, chunks};
    """)
    eq(got["answer"], "done", "answer")
    eq(got["atAnswer"], 200, "chunks delivered before the answer")
    eq(got["chunks"], list(range(200)), "chunk order")


def marks(t):
    return t.wd.run_async("return await __VANTOR__.invoke('probe_marks', {});")


def case_call_without_key(t):
    t.wd.run_async("""
      const h = window.webkit.messageHandlers.vantorIpc;
      const results = [];
      for (const m of [{id: 1, cmd: 'probe_mark', args: {tag: 'no-key'}},
                       {key: 'not-the-key', id: 2, cmd: 'probe_mark', args: {tag: 'bad-key'}},
                       'not json']) {
        try { await h.postMessage(typeof m === 'string' ? m : JSON.stringify(m)); results.push('answered'); }
        catch (e) { results.push('refused'); }
      }
      if (results.join() !== 'refused,refused,refused') throw new Error('raw posts: ' + results.join());
    """)
    got = marks(t)
    for tag in ["main:no-key", "main:bad-key"]:
        if tag in got:
            raise AssertionError("a call without the key reached the handler: %r" % got)
    t.wd.run_async("await __VANTOR__.invoke('probe_mark', {tag: 'with-key'});")
    if "main:with-key" not in marks(t):
        raise AssertionError("a call with the key did not reach the handler")


def case_frames_refused(t):
    reports = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(t.wd.execute("return window.frameReports;")),
                       what="both frames to report")
    by_origin = {r["origin"]: r for r in reports}
    own = by_origin.get("vantor://localhost")
    outside = by_origin.get(t.outside.base)
    if not own or not outside:
        raise AssertionError("frame reports: %r" % reports)
    eq(own["hasBridge"], False, "our own frame has no bridge object")
    eq(outside["hasBridge"], False, "an outside frame has no bridge object")
    time.sleep(0.3)
    got = marks(t)
    for tag in ["own-frame", "own-frame-guess", "outside-frame"]:
        if any(m.endswith(":" + tag) for m in got):
            raise AssertionError("a frame's call reached the handler: %r" % got)

CAPTURE = """
  if (!navigator.mediaDevices) return 'no media devices';
  try {
    const stream = await navigator.mediaDevices.getUserMedia(args[0]);
    const kinds = stream.getTracks().map((track) => track.kind);
    stream.getTracks().forEach((track) => track.stop());
    return 'granted ' + kinds.join(',');
  } catch (e) {
    return e.name;
  }
"""


def case_microphone(t):
    """Our page's top frame gets the (mock) microphone; a frame of another origin gets none. A
    frame of our own origin can reach the top document anyway, so it is no boundary. (Under
    automation WebKit hands mock devices out without asking the shell, so which devices the
    shell grants is a unit test.)"""
    wait_for(lambda: len(t.wd.execute("return window.frameReports;")) >= 2, what="both frames")
    eq(t.wd.run_async(CAPTURE, {"audio": True}), "granted audio", "the microphone for our page")
    frames = t.wd.execute("return Array.from(document.querySelectorAll('#frames iframe'), (f) => f.src);")
    for index, src in enumerate(frames):
        if src.startswith("vantor://localhost/"):
            continue
        t.wd.request("POST", t.wd.s("/frame"), {"id": index})
        try:
            got = t.wd.run_async(CAPTURE, {"audio": True})
        finally:
            t.wd.request("POST", t.wd.s("/frame"), {"id": None})
        if got.startswith("granted"):
            raise AssertionError("the frame %s got the microphone" % src)


def case_navigation_locked(t):
    wd = t.wd
    before = wd.url()
    requests_before = len(t.outside.requests)
    # A script navigation, a link click, a form posted and a target=_blank link to the outside
    # origin: each goes to the default application once, and none of them leaves the webview.
    wd.execute("location.href = arguments[0];", t.outside.base + "/away.html?script")
    time.sleep(1.0)
    wd.click("#outside-link")
    time.sleep(1.0)
    wd.click("#outside-submit")
    time.sleep(1.0)
    wd.click("#outside-blank")
    time.sleep(1.0)
    wd.click("#mail-link")
    time.sleep(0.5)
    eq(wd.url(), before, "the page stays")
    eq(wd.execute("return document.getElementById('status').textContent;"), "ready", "the page is the same document")
    opened = wd.run_async("return await __VANTOR__.invoke('probe_opened', {});")
    expected = [t.outside.base + "/away.html?script", t.outside.base + "/away.html", t.outside.base + "/form.html",
                t.outside.base + "/blank.html", "mailto:someone@example.invalid"]
    eq(opened, expected, "links went to the default application")
    eq(t.outside.requests[requests_before:], [], "requests that reached the outside host from the webview")
    eq(len(wd.handles()), 1, "no new window for target=_blank")
    # A link within our own page still works, and the page keeps its bridge and subscriptions.
    wd.run_async("window.afterLink = []; await __VANTOR__.listen('probe://after', (e) => afterLink.push(e.payload.seq));")
    wd.click("#own-link")
    wait_for(lambda: wd.url().endswith("#own"), what="own link")
    wd.run_async("await __VANTOR__.invoke('probe_burst', {event: 'probe://after', count: 2});")
    eq(wd.execute("return window.afterLink;"), [0, 1], "events after a link within the page")


def switch_to_window(t, test_js, what):
    """Switches to the other window for which `test_js` returns true; returns (main, that) handles."""
    main = t.wd.current_handle()

    def find():
        for h in t.wd.handles():
            if h == main:
                continue
            t.wd.switch_to(h)
            try:
                if t.wd.execute(test_js):
                    return h
            except WebDriverError:
                pass
        t.wd.switch_to(main)
        return None

    return main, wait_for(find, what=what)


def case_outside_page_gets_no_bridge(t):
    t.wd.run_async("await __VANTOR__.invoke('probe_open_window', {label: 'console-sheet', url: args[0]});",
                   t.outside.base + "/outside.html")
    main, _ = switch_to_window(t, "return document.title === 'outside page';", "the outside window")
    try:
        report = wait_for(lambda: t.wd.execute("return window.report || null;"), what="outside report")
        eq(report, {"hasBridge": False, "hasHandler": False}, "an outside page has neither bridge nor handler")
    finally:
        t.wd.switch_to(main)
    t.wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: 'console-sheet'});")
    if any(m.endswith(":outside-window") for m in marks(t)):
        raise AssertionError("the outside page reached the handler")


def case_acl(t):
    got = t.wd.run_async("try { await __VANTOR__.invoke('plugin:app|exit', {}); return 'ran'; } catch (e) { return e; }")
    eq(got, "Command plugin:app|exit not allowed by ACL", "main may not exit")
    t.wd.run_async("await __VANTOR__.invoke('probe_open_window', {label: 'agent-ghost', url: 'index.html#agent-ghost'});")
    main, _ = switch_to_window(t, "return !!window.__VANTOR__ && __VANTOR__.label === 'agent-ghost';", "the ghost window")
    try:
        wait_for(lambda: t.wd.execute("return document.getElementById('status').textContent;") == "ready",
                 what="ghost page")
        got = t.wd.run_async("""
          const out = {};
          try { await __VANTOR__.invoke('plugin:window|show', {}); out.show = 'ran'; } catch (e) { out.show = e; }
          out.emit = await __VANTOR__.emitTo('main', 'probe://from-ghost', {hi: 1});
          out.label = __VANTOR__.label;
          return out;
        """)
        eq(got, {"show": "Command plugin:window|show not allowed by ACL", "emit": None, "label": "agent-ghost"},
           "overlay windows may only use events")
    finally:
        t.wd.switch_to(main)
    t.wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: 'agent-ghost'});")


def case_device_extension_refused(t):
    # The device and recorder extensions grant no window anything; pages reach them only through
    # the client's own commands.
    for name in ("device", "recorder"):
        got = t.wd.run_async("try { await __VANTOR__.invoke('plugin:%s|x', {}); return 'ran'; } catch (e) { return e; }" % name)
        eq(got, "Command plugin:%s|x not allowed by ACL" % name, "main may not call the %s extension" % name)


def case_window_operations(t):
    got = t.wd.run_async("""
      const V = __VANTOR__;
      const out = {};
      await V.invoke('plugin:webview|create_webview_window',
                     {label: 'desktop-t', url: 'index.html#desktop/t', title: 'desktop t', visible: false,
                      width: 420, height: 320, minWidth: 200, minHeight: 150});
      out.created = (await V.invoke('plugin:window|get_all_windows', {})).includes('desktop-t');
      out.hidden = await V.invoke('plugin:window|is_visible', {label: 'desktop-t'});
      await V.invoke('plugin:window|show', {label: 'desktop-t'});
      out.shown = await V.invoke('plugin:window|is_visible', {label: 'desktop-t'});
      await V.invoke('plugin:window|set_size', {label: 'desktop-t', width: 500, height: 400});
      await V.invoke('plugin:window|set_position', {label: 'desktop-t', x: 40, y: 50});
      await new Promise((r) => setTimeout(r, 500));
      out.size = await V.invoke('plugin:window|inner_size', {label: 'desktop-t'});
      out.title = await V.invoke('plugin:window|title', {label: 'desktop-t'});
      out.monitors = (await V.invoke('plugin:window|available_monitors', {})).length;
      out.monitor = await V.invoke('plugin:window|current_monitor', {label: 'desktop-t'});
      try { await V.invoke('plugin:webview|create_webview_window', {label: 'desktop-t'}); out.duplicate = 'made'; }
      catch (e) { out.duplicate = e; }
      try { await V.invoke('plugin:window|set_size', {label: 'desktop-t', width: 'wide', height: 1}); }
      catch (e) { out.badArg = e; }
      try { await V.invoke('plugin:webview|create_webview_window', {label: 'desktop-u', url: 'file:///etc/passwd'}); }
      catch (e) { out.badUrl = e; }
      await V.invoke('plugin:window|hide', {label: 'desktop-t'});
      out.hiddenAgain = await V.invoke('plugin:window|is_visible', {label: 'desktop-t'});
      await V.invoke('plugin:window|close', {label: 'desktop-t'});
      await new Promise((r) => setTimeout(r, 300));
      out.closed = !(await V.invoke('plugin:window|get_all_windows', {})).includes('desktop-t');
      try { await V.invoke('plugin:window|show', {label: 'desktop-t'}); } catch (e) { out.gone = e; }
      return out;
    """)
    eq(got["created"], True, "created")
    eq((got["hidden"], got["shown"], got["hiddenAgain"]), (False, True, False), "visibility")
    eq(got["size"], {"width": 500, "height": 400}, "size")
    eq(got["title"], "desktop t", "title")
    if got["monitors"] < 1 or not got["monitor"] or got["monitor"]["width"] != 1280:
        raise AssertionError("monitors: %r" % got)
    eq(got["duplicate"], "a window with the label `desktop-t` already exists", "duplicate label")
    eq(got["badArg"],
       "invalid args `width` for command `plugin:window|set_size`: invalid type: string, expected f64",
       "argument error")
    eq(got["badUrl"], "unsupported window URL: file:///etc/passwd", "window URL scheme")
    eq(got["closed"], True, "closed")
    eq(got["gone"], "window `desktop-t` not found", "closed window")


def case_close_requested_cancellable(t):
    got = t.wd.run_async("""
      const V = __VANTOR__;
      await V.invoke('plugin:webview|create_webview_window', {label: 'desktop-sticky', url: 'index.html#sticky', visible: false});
      await V.invoke('plugin:window|close', {label: 'desktop-sticky'});
      await new Promise((r) => setTimeout(r, 300));
      const kept = (await V.invoke('plugin:window|get_all_windows', {})).includes('desktop-sticky');
      await V.invoke('plugin:window|close', {label: 'desktop-sticky'});
      await new Promise((r) => setTimeout(r, 300));
      const gone = !(await V.invoke('plugin:window|get_all_windows', {})).includes('desktop-sticky');
      const events = (await V.invoke('probe_window_events', {})).filter((e) => e.endsWith(':desktop-sticky'));
      return {kept, gone, events};
    """)
    eq((got["kept"], got["gone"]), (True, True), "first close prevented, second went ahead")
    eq(got["events"], ["close_requested:desktop-sticky", "close_requested:desktop-sticky", "destroyed:desktop-sticky"],
       "window events")


def xdo(t, *args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=t.env, check=True, timeout=20)


def open_menus(t):
    return t.wd.run_async("return await __VANTOR__.invoke('probe_menus', {});")


def case_popup_menu(t):
    wd = t.wd
    rid = wd.run_async("""return await __VANTOR__.invoke('plugin:menu|new', {items: [
        {id: 'plain', text: '_a<b>', kind: 'normal'},
        {id: 'follow', text: 'Follow', kind: 'check', checked: true},
        {kind: 'separator'},
        {id: 'group', text: 'Windows (2)', kind: 'submenu', items: [
          {id: 'w1', text: 'Editor', kind: 'normal'}, {id: 'w2', text: 'Mail', kind: 'check', enabled: false}]}]});""")

    def popup():
        wd.execute("""window.menuAnswer = 'pending';
          __VANTOR__.invoke('plugin:menu|popup', {rid: arguments[0], x: 40, y: 60})
            .then((v) => { window.menuAnswer = {value: v}; }, (e) => { window.menuAnswer = {error: e}; });""", rid)

    def answer():
        got = wait_for(lambda: (lambda v: [v] if v != "pending" else None)(wd.execute("return window.menuAnswer;")),
                       what="the popup's answer")
        return got[0]

    popup()
    menus = wait_for(lambda: open_menus(t), what="the menu")
    origin = wd.run_async("return await __VANTOR__.invoke('plugin:window|inner_position', {});")
    eq((menus[0]["x"], menus[0]["y"]), (origin["x"] + 40, origin["y"] + 60), "the menu's corner at (40, 60)")
    items = menus[0]["items"]
    eq([(i["kind"], i.get("text"), i.get("checked")) for i in items],
       [("normal", "_a<b>", None), ("check", "Follow", True), ("separator", None, None),
        ("submenu", "Windows (2)", None)], "the items")
    eq((items[0]["markup"], items[0]["underline"]), (False, False), "a label is plain text")
    xdo(t, "mousemove", items[3]["x"], items[3]["y"])
    both = wait_for(lambda: (lambda m: m if len(m) == 2 else None)(open_menus(t)), what="the submenu")
    sub = [m for m in both if m["items"][0].get("text") == "Editor"][0]["items"]
    eq([(i["text"], i["sensitive"]) for i in sub], [("Editor", True), ("Mail", False)], "the submenu's items")
    xdo(t, "mousemove", sub[0]["x"], sub[0]["y"])
    time.sleep(0.3)
    xdo(t, "click", "1")
    eq(answer(), {"value": "w1"}, "the submenu's item chosen")
    wait_for(lambda: not open_menus(t), what="the menu to close")

    popup()
    wait_for(lambda: open_menus(t), what="the menu again")
    xdo(t, "key", "Escape")
    eq(answer(), {"value": None}, "dismissed with Escape")
    wait_for(lambda: not open_menus(t), what="the menu to close")

    closed = wd.run_async("""
      await __VANTOR__.invoke('plugin:resources|close', {rid: args[0]});
      const out = {};
      try { await __VANTOR__.invoke('plugin:resources|close', {rid: args[0]}); } catch (e) { out.again = e; }
      try { await __VANTOR__.invoke('plugin:menu|append', {rid: args[0]}); } catch (e) { out.append = e; }
      return out;""", rid)
    popup()
    eq(answer(), {"error": "resource id %d not found" % rid}, "a closed menu")
    eq(closed, {"again": "resource id %d not found" % rid, "append": "Command plugin:menu|append not found"},
       "closing twice, and a menu command the shell has not")

    # A page's menus go with it.
    wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: 'desktop-m', url: 'index.html#m'});")
    main, _ = switch_to_window(t, "return !!window.__VANTOR__ && __VANTOR__.label === 'desktop-m';", "the other window")
    try:
        theirs = wd.run_async("return await __VANTOR__.invoke('plugin:menu|new', {items: [{id: 'a', text: 'A'}]});")
    finally:
        wd.switch_to(main)
    wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: 'desktop-m'});")
    time.sleep(0.3)
    got = wd.run_async("try { await __VANTOR__.invoke('plugin:resources|close', {rid: args[0]}); return 'kept'; }"
                       " catch (e) { return e; }", theirs)
    eq(got, "resource id %d not found" % theirs, "the menu of a closed window")


def native_id(t, label):
    return wait_for(lambda: t.wd.run_async("return await __VANTOR__.invoke('probe_native', {label: args[0]});", label),
                    what="the native window of " + label)


def case_panel_window(t):
    wd = t.wd
    wd.run_async("""await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: 'panel-local-x',
        url: 'index.html?report=1&anchor=this-computer&name=Ada#panel/x', title: 'Ada', x: 100, y: 120,
        width: 360, height: 540, decorations: false, transparent: true, shadow: false, resizable: false,
        skipTaskbar: true, alwaysOnTop: true, visible: false, focus: true, backgroundThrottling: 'disabled'});""")
    eq(wd.run_async("return await __VANTOR__.invoke('plugin:window|is_visible', {label: 'panel-local-x'});"), False,
       "created hidden")
    wd.run_async("await __VANTOR__.invoke('plugin:window|show', {label: 'panel-local-x'});")
    try:
        xid = native_id(t, "panel-local-x")
        want = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}

        def state():
            out = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_STATE"], env=t.env, capture_output=True,
                                 text=True, timeout=10).stdout
            return out if want <= set(out.replace(",", " ").split()) else None

        wait_for(state, what="above, out of the taskbar and the pager: %s" % want)

        def geometry():
            out = subprocess.run(["xwininfo", "-id", str(xid)], env=t.env, capture_output=True, text=True,
                                 timeout=10).stdout
            fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
            got = tuple(int(fields.get(k, "0").strip() or 0) for k in
                        ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            return got if got == (100, 120, 360, 540) else None

        wait_for(geometry, what="the panel at (100, 120), 360 x 540")
        wait_for(lambda: "panel-local-x:page=?report=1&anchor=this-computer&name=Ada#panel/x" in marks(t),
                 what="the page's query and hash")
        got = wd.run_async("""
          try { await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: 'panel-y', backgroundThrottling: 'off'}); }
          catch (e) { return e; }""")
        eq(got, "invalid args `backgroundThrottling` for command `plugin:webview|create_webview_window`: expected one"
                " of `disabled`, `suspend`, `throttle`", "an unknown throttling")
    finally:
        wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: 'panel-local-x'});")


def case_hidden_window_pace(t):
    # A hidden window's page keeps its timers' pace only when its throttling is off.
    for label, throttling in (("panel-paced", "disabled"), ("panel-throttled", None)):
        options = {"label": label, "url": "index.html?ticks=1", "visible": False}
        if throttling:
            options["backgroundThrottling"] = throttling
        t.wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window', args[0]);", options)
    try:
        def ticks():
            found = {}
            for m in marks(t):
                label, _, tag = m.partition(":")
                if tag.startswith("ticks="):
                    found[label] = int(tag[len("ticks="):])
            return found if {"panel-paced", "panel-throttled"} <= set(found) else None

        got = wait_for(ticks, seconds=20, what="both hidden pages to count their ticks")
        # Throttled, they fire about once a second; the bounds leave room for a busy machine.
        if got["panel-paced"] < 15 or got["panel-paced"] < 2 * got["panel-throttled"] + 5:
            raise AssertionError("ticks of a 50 ms interval in 2 s: %r" % got)
    finally:
        for label in ("panel-paced", "panel-throttled"):
            t.wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: args[0]});", label)


def case_start_dragging(t):
    wd = t.wd
    wd.run_async("""await __VANTOR__.invoke('plugin:webview|create_webview_window', {label: 'desktop-drag',
        url: 'index.html#drag', x: 200, y: 150, width: 300, height: 200, decorations: false});""")
    try:
        native_id(t, "desktop-drag")
        position = lambda: wd.run_async("return await __VANTOR__.invoke('plugin:window|outer_position', {label: 'desktop-drag'});")
        start = wait_for(lambda: (lambda p: p if (p["x"], p["y"]) == (200, 150) else None)(position()),
                         what="the window at (200, 150)")
        time.sleep(0.5)
        xdo(t, "mousemove", 350, 250)
        xdo(t, "mousedown", "1")
        try:
            wd.run_async("await __VANTOR__.invoke('plugin:window|start_dragging', {label: 'desktop-drag'});")
            for step in range(1, 9):
                time.sleep(0.05)
                xdo(t, "mousemove", 350 + step * 15, 250 + step * 10)
            time.sleep(0.2)
        finally:
            xdo(t, "mouseup", "1")
        moved = wait_for(lambda: (lambda p: p if p != start else None)(position()), what="the window to move")
        if abs(moved["x"] - 320) > 12 or abs(moved["y"] - 230) > 12:
            raise AssertionError("moved with the pointer by (120, 80) to about (320, 230): %r" % moved)
    finally:
        wd.run_async("await __VANTOR__.invoke('plugin:window|close', {label: 'desktop-drag'});")


class DragSource:
    """The test program's window at (x, y), offering `paths` as a drag; ends with the block."""

    def __init__(self, t, program, x, y, paths):
        if not program or not os.access(program, os.X_OK):
            raise AssertionError("the drag source %r is not built" % program)
        self.t, self.x, self.y = t, x, y
        self.proc = subprocess.Popen([program, str(x), str(y)] + paths, env=t.env, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError("the drag source did not come up")
        time.sleep(0.3)

    def drag_to(self, points, while_held=None):
        """Presses on the source, moves through `points` (screen pixels) and lets go at the last,
        after `while_held()` when given."""
        xdo(self.t, "mousemove", self.x + 80, self.y + 50)
        xdo(self.t, "mousedown", "1")
        try:
            for x, y in [(self.x + 60, self.y + 50), (self.x + 30, self.y + 50)] + points:
                time.sleep(0.1)
                xdo(self.t, "mousemove", x, y)
            time.sleep(0.4)
            if while_held:
                while_held()
        finally:
            xdo(self.t, "mouseup", "1")
        time.sleep(0.3)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def case_file_drag(t):
    wd = t.wd
    wd.run_async("await __VANTOR__.invoke('plugin:window|set_position', {x: 0, y: 0});")
    time.sleep(0.5)
    inner = wd.run_async("return await __VANTOR__.invoke('plugin:window|inner_position', {});")
    wd.run_async("""
      window.drags = [];
      await __VANTOR__.listen('vantor://file-drag', (e) => drags.push([e.payload.type, e.payload.paths, e.payload.position]),
                              {target: 'main'});
      await __VANTOR__.listen('probe://granted', (e) => drags.push(['granted', e.payload, null]), {target: 'main'});
    """)
    path = os.path.join(t.work, "drop me.txt")
    with open(path, "w") as f:
        f.write("dropped\n")
    drags = lambda: wd.execute("return window.drags;")
    with DragSource(t, t.drag_source, 1050, 150, [path]) as source:
        source.drag_to([(800, 300), (600, 320), (450, 350), (452, 352)])
        got = wait_for(lambda: (lambda d: d if any(e[0] == "drop" for e in d) else None)(drags()),
                       what="the drop at the page")
        kinds = [e[0] for e in got]
        eq(kinds[0], "enter", "the drag enters first")
        if "over" not in kinds or any(e[2] is None for e in got if e[0] in ("enter", "over")):
            raise AssertionError("enter and over carry a position: %r" % got)
        if kinds.index("granted") > kinds.index("drop"):
            raise AssertionError("the drop comes after the grant: %r" % kinds)
        drop = [e for e in got if e[0] == "drop"][0]
        eq(drop[1], [path], "the dropped file's path")
        want = (452 - inner["x"], 352 - inner["y"])
        if abs(drop[2]["x"] - want[0]) > 3 or abs(drop[2]["y"] - want[1]) > 3:
            raise AssertionError("dropped at %r, in the page's pixels about %r" % (drop[2], want))
        eq(wd.execute("return document.getElementById('status').textContent;"), "ready", "the page stays")

        wd.execute("window.drags = [];")
        source.drag_to([(800, 300), (600, 320), (450, 350), (700, 760), (1200, 760)])
        got = wait_for(lambda: (lambda d: d if any(e[0] == "leave" for e in d) else None)(drags()),
                       what="the drag to leave")
        time.sleep(0.5)
        kinds = [e[0] for e in drags()]
        eq((kinds[0], kinds[-1], "drop" in kinds), ("enter", "leave", False), "a drag that leaves: %r" % kinds)


# ---------------------------------------------------------------- the extensions

CTRL = "\ue009"
SHIFT = "\ue008"


def opened_by_recorders(t):
    """Lines of the recorders: 'xdg-open URL' from the one on PATH, 'desktop-entry URL' from the
    desktop entry that GIO picks."""
    try:
        with open(t.recorder_log) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def case_link_interception(t):
    wd = t.wd
    base = t.outside.base
    wd.execute("""
      const add = (id, href, target) => {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        document.body.appendChild(a);
        document.body.appendChild(document.createTextNode(' '));
      };
      add('blank-link', arguments[0] + '/blank.html?real=blank', '_blank');
      add('plain-link', arguments[0] + '/away.html?real=ctrl');
      add('shift-link', arguments[0] + '/away.html?real=shift');
    """, base)
    before = len(opened_by_recorders(t))
    wd.click("#blank-link")
    wd.click_with_key("#plain-link", CTRL)
    wd.click_with_key("#shift-link", SHIFT)
    want = ["xdg-open %s/blank.html?real=blank" % base, "xdg-open %s/away.html?real=ctrl" % base,
            "xdg-open %s/away.html?real=shift" % base]
    wait_for(lambda: len(opened_by_recorders(t)) >= before + 3, what="three links at the xdg-open recorder")
    eq(sorted(opened_by_recorders(t)[before:]), sorted(want), "real clicks went to xdg-open")
    # Taken before the webview acted: a navigation would have fetched the page first.
    eq([r for r in t.outside.requests if "real=" in r], [], "no request for an intercepted link")
    eq(len(wd.handles()), 1, "no new window")
    eq(wd.execute("return document.getElementById('status').textContent;"), "ready", "the page stayed")

    # Which clicks the interception takes: a test listener after it sees whether it prevented
    # the default, and prevents it itself so nothing navigates.
    cases = [
        # (name, href, target, base target, event init, page prevents, taken)
        ("blank", "/blank.html?c=blank", "_blank", None, {}, False, True),
        ("blank upper case", "/blank.html?c=BLANK", "_BLANK", None, {}, False, True),
        ("base target", "/blank.html?c=base", None, "_blank", {}, False, True),
        ("own target wins over base", "/blank.html?c=self", "_self", "_blank", {}, False, False),
        ("ctrl", "/away.html?c=ctrl", None, None, {"ctrlKey": True}, False, True),
        ("shift", "/away.html?c=shift", "_self", None, {"shiftKey": True}, False, True),
        ("plain", "/away.html?c=plain", None, None, {}, False, False),
        ("meta", "/blank.html?c=meta", "_blank", None, {"metaKey": True}, False, False),
        ("alt", "/blank.html?c=alt", "_blank", None, {"altKey": True, "ctrlKey": True}, False, False),
        ("middle button", "/blank.html?c=middle", "_blank", None, {"button": 1}, False, False),
        ("handled by the page", "/blank.html?c=page", "_blank", None, {}, True, False),
        ("mailto", "mailto:someone@example.invalid?c=mail", "_blank", None, {}, False, True),
        ("own page", "vantor://localhost/index.html#c=own", "_blank", None, {}, False, False),
        ("file", "file:///etc/hostname", "_blank", None, {}, False, False),
    ]
    got = wd.run_async("""
      const out = {};
      const cases = args[0], outside = args[1];
      let current = null;
      const after = (e) => { out[current] = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', after);
      for (const [name, href, target, baseTarget, init, pagePrevents] of cases) {
        current = name;
        const a = document.createElement('a');
        a.href = href.startsWith('/') ? outside + href : href;
        if (target) a.target = target;
        a.textContent = name;
        if (pagePrevents) a.addEventListener('click', (e) => e.preventDefault());
        let base = null;
        if (baseTarget) {
          base = document.createElement('base');
          base.target = baseTarget;
          document.head.appendChild(base);
        }
        document.body.appendChild(a);
        a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, init)));
        a.remove();
        if (base) base.remove();
      }
      window.removeEventListener('click', after);
      return out;
    """, [list(c[:6]) for c in cases], base)
    for name, href, _, _, _, prevents, taken in cases:
        eq(got.get(name), taken or prevents, "taken by the interception: " + name)
    time.sleep(0.5)
    opened = [u for u in wd.run_async("return await __VANTOR__.invoke('probe_opened', {});") if "c=" in u]
    expected = [(base + c[1]) if c[1].startswith("/") else c[1] for c in cases if c[6]]
    eq(opened, expected, "opened, in click order")


def case_open_url_scope(t):
    got = t.wd.run_async("""
      const out = {};
      for (const url of args[0]) {
        try { await __VANTOR__.invoke('plugin:opener|open_url', {url}); out[url] = 'opened'; }
        catch (e) { out[url] = e; }
      }
      return out;
    """, ["sms:+12025550123", "sms:+11025550123", "sms:+442025550123", "tel:+12025550123",
          "mailto:someone@example.invalid?scope=1", "file:///etc/passwd", "javascript:alert(1)"])
    for url in ["sms:+12025550123", "tel:+12025550123", "mailto:someone@example.invalid?scope=1"]:
        eq(got[url], "opened", "opened: " + url)
    for url in ["sms:+11025550123", "sms:+442025550123", "file:///etc/passwd", "javascript:alert(1)"]:
        eq(got[url], "Not allowed to open url " + url, "refused: " + url)
    want = {"xdg-open sms:+12025550123", "xdg-open tel:+12025550123",
            "desktop-entry mailto:someone@example.invalid?scope=1"}
    wait_for(lambda: want <= set(opened_by_recorders(t)),
             what="sms and tel at xdg-open, mailto at the desktop entry GIO chose")


def dialogs(t):
    return t.wd.run_async("return await __VANTOR__.invoke('probe_dialogs', {});")


def case_confirm_is_native_and_async(t):
    wd = t.wd
    text = 'Delete "%s %n" <b>draft</b> & _file?'
    for button, answer in [("OK", True), ("Cancel", False)]:
        started = wd.run_async("""
          window.confirmAnswer = 'pending';
          const p = confirm(args[0]);
          p.then((v) => { window.confirmAnswer = v; });
          return {promise: p instanceof Promise, answer: window.confirmAnswer};
        """, text)
        eq(started, {"promise": True, "answer": "pending"}, "confirm returns a promise at once")
        shown = wait_for(lambda: dialogs(t), what="the confirm dialog")
        eq(shown, [{"title": "shell probe", "text": text, "markup": False, "kind": "info", "modal": True,
                    "parent": "main", "buttons": ["Cancel", "OK"]}], "the native dialog, plain text")
        eq(wd.execute("return window.confirmAnswer;"), "pending", "no answer before a choice")
        wd.run_async("await __VANTOR__.invoke('probe_dialog_click', {label: args[0]});", button)
        eq(wait_for(lambda: (lambda v: [v] if v != "pending" else None)(wd.execute("return window.confirmAnswer;")),
                    what="the confirm answer"), [answer], "confirm with " + button)
        wait_for(lambda: not dialogs(t), what="the dialog to close")

    eq(wd.execute("return alert('Saved.');"), None, "alert returns at once")
    shown = wait_for(lambda: dialogs(t), what="the alert")
    eq([(d["text"], d["buttons"]) for d in shown], [("Saved.", ["OK"])], "alert")
    wd.run_async("await __VANTOR__.invoke('probe_dialog_click', {label: 'OK'});")
    wait_for(lambda: not dialogs(t), what="the alert to close")

    wd.execute("""
      window.messageAnswer = null;
      __VANTOR__.invoke('plugin:dialog|message', {message: 'Version 2 is available.', title: 'Update available',
                        kind: 'error', buttons: {ok: 'Open _download', cancel: 'Later'}})
        .then((v) => { window.messageAnswer = v; }, (e) => { window.messageAnswer = 'error: ' + e; });
    """)
    shown = wait_for(lambda: dialogs(t), what="the message dialog")
    eq([(d["title"], d["kind"], d["buttons"]) for d in shown],
       [("Update available", "error", ["Later", "Open _download"])], "custom labels as written")
    wd.run_async("await __VANTOR__.invoke('probe_dialog_click', {label: 'Open _download'});")
    eq(wait_for(lambda: wd.execute("return window.messageAnswer;"), what="the message answer"), "Open _download",
       "the chosen label")
    got = wd.run_async("""
      try { await __VANTOR__.invoke('plugin:dialog|message', {message: 'x', buttons: 'maybe'}); return 'shown'; }
      catch (e) { return e; }
    """)
    eq(got, "invalid args `buttons` for command `plugin:dialog|message`: expected `ok`, `ok-cancel`, `yes-no` or a"
            " map with `ok` and an optional `cancel` label", "unknown buttons")


def case_notification(t):
    got = t.wd.run_async("""
      const before = Notification.permission;
      const asked = await Notification.requestPermission();
      const n = new Notification('Reply from <Agent>', {body: 'a <b>bold</b> & "quoted" claim'});
      await new Promise((resolve, reject) => { n.onshow = resolve; n.onerror = reject; });
      const granted = await __VANTOR__.invoke('plugin:notification|is_permission_granted', {});
      return {before, asked, granted};
    """)
    eq(got, {"before": "granted", "asked": "granted", "granted": True}, "permission counts as granted")
    eq(t.wd.run_async("return await __VANTOR__.invoke('probe_notifications', {});"),
       [{"title": "Reply from <Agent>", "body": 'a <b>bold</b> & "quoted" claim'}], "the notification, as written")


def case_clipboard(t):
    got = t.wd.run_async("""
      await __VANTOR__.invoke('plugin:clipboard-manager|write_text', {text: 'copied \u2713 <text>'});
      return await __VANTOR__.invoke('plugin:clipboard-manager|read_text', {});
    """)
    eq(got, "copied \u2713 <text>", "clipboard round trip")


def case_second_launch(t):
    wd = t.wd
    eq(wd.run_async("return await __VANTOR__.invoke('plugin:deep-link|get_current', {});"), ["ombrelclient://now"],
       "the links of the first launch")
    wd.run_async("window.handedLinks = []; await __VANTOR__.listen('single-instance://urls', (e) => handedLinks.push(e.payload));")
    cwd = tempfile.mkdtemp(prefix="second-", dir=t.work)
    env = dict(t.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    args = ["--single-instance", "ombrelclient://auth?code=abc", "--background", "ombrelclient:/one-slash",
            "ombrelclient://rooms/2"]
    r = subprocess.run([t.probe] + args, env=env, cwd=cwd, capture_output=True, text=True, timeout=30)
    eq((r.returncode, r.stderr), (0, ""), "the second launch ends at once, without a display")
    links = wait_for(lambda: wd.execute("return window.handedLinks.length ? window.handedLinks : null;"),
                     what="the links at the running instance")
    eq(links, [["ombrelclient://auth?code=abc", "ombrelclient://rooms/2"]], "deep links of the second launch")
    launches = wd.run_async("return await __VANTOR__.invoke('probe_launches', {});")
    eq(launches[-1], {"args": [t.probe] + args, "cwd": cwd}, "args (argv[0] included) and cwd")


CASES = [
    case_assets,
    case_text_answer,
    case_not_found,
    case_raw_bytes,
    case_events_in_order,
    case_events_from_pages,
    case_channel_before_answer,
    case_call_without_key,
    case_frames_refused,
    case_microphone,
    case_outside_page_gets_no_bridge,
    case_acl,
    case_device_extension_refused,
    case_window_operations,
    case_popup_menu,
    case_panel_window,
    case_hidden_window_pace,
    case_start_dragging,
    case_file_drag,
    case_close_requested_cancellable,
    case_navigation_locked,  # it leaves the page at another fragment, which the cases below do not mind
    case_link_interception,
    case_open_url_scope,
    case_confirm_is_native_and_async,
    case_notification,
    case_clipboard,
    case_second_launch,
]


# ---------------------------------------------------------------- the standalone checks

def run_exit_checks(probe, env):
    """The loop ends when the last window (hidden ones too) is gone, and exit() sets the code."""
    failures = []
    try:
        r = subprocess.run([probe, "--exit-check"], env=env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0 or "the loop ended with 0, 0 windows left" not in r.stdout:
            failures.append("exit-check: rc=%d out=%r err=%r" % (r.returncode, r.stdout, r.stderr[-500:]))
        r = subprocess.run([probe, "--exit-with", "7"], env=env, capture_output=True, text=True, timeout=60)
        if r.returncode != 7:
            failures.append("exit-with 7: rc=%d err=%r" % (r.returncode, r.stderr[-500:]))
    except subprocess.TimeoutExpired as e:
        failures.append("exit checks: the probe did not end: %s" % e)
    return failures


SCALED_CHECK = """
  const V = __VANTOR__;
  const out = {};
  out.monitors = await V.invoke('plugin:window|available_monitors', {});
  out.atPoint = await V.invoke('plugin:window|monitor_from_point', {x: 1200, y: 700});
  out.cursor = await V.invoke('plugin:window|cursor_position', {});
  await V.invoke('plugin:webview|create_webview_window', {label: 'desktop-scaled', url: 'index.html#scaled',
                 width: 300, height: 200, decorations: false});
  await V.invoke('plugin:window|set_position', {label: 'desktop-scaled', x: 100, y: 120});
  await new Promise((r) => setTimeout(r, 800));
  out.position = await V.invoke('plugin:window|inner_position', {label: 'desktop-scaled'});
  out.scale = await V.invoke('plugin:window|scale_factor', {label: 'desktop-scaled'});
  out.current = await V.invoke('plugin:window|current_monitor', {label: 'desktop-scaled'});
  await V.invoke('plugin:window|close', {label: 'desktop-scaled'});
  return out;
"""


def rect(r):
    return (r["x"], r["y"], r["width"], r["height"])


def run_scaled_checks(probe, env, shots):
    """Under GDK_SCALE=2 on the 1280 x 800 screen, monitors and points are physical pixels and windows
    logical ones; with two monitors (xrandr --setmonitor, where the X server takes it) a point picks
    the one it is on."""
    failures = []
    procs = Processes()
    wd = None
    scaled = dict(env, GDK_SCALE="2")
    monitors_made = []
    try:
        port = free_port()
        log = open(os.path.join(shots, "webdriver-scaled.log"), "w")
        procs.start("WebKitWebDriver (scaled)", ["WebKitWebDriver", "--port=%d" % port], env=scaled, stdout=log,
                    stderr=subprocess.STDOUT)
        wd = WebDriver("http://127.0.0.1:%d" % port)
        wd.wait_ready()

        def session():
            wd.new_session(os.path.abspath(probe), ["--automation"])
            wait_for(lambda: wd.execute("return document.getElementById('status') &&"
                                        " document.getElementById('status').textContent;") == "ready",
                     seconds=20, what="the test page at scale 2")
            return wd.run_async(SCALED_CHECK)

        subprocess.run(["xdotool", "mousemove", "300", "200"], env=env, check=True, timeout=20)
        got = session()
        whole = (0, 0, 1280, 800)
        eq([(rect(m), rect(m["workArea"]), m["scaleFactor"]) for m in got["monitors"]], [(whole, whole, 2)],
           "the monitor and its work area in physical pixels, with its scale")
        eq(rect(got["atPoint"]), whole, "the monitor at physical (1200, 700)")
        eq(got["cursor"], {"x": 300, "y": 200}, "the pointer in physical pixels")
        eq((got["position"], got["scale"]), ({"x": 100, "y": 120}, 2), "a window's position stays logical")
        eq(rect(got["current"]), whole, "the window's monitor")
        wd.delete_session()

        for name, geometry in (("vantor-left", "640/169x800/212+0+0"), ("vantor-right", "640/169x800/212+640+0")):
            subprocess.run(["xrandr", "--setmonitor", name, geometry, "none"], env=env, timeout=20)
            monitors_made.append(name)
        got = session()
        wd.delete_session()
        if len(got["monitors"]) < 2:
            # GDK counts only monitors with an output, and a virtual screen has just the one.
            print("e2e: the two-monitor check skipped: GDK sees %d monitor(s) after xrandr --setmonitor"
                  % len(got["monitors"]))
        else:
            eq(sorted(rect(m) for m in got["monitors"]), [(0, 0, 640, 800), (640, 0, 640, 800)], "two monitors")
            eq(rect(got["atPoint"]), (640, 0, 640, 800), "the point picks the right-hand monitor")
    except Exception as e:  # noqa: BLE001
        failures.append("scaled: %s" % e)
    finally:
        if wd:
            wd.delete_session()
        for name in monitors_made:
            subprocess.run(["xrandr", "--delmonitor", name], env=env, capture_output=True, timeout=20)
        procs.stop_all()
    return failures


class Context:
    pass


RECORDER = """#!/bin/sh
printf '%s %s\\n' "$(basename "$0")" "$*" >> "{log}"
"""


def prepare_opener_recorders(work, env):
    """What the probe opens lands in a log instead of a program: xdg-open on PATH is a recorder,
    GIO finds no desktop entry of the system (the data folders are the system's without their
    applications) and one of ours, also a recorder, for mailto. Also a private runtime folder."""
    log = os.path.join(work, "opened.log")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for name in ("xdg-open", "desktop-entry"):
        path = os.path.join(bin_dir if name == "xdg-open" else work, name)
        with open(path, "w") as f:
            f.write(RECORDER.format(log=log))
        os.chmod(path, 0o755)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    share = os.path.join(work, "share")
    os.makedirs(share)
    for entry in os.listdir("/usr/share"):
        if entry != "applications":
            os.symlink(os.path.join("/usr/share", entry), os.path.join(share, entry))
    env["XDG_DATA_DIRS"] = share
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "vantor-e2e-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=recorder\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n" % os.path.join(work, "desktop-entry"))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=vantor-e2e-recorder.desktop\n")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    return log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--drag-source", help="the test program that offers files as a drag")
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    procs = Processes()
    outside = None
    work = tempfile.mkdtemp(prefix="vantor-e2e-")
    failures = []
    try:
        env = dict(os.environ)
        env["NO_AT_BRIDGE"] = "1"
        env["VANTOR_PROBE_DATA"] = work
        for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env[var] = os.path.join(work, var.lower())
        recorder_log = prepare_opener_recorders(work, env)
        own_display = not env.get("DISPLAY")
        if own_display:
            env["DISPLAY"] = start_xvfb(procs)
            print("e2e: Xvfb on display %s" % env["DISPLAY"])
        if shutil.which("openbox"):
            procs.start("openbox", ["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)

        failures += run_exit_checks(opts.probe, env)

        outside = OutsideServer()
        port = free_port()
        driver_log = open(os.path.join(opts.shots, "webdriver.log"), "w")
        procs.start("WebKitWebDriver", ["WebKitWebDriver", "--port=%d" % port], env=env,
                    stdout=driver_log, stderr=subprocess.STDOUT)
        wd = WebDriver("http://127.0.0.1:%d" % port)
        wd.wait_ready()
        wd.new_session(os.path.abspath(opts.probe),
                       ["--automation", "--outside", outside.base, "--single-instance", "ombrelclient://now"])
        t = Context()
        t.wd = wd
        t.outside = outside
        t.env = env
        t.work = work
        t.probe = os.path.abspath(opts.probe)
        t.drag_source = opts.drag_source
        t.recorder_log = recorder_log
        wait_for(lambda: wd.execute("return document.getElementById('status') &&"
                                    " document.getElementById('status').textContent;") == "ready",
                 seconds=20, what="the test page")
        wd.screenshot(os.path.join(opts.shots, "probe-main.png"))
        only = set(opts.only.split(",")) if opts.only else None
        for case in CASES:
            name = case.__name__[len("case_"):]
            if only and name not in only:
                continue
            try:
                case(t)
                print("e2e: ok    %s" % name)
            except Exception as e:  # noqa: BLE001 - every failure is reported, the run goes on
                failures.append("%s: %s" % (name, e))
                print("e2e: FAIL  %s: %s" % (name, e))
                if not isinstance(e, AssertionError):
                    traceback.print_exc()
                try:
                    wd.screenshot(os.path.join(opts.shots, "fail-%s.png" % name))
                except Exception:  # noqa: BLE001
                    pass
        wd.screenshot(os.path.join(opts.shots, "probe-end.png"))
        wd.delete_session()
        # Its own screen only: the check knows its size and may add monitors to it.
        if own_display and (not only or "scaled" in only):
            failures += run_scaled_checks(opts.probe, env, opts.shots)
            print("e2e: %s scaled" % ("ok   " if not failures or not failures[-1].startswith("scaled:") else "FAIL "))
    except Exception as e:  # noqa: BLE001
        failures.append("harness: %s" % e)
        traceback.print_exc()
    finally:
        if outside:
            outside.stop()
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("e2e: failure: %s" % f, file=sys.stderr)
    print("e2e: %s (screenshots in %s)" % ("passed" if not failures else "%d failed" % len(failures), opts.shots))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
