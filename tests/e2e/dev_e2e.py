#!/usr/bin/env python3
"""End-to-end scenarios of the real client signed in against the local dev service.

Each case runs in app_e2e.py's private world (own HOME, XDG folders, runtime folder, file
credential store, own WebKitWebDriver) with a dev service of its own on loopback, a development
manifest signed afresh for it and its development session. `signed_in(c)` sets all of that up
and answers a `DevSession`; later scenarios start from it. With the dev service's --control switch,
`script()`, `push_frame()`, `demo_reply()`, `change_needs()` and `requests()` drive its control
routes; `command_log()` and `calls()` show what main's page asked of the core. Screenshots go to the shots folder as
dev-*.png. Nothing leaves 127.0.0.1.

    dev_e2e.py --client BIN --dev-service BIN --shots DIR [--only case,case]
"""

import argparse
import base64
import json
import os
import queue
import subprocess
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request
import uuid

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "dev-service"))
from app_e2e import Case, Harness, ended_web_processes, run_cases  # noqa: E402
from dev_environment import write_environment  # noqa: E402
from e2e import eq, wait_for  # noqa: E402


# ---------------------------------------------------------------- the dev service and the session

def start_dev_service(procs, binary, state_dir, log, seconds=20, args=(), env=None):
    """The dev service on loopback with `state_dir` and `args` (and `env`, else the harness's own),
    started in `procs` (so it is stopped with them), its standard error into the file `log`;
    answers its first line, parsed, and the process."""
    with open(log, "a") as err:
        proc = procs.start("dev service", [binary, "--state", state_dir, *args], stdout=subprocess.PIPE, stderr=err,
                           text=True, env=env)
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(proc.stdout.readline()), daemon=True).start()
    try:
        line = lines.get(timeout=seconds)
    except queue.Empty:
        line = ""
    if not line.strip():
        proc.kill()
        proc.wait(timeout=5)
        with open(log) as f:
            raise AssertionError("the dev service did not start: %s" % f.read().strip())
    return json.loads(line), proc


class DevSession:
    """A client driven through WebDriver and signed in against its own dev service."""

    def __init__(self, case, service, proc):
        self.case = case
        self.service = service
        self.proc = proc  # the dev service's process
        self.wd = case.wd

    def invoke(self, command, args=None):
        """{"ok": value} or {"error": text}, called from main's page."""
        return self.case.invoke(command, args)

    def status(self):
        got = self.invoke("coordinator_status")
        if "error" in got:
            raise AssertionError("coordinator_status: %s" % got["error"])
        return got["ok"]

    def shot(self, name):
        """The main window as painted (fonts loaded, two frames on), as dev-{name}.png."""
        self.wd.run_async("await document.fonts.ready;"
                          " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        path = os.path.join(self.case.h.shots, "dev-%s.png" % name)
        self.wd.screenshot(path)
        return path


def signed_in(c, args=(), development_session=True, service_args=(), before_client=None):
    """Starts a dev service for case `c` (with `service_args`), signs a development manifest for it
    and drives the client with the three environment variables (without the development session
    when asked: the client then starts signed out in the dev environment); answers the DevSession
    once main is shown. `before_client(service)`, given the service's description, runs once the
    service is up and before the client starts: for answers the client reads at start."""
    state = os.path.join(c.dir, "dev-state")
    # With --host the fake Host must listen in the client's own runtime folder.
    service, proc = start_dev_service(c.procs, c.h.dev_service, state, os.path.join(c.dir, "dev-service.log"),
                                      args=service_args, env=c.env if "--host" in service_args else None)
    if before_client:
        before_client(service)
    manifest, trust = write_environment(service, state, os.path.join(state, "environment-key.pem"))
    c.env.update({"VANTOR_ENVIRONMENT_MANIFEST": manifest, "VANTOR_ENVIRONMENT_TRUST": trust})
    if development_session:
        with open(service["development_session_file"]) as f:
            c.env["VANTOR_DEVELOPMENT_SESSION"] = f.read().strip()
    c.drive(args)
    wait_for(c.main_visible, seconds=20, what="main to be shown by setup")
    return DevSession(c, service, proc)


CHAT = "[data-vantor-view=chat]"
COMPOSER = CHAT + " .vantor-composer-text"


def chat_opened(s):
    """Waits for the frame to have opened the demo agent's chat by itself, as it does once the
    agents are listed: a case that goes elsewhere first would be taken back to it."""
    wait_for(lambda: s.wd.execute("return !!document.querySelector(arguments[0]);", CHAT), seconds=30,
             what="the demo agent's chat")


def composer_ready(s):
    """Waits for the chat's composer to take text."""
    wait_for(lambda: s.wd.execute("const e = document.querySelector(arguments[0]);"
                                  " return !!e && !e.disabled && !e.readOnly;", COMPOSER),
             seconds=30, what="the chat's composer")


# ---------------------------------------------------------------- the dev service's controls
# Each takes a DevSession or the service's description (in a before_client hook); the service
# must run with --control.

def _control(s, name, method="POST", body=None, query=None):
    service = s.service if isinstance(s, DevSession) else s
    if not service.get("control"):
        raise AssertionError("the dev service runs without --control")
    url = service["control"][name]
    if query:
        url += "?" + urllib.parse.urlencode(query)
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            text = r.read().decode()
    except urllib.error.HTTPError as e:
        raise AssertionError("%s %s: HTTP %d %s" % (method, url, e.code, e.read().decode()[:300]))
    return json.loads(text) if text else None


def script(s, service, path, status=200, body=None, method="", headers=None, count=1, exact=False):
    """The next `count` requests of `method` (any when empty) to `path` on "coordinator", "cell"
    (path prefixes, or the path alone when `exact`) or "agent" (the exact path the agent sees,
    "/a/fake/...") get this answer: `body` as JSON, as text when a string, as they are when bytes."""
    ask = {"service": service, "method": method, "path": path, "status": status, "count": count,
           "headers": headers or {}, "exact": exact}
    if isinstance(body, bytes):
        ask["body_base64"] = base64.b64encode(body).decode()
    elif body is not None:
        ask["body"] = body
    return _control(s, "script", body=ask)


def clear_scripts(s):
    _control(s, "script", method="DELETE")


def push_frame(s, frame):
    """`frame` as one event on every open event stream; answers how many got it."""
    return _control(s, "stream", body={"frame": frame})["streams"]


def demo_reply(s, parts=(), files=(), text=None, lane=None):
    """The demo agent's next reply carries `parts` after its text ("{origin_message_id}" and
    "{context_id}" filled in); `files` [{name, mime, size | text}] are served under the agent's
    address; `text` replaces the reply's text; `lane` "cheap" has the lower-cost lane answer, with
    a stronger model offered. Answers the files as served [{name, mime, size, uri}]."""
    ask = {"parts": list(parts), "files": list(files)}
    if text is not None:
        ask["text"] = text
    if lane is not None:
        ask["lane"] = lane
    return _control(s, "demo_reply", body=ask)["files"]


def console_record(s):
    """What the console socket saw: {sessions, open, inputs: [UTF-8 bytes of each input's data], ...}."""
    return _control(s, "console", method="GET")


def console_control(s, close=None, early=None):
    """Closes the open terminal sessions with `close`, or gives new sessions `early` text frames."""
    return _control(s, "console", body={"close": close} if close is not None else {"early": list(early or ())})


def voice_live_record(s):
    """What the cell's live voice peer saw: {tickets, sessions, open, refused, audio_bytes, messages
    (what the clients sent, in order: {ticket: true, ...}, {audio: bytes, frames}, each event)}."""
    return _control(s, "voice_live", method="GET")


def voice_live_dispatch(s, text):
    """The live voice peer hands every open session `text` as heard; answers {sessions, message_id}."""
    return _control(s, "voice_live", body={"text": text})


def seed_history(s, count):
    """The demo agent's timeline serves `count` seeded messages, paged as the service pages them."""
    return _control(s, "seed_history", body={"count": count})["count"]


def room_message(s, room, message):
    """`message` (the demo agent's unless it names its sender) joins the Room's messages and goes out
    on every open event stream as a "room.message" frame; answers how many streams got it."""
    return _control(s, "room_message", body={"room_id": room, "message": message})["streams"]


def change_needs(s, item=None, lists=None):
    """A new decision at the end of the needs-you queue (`item`), or the whole queue replaced (`lists`, {}
    empties it); every open event stream then gets a "needs_you.changed" frame. Answers how many
    items the queue holds."""
    body = {"item": item} if lists is None else {"lists": lists}
    return _control(s, "needs", body=body)["items"]


def demo_file_uri(s, name):
    """Where the demo agent serves a file of demo_reply()."""
    service = s.service if isinstance(s, DevSession) else s
    return service["control"]["demo_files"] + urllib.parse.quote(name, safe="")


def host_control(s, **body):
    """With --host: sets the fake Host's `front` window (a Host window row, None: none) and its
    `windows` list (with `order`)."""
    return _control(s, "host", body=body)


def host_record(s):
    """What the fake Host was asked, {"requests": [{method, path}], "grants": [...]}."""
    return _control(s, "host", method="GET")


def requests(s, service, method="", path=""):
    """What that fake kept, oldest first: [{method, target, body, headers (names)}]."""
    return _control(s, "requests", method="GET", query={"service": service, "method": method, "path": path})


# The commands main's page sends, from now on, as window.__calls [{cmd, args}]. The bridge object
# is frozen and captured its serialiser, so the only place to see a call is the serialisation of
# its message: a toJSON getter on Object.prototype reads the message's name and arguments (never
# its key) and lets the text come out unchanged.
COMMAND_LOG = """
  if (window.__calls) return;
  window.__calls = [];
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() {
      if (this && typeof this === 'object' && own(this, 'key') && own(this, 'cmd') && typeof this.cmd === 'string')
        window.__calls.push({cmd: this.cmd, args: own(this, 'args') ? this.args : null});
      return undefined;
    },
    // An assignment (a class's own prototype.toJSON = ...) gets its own property, as it would without
    // this hook; a getter alone makes it throw in a module, and that page's entry never runs.
    set(value) {
      Object.defineProperty(this, 'toJSON', {value, writable: true, configurable: true, enumerable: true});
    },
  });
"""


def command_log(s):
    """Notes, from now on, every command main's page sends (see calls())."""
    s.wd.execute(COMMAND_LOG)


def calls(s, command=None):
    """The commands noted since command_log(s), [{cmd, args}]; only `command`'s when given."""
    return [c for c in s.wd.execute("return window.__calls || [];") if command is None or c["cmd"] == command]


# The names on the sidebar's Team rows, in order.
TEAM_NAMES = ("return Array.from(document.querySelectorAll('.vantor-sidebar [aria-label=Team] .vantor-team-row"
              " .vantor-row-name'), (e) => e.textContent);")


BROWSER = """#!/bin/sh
echo "$1" >> "%(log)s"
exec python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20).read()' "$1"
"""


def install_browser(c):
    """The case's web browser: it loads what the client opens, following redirects, and notes
    each address in a log, whose path it answers. The desktop's handler of http links and
    $BROWSER both name it."""
    log = os.path.join(c.dir, "browser.log")
    script = os.path.join(c.dir, "browser.sh")
    with open(script, "w") as f:
        f.write(BROWSER % {"log": log})
    os.chmod(script, 0o700)
    apps = os.path.join(c.dir, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vantor-e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E browser\nNoDisplay=true\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
    os.makedirs(os.path.join(c.dir, "config"), exist_ok=True)
    with open(os.path.join(c.dir, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vantor-e2e-browser.desktop\n"
                "x-scheme-handler/https=vantor-e2e-browser.desktop\n")
    c.env["BROWSER"] = script
    return log


# ---------------------------------------------------------------- cases

def case_smoke(c):
    s = signed_in(c)
    line = "Vantor environment: dev:local class=development generation=1 global=%s" % s.service["coordinator"]
    wait_for(lambda: line in c.stderr(), what="the environment line")
    with open(s.service["development_session_file"]) as f:
        if f.read().strip() in c.stderr():
            raise AssertionError("the development session reached standard error")

    status = s.status()
    eq(status["signedIn"], True, "signed in")
    eq(status["baseUrl"], s.service["coordinator"], "the coordinator base is the manifest's")
    eq((status["cell"] or {}).get("cellId"), s.service["cell_id"], "the demo account's cell")
    # The profile refresh that names the account may finish after the first answer.
    wait_for(lambda: s.status()["name"] == s.service["account"]["name"], seconds=15, what="the demo account's name")

    agents = s.invoke("list_my_agents")
    if "error" in agents or s.service["demo_agent"] not in [a.get("name") for a in agents["ok"]]:
        raise AssertionError("the demo agent is not listed: %s" % json.dumps(agents))

    wait_for(lambda: s.wd.execute("return document.getElementById('root').childElementCount > 0;"),
             what="the page to render")
    s.shot("smoke")


def case_browser_sign_in(c):
    opened = install_browser(c)
    s = signed_in(c, development_session=False)
    eq(s.status()["signedIn"], False, "signed in before any sign-in")

    # As the person would: the sign-in screen's first provider, the browser, back in the client.
    foot = "return (document.querySelector('.vantor-sidebar-foot') || {}).textContent || '';"
    google = "[data-vantor-view=sign-in] .vantor-provider-google"
    wait_for(lambda: s.wd.execute("return !!document.querySelector(arguments[0]);", google), what="the sign-in screen")
    s.wd.click(google)
    account = s.service["account"]
    wait_for(lambda: any(x in s.wd.execute(foot) for x in (account["name"], account["email"])), seconds=30,
             what="the sidebar to show the demo account")
    # The signed-in frame: the sign-in screen gone, the demo agent on the team.
    wait_for(lambda: s.wd.execute(TEAM_NAMES) == [s.service["demo_agent_name"]], seconds=20, what="the team")
    eq(s.wd.execute("return !!document.querySelector('[data-vantor-view=sign-in]');"), False, "the sign-in screen")
    with open(opened) as f:
        urls = f.read().split()
    eq(len(urls), 1, "pages the browser was handed")
    if not urls[0].startswith(s.service["coordinator"] + "/auth/google/login?"):
        raise AssertionError("the browser was handed %s" % urls[0])
    status = s.status()
    eq(status["signedIn"], True, "signed in by the browser")
    eq((status["cell"] or {}).get("cellId"), s.service["cell_id"], "the demo account's cell")
    s.shot("browser-sign-in")


CONTROLS_FILE = "controls-report.txt"
CONTROLS_TEXT = "The report of the controls case."
# The names of the finished agent rows' files, as their previews show them.
REPLY_FILES = ("return Array.from(document.querySelectorAll("
               "'[data-vantor-view=chat] .vantor-chat-row.is-agent:not(.is-live) .vantor-reply-files .vantor-file-name'),"
               " (e) => e.textContent.trim());")


def case_controls(c):
    def before_client(service):
        # Asked for before the client runs: the chat below gets it.
        demo_reply(service, parts=[{"kind": "file", "file": {"name": CONTROLS_FILE, "mimeType": "text/plain",
                                                              "uri": demo_file_uri(service, CONTROLS_FILE)}}],
                   files=[{"name": CONTROLS_FILE, "mime": "text/plain", "text": CONTROLS_TEXT}])

    s = signed_in(c, service_args=("--control",), before_client=before_client)
    agent = s.service["demo_agent"]

    # Endpoints the UI reaches answer values, not 404 errors.
    for command, args in (("fetch_inbox", None), ("agent_ai_connection", {"agentName": agent}),
                          ("chat_context_read", None)):
        got = s.invoke(command, args)
        if "error" in got:
            raise AssertionError("%s: %s" % (command, json.dumps(got)[:300]))
    seen = requests(s, "cell", "GET", "/me/agents/%s/ai-connection" % agent)
    eq(len(seen), 1, "ai-connection reads at the cell")
    eq("authorization" in [h.lower() for h in seen[0]["headers"]], True, "the read carried Authorization")

    # A frame pushed on the event stream reaches the page as it was sent.
    s.wd.run_async("window.__frames = [];"
                   " await __VANTOR__.listen('coord://stream', (e) => window.__frames.push(e.payload));")
    wait_for(lambda: push_frame(s, {"type": "e2e.ping"}) >= 1, seconds=20, what="the client's event stream")
    frame = {"type": "e2e.controls", "marker": "controls-%d" % os.getpid(), "nested": {"list": [1, "two"]}}
    push_frame(s, frame)
    wait_for(lambda: frame in s.wd.execute("return window.__frames;"), seconds=15,
             what="the pushed frame as a coord://stream payload")

    # A scripted 503 is the next read's failure, once. (A JSON "detail" would be the whole error text.)
    script(s, "cell", "/me/inbox", status=503, body="inbox resting", method="GET")
    got = s.invoke("fetch_inbox")
    if not str(got.get("error", "")).startswith("HTTP 503"):
        raise AssertionError("fetch_inbox after a scripted 503: %s" % json.dumps(got)[:300])
    eq("ok" in s.invoke("fetch_inbox"), True, "the read after the scripted one")

    # The reply asked for before start reaches the chat with its file listed, and the file reads.
    composer_ready(s)
    agent_id = s.wd.execute("return document.querySelector(arguments[0]).dataset.vantorId;", CHAT)
    element = list(s.wd.element(COMPOSER).values())[0]
    s.wd.request("POST", s.wd.s("/element/%s/value" % element), {"text": "Send me the report\ue007"})
    wait_for(lambda: CONTROLS_FILE in s.wd.execute(REPLY_FILES), seconds=30,
             what="the reply's file chip")
    read = s.invoke("read_file_b64", {"agentId": agent_id, "uri": demo_file_uri(s, CONTROLS_FILE)})
    if "error" in read:
        raise AssertionError("read_file_b64: %s" % json.dumps(read)[:300])
    eq(base64.b64decode(read["ok"]["b64"]).decode(), CONTROLS_TEXT, "the file's bytes")
    eq(read["ok"]["mime"], "text/plain", "the file's type")
    s.shot("controls")


# A speech request from a page script: what reached the page, in order: each channel message as
# {m: message}, then the answer as {ok: value} or {error: value}.
SPEECH_FROM_PAGE = """
  const log = [];
  const channel = new __VANTOR__.Channel((m) => log.push({m}));
  try {
    log.push({ok: await __VANTOR__.invoke('voice_request',
                                          {id: args[0], operation: 'speech', payload: args[1], onChunk: channel})});
  } catch (e) {
    log.push({error: e});
  }
  channel.close();
  return log;
"""

def speech_lines(body):
    """The frames of a speech stream: one JSON object per line."""
    return [json.loads(line) for line in body.decode("utf-8").splitlines() if line.strip()]


def case_voice_speech(c):
    s = signed_in(c, service_args=("--control",))
    payload = {"text": "Read this aloud", "language": "en"}
    log = s.wd.run_async(SPEECH_FROM_PAGE, str(uuid.uuid4()).upper(), payload)
    eq(log[-1], {"ok": {}}, "the answer, after every message")
    messages = [entry["m"] for entry in log[:-1]]
    eq(messages[-1:], [[]], "the end message")
    chunks = messages[:-1]
    for chunk in chunks:
        if not chunk or not all(isinstance(v, int) and 0 <= v <= 255 for v in chunk):
            raise AssertionError("a chunk that is not a byte array: %s" % json.dumps(chunk)[:200])
    frames = speech_lines(bytes(v for chunk in chunks for v in chunk))
    eq([f.get("type") for f in frames], ["audio", "audio", "end"], "the speech frames, in order")
    eq([f.get("sample_rate") for f in frames[:2]], [24000, 24000], "the speech's sample rate")
    eq(all(len(base64.b64decode(f["pcm"])) == 4800 for f in frames[:2]), True, "a tenth of a second a line")
    # The fake paces its pieces, so the page had them as they came, not as one.
    if len(chunks) < 2:
        raise AssertionError("the speech came in %d message(s)" % len(chunks))
    seen = requests(s, "cell", "POST", "/me/voice-conversation/speech")
    eq(len(seen), 1, "speech requests at the cell")
    eq(json.loads(seen[0]["body"]), payload, "the payload the cell got")


# A privacy read (the speech's policy check) and an inbox read, sent together from the page the
# moment it is up, while the frame's own start-up reads are still on their way.
FIRST_REQUESTS = """
  const channel = new __VANTOR__.Channel(() => {});
  const settle = (p) => p.then((ok) => ({ok}), (error) => ({error}));
  const [voice, inbox] = await Promise.all([
    settle(__VANTOR__.invoke('voice_request', {id: args[0], operation: 'speech',
                                               payload: {text: 'Hello', language: 'en'}, onChunk: channel})),
    settle(__VANTOR__.invoke('fetch_inbox')),
  ]);
  channel.close();
  return {voice, inbox};
"""
FIRST_LAUNCHES = 10


def case_first_requests(c):
    # Each launch is a first one (a world of its own, no route cached yet), as a new user's is.
    for launch in range(1, FIRST_LAUNCHES + 1):
        world = c if launch == 1 else Case(c.h, "%s-%d" % (c.name, launch))
        try:
            s = signed_in(world)
            got = s.wd.run_async(FIRST_REQUESTS, str(uuid.uuid4()).upper())
            if "ok" not in got["voice"] or "ok" not in got["inbox"]:
                raise AssertionError("launch %d of %d: %s\nclient stderr:\n%s"
                                     % (launch, FIRST_LAUNCHES, json.dumps(got)[:600], world.stderr()[-1500:]))
            crashed = ended_web_processes(world.stderr())
            if crashed:
                raise AssertionError("launch %d: %s" % (launch, "; ".join(crashed)))
        finally:
            if world is not c:
                world.close()


# ---------------------------------------------------------------- the update installation

UPDATE_KEY = os.path.join(HERE, "..", "update", "fixtures", "test_update.key")
MANIFEST_PATH = "/app-updates/ombrel-client/manifest"


def sign_package(data, trusted_comment="timestamp:1767225600\tfile:vantor-client"):
    """The signature file, in base64, of `data` (hashed first) under the test key."""
    import hashlib
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    with open(UPDATE_KEY) as f:
        raw = base64.b64decode(f.read().splitlines()[1])
    if len(raw) != 158 or raw[:2] != b"Ed" or raw[2:4] != b"\0\0":
        raise AssertionError("the test key is not an unencrypted key file")
    key_id, key = raw[54:62], Ed25519PrivateKey.from_private_bytes(raw[62:94])
    signature = key.sign(hashlib.blake2b(data, digest_size=64).digest())
    glob = key.sign(signature + trusted_comment.encode())
    text = "untrusted comment: signature from the test key\n%s\ntrusted comment: %s\n%s\n" % (
        base64.b64encode(b"ED" + key_id + signature).decode(), trusted_comment, base64.b64encode(glob).decode())
    return base64.b64encode(text.encode()).decode()


class PackageServer:
    """The package on a loopback port of its own, every request's headers kept."""

    def __init__(self, data):
        import http.server
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append({k.lower(): v for k, v in self.headers.items()})
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/vantor-client" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def case_update_install(c):
    # A copy of the client that may be replaced, in a folder of its own.
    folder = os.path.join(c.dir, "install")
    os.makedirs(folder)
    exe = os.path.join(folder, "vantor-client")
    with open(c.h.client, "rb") as f:
        data = f.read()
    with open(exe, "wb") as f:
        f.write(data)
    os.chmod(exe, 0o755)
    c.env["VANTOR_E2E_CLIENT"] = exe
    s = signed_in(c, service_args=("--control",))
    line = "Vantor environment: dev:local"
    wait_for(lambda: line in c.stderr(), what="the start-up line")
    pid = c.client_pid()

    packages = PackageServer(data)
    try:
        platform = "linux-" + os.uname().machine

        def offer(signature):
            manifest = {"version": "99.0.0", "notes": "e2e",
                        "platforms": {platform: {"url": packages.url, "signature": signature}}}
            clear_scripts(s)
            script(s, "coordinator", MANIFEST_PATH, body=manifest, method="GET", count=50)

        # Tampered: refused, the file kept as it was.
        offer(sign_package(data + b"x"))
        inode = os.stat(exe).st_ino
        got = s.invoke("install_update")
        if not str(got.get("error", "")).startswith("update install failed: "):
            raise AssertionError("install_update of a tampered package: %s" % json.dumps(got)[:300])
        eq(os.stat(exe).st_ino, inode, "the inode after a refused package")
        eq(len(packages.seen), 1, "package requests")

        # Signed: replaced (a new file with the same bytes) and started again in the same process.
        offer(sign_package(data))
        checked = s.invoke("check_for_update", {"quiet": True})
        eq(checked.get("ok", {}).get("latestVersion"), "99.0.0", "the offered version")
        try:
            s.invoke("install_update")
        except Exception:
            pass  # the page may go before its answer does
        wait_for(lambda: c.stderr().count(line) >= 2, seconds=60, what="the start-up line of the restart")
        if os.stat(exe).st_ino == inode:
            raise AssertionError("the executable was not replaced")
        with open(exe, "rb") as f:
            eq(f.read() == data, True, "the installed bytes are the package's")
        eq(c.client_pid(), pid, "the restart keeps the process")
        eq(len(packages.seen), 2, "package requests")
        eq([("authorization" in h) for h in packages.seen], [False, False], "Authorization at another origin")
        for h in packages.seen:
            eq(h.get("x-vantor-client-platform"), "linux", "identity header on the package request")
        # The restarted image shows its main window again. (Its page is for an automation
        # session to drive, and the driver's session ended with the old image.)
        def shown():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=c.env,
                               capture_output=True, text=True, timeout=10)
            return r.returncode == 0 and r.stdout.strip() != ""
        wait_for(shown, seconds=60, what="a visible window of the restarted client")
    finally:
        packages.close()


CASES = [
    case_smoke,
    case_browser_sign_in,
    case_controls,
    case_voice_speech,
    case_first_requests,
    case_update_install,
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.dev_service = os.path.abspath(opts.dev_service)
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "dev-e2e")


if __name__ == "__main__":
    sys.exit(main())
