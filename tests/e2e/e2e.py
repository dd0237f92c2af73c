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
}


class OutsideServer:
    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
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

    def run_async(self, body, *args):
        """Runs an async function body with `args`; returns its value or raises with its error."""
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

    def click(self, css):
        element = self.request("POST", self.s("/element"), {"using": "css selector", "value": css})
        element_id = list(element.values())[0]
        self.request("POST", self.s("/element/%s/click" % element_id), {})

    def screenshot(self, path):
        data = self.request("GET", self.s("/screenshot"))
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


# ---------------------------------------------------------------- cases

def wait_for(predicate, seconds=10, what="condition"):
    deadline = time.time() + seconds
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


def case_navigation_locked(t):
    wd = t.wd
    before = wd.url()
    # A script navigation, a link click and a target=_blank link to the outside origin.
    wd.execute("location.href = arguments[0];", t.outside.base + "/away.html?script")
    time.sleep(1.0)
    wd.click("#outside-link")
    time.sleep(1.0)
    wd.click("#outside-blank")
    time.sleep(1.0)
    wd.click("#mail-link")
    time.sleep(0.5)
    eq(wd.url(), before, "the page stays")
    eq(wd.execute("return document.getElementById('status').textContent;"), "ready", "the page is the same document")
    opened = wd.run_async("return await __VANTOR__.invoke('probe_opened', {});")
    expected = [t.outside.base + "/away.html?script", t.outside.base + "/away.html", t.outside.base + "/blank.html",
                "mailto:someone@example.invalid"]
    eq(opened, expected, "links went to the default application")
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
    case_outside_page_gets_no_bridge,
    case_acl,
    case_window_operations,
    case_close_requested_cancellable,
    case_navigation_locked,  # last: it leaves the page at another fragment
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


class Context:
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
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
        if not env.get("DISPLAY"):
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
        wd.new_session(os.path.abspath(opts.probe), ["--automation", "--outside", outside.base])
        t = Context()
        t.wd = wd
        t.outside = outside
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
