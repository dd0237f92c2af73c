#!/usr/bin/env python3
"""End-to-end checks of the web UI inside the real executable: the view and marker class of every
route, the error boundary and the signals it reports, the theme at first paint and across
windows, the right-to-left pseudo-locale, and what the webview offers a live screen (a printed
table, the live view's caps module from its built chunk, the screen crypto vectors).

Each case runs in app_e2e.py's private world (own HOME, XDG folders, runtime folder, file
credential store, own WebKitWebDriver). Screenshots go to the shots folder as ui-*.png. Nothing
leaves 127.0.0.1.

    ui_e2e.py --client BIN --shots DIR --assets DIR [--only case,case]
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import traceback
import zlib

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import IDENTIFIER, Case, Harness, run_cases, start_display  # noqa: E402
from e2e import Processes, WebDriverError, eq, wait_for  # noqa: E402

BOUNDARY_TEXT = "Something went wrong. Restart Vantor Chat."
DARK_BG = (16, 17, 20)
LIGHT_BG = (255, 255, 255)


# ---------------------------------------------------------------- the client and its windows

def start(c):
    wd = c.drive()
    wait_for(c.main_visible, what="main to be shown by setup")
    return wd


def restart(c):
    """Ends the client as the person would (closing main quits when there is no tray) and starts
    it again in the same folders, so local storage carries over as between two sessions."""
    c.close_main()
    eq(c.exit_status(), 0, "exit code when closing main")
    c.wd.delete_session()
    for name in ("pid", "status"):
        os.remove(os.path.join(c.dir, name))
    return start(c)


def open_windows(wd, windows):
    """Has the shell open {label: url} as the pop-out code would; answers {label: handle} once
    each window's page is loaded. The driver is left on the window it was on."""
    home = wd.current_handle()
    before = set(wd.handles())
    for label, url in windows.items():
        wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window',"
                     " {label: args[0], url: args[1], width: 420, height: 320, visible: true});", label, url)
    found = {}

    def all_loaded():
        for h in wd.handles():
            if h in before or h in found.values():
                continue
            wd.switch_to(h)
            label = wd.execute("return document.readyState === 'complete' && window.__VANTOR__"
                               " ? __VANTOR__.label : null;")
            if label in windows:
                found[label] = h
        return len(found) == len(windows)

    try:
        wait_for(all_loaded, seconds=30, what="the windows %s" % sorted(set(windows) - set(found)))
    finally:
        wd.switch_to(home)
    return found


def shot(c, name):
    """The current window as the person sees it: after its fonts and two frames, since the driver's
    picture is the last painted frame, not the page's current state."""
    c.wd.run_async("await document.fonts.ready;"
                   " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
    path = os.path.join(c.h.shots, "ui-%s.png" % name)
    c.wd.screenshot(path)
    return path


# ---------------------------------------------------------------- pixels of a screenshot

def read_png(path):
    """(width, height, rows of RGB triples) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG" % path)
    pos, idat = 8, b""
    width = height = channels = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise AssertionError("%s: unexpected PNG form %r" % (path, (depth, colour, interlace)))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    rows = []
    at = 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        prev = line
    return width, height, rows


def expect_painted(path, colour, what, above_content=True):
    """The corners and a point of the main pane above its content are all near `colour`: the theme's
    background and its surfaces (the frame's sidebar is a shade off the page), never the other
    theme's. The middle itself may hold a provider's own light sign-in button."""
    width, height, rows = read_png(path)
    points = [(4, 4), (width - 5, 4), (4, height - 5), (width - 5, height - 5)]
    if above_content:
        points.append((width // 2, height // 5))
    got = {rows[y][x] for x, y in points}
    if any(max(abs(p - q) for p, q in zip(g, colour)) > 12 for g in got):
        raise AssertionError("%s: painted %r, expected %r (%s)" % (what, sorted(got), colour, path))


# ---------------------------------------------------------------- the page

THEME = """
  const html = document.documentElement;
  const a = window.__vantorAppearance;
  return {
    classes: ['dark', 'light'].filter((k) => html.classList.contains(k)),
    colorScheme: html.style.colorScheme,
    themeColor: document.querySelector('meta[name="theme-color"]').getAttribute('content'),
    background: getComputedStyle(html).backgroundColor,
    preference: a ? a.getPreference() : null,
  };
"""


def theme_facts(theme, preference):
    colours = {"dark": ("#101114", "rgb(16, 17, 20)"), "light": ("#ffffff", "rgb(255, 255, 255)")}
    return {"classes": [theme], "colorScheme": theme, "themeColor": colours[theme][0],
            "background": colours[theme][1], "preference": preference}


# Makes the view under the top-level error boundary fail while rendering, as a fault of our own
# code would: its route goes missing and the route view's own code throws the TypeError. It uses
# the renderer's tree on the root element (children "__k", component "__c").
BREAK_VIEW = """
  const kids = (v) => (v && Array.isArray(v.__k) ? v.__k.filter(Boolean) : []);
  let target = null;
  const walk = (v, below) => {
    if (!v || target) return;
    const type = v.type;
    if (typeof type === 'function') {
      if (!below && typeof type.getDerivedStateFromError === 'function') below = true;
      else if (below && v.props && 'route' in v.props && v.__c) { target = v; return; }
    }
    for (const k of kids(v)) walk(k, below);
  };
  walk(document.getElementById('root').__k, false);
  if (!target) return false;
  target.props.route = null;
  target.__c.forceUpdate();
  return true;
"""

ALERT = """
  const a = document.querySelector('#root [role="alert"]');
  return a && {
    text: a.textContent,
    direction: getComputedStyle(a).direction,
    alone: document.getElementById('root').children.length === 1 && !document.querySelector('[data-vantor-view]'),
  };
"""


def break_view(wd):
    if not wd.execute(BREAK_VIEW):
        raise AssertionError("no view with a route below the error boundary")
    return wait_for(lambda: wd.execute(ALERT), what="the error boundary")


# ---------------------------------------------------------------- the signals spool

def flush_spool(c):
    """Has the running client write signals.json now: gdb calls the client's own flush. Without
    a debugger the file comes only from the uploader's flush every few seconds, which a build
    without the uploader never does. Answers whether gdb did it."""
    pid = c.client_pid()
    if not pid or not shutil.which("gdb"):
        return False
    r = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "call (void)signals::flush_spool()"],
                       capture_output=True, text=True, timeout=60)
    return r.returncode == 0 and "No symbol" not in r.stderr


def spool_groups(c, wanted):
    """The groups of signals.json once `wanted(groups)` holds."""
    path = os.path.join(c.dir, "data", IDENTIFIER, "signals.json")
    by_debugger = flush_spool(c)

    def groups():
        try:
            with open(path) as f:
                got = json.load(f)["groups"]
        except (FileNotFoundError, ValueError, KeyError, TypeError):
            return None
        return got if wanted(got) else None

    try:
        return wait_for(groups, seconds=3 if by_debugger else 15, what="the signals in %s" % path)
    except AssertionError:
        raise AssertionError("the spool never showed the UI's signals (written by the debugger: %s): %s" %
                             (by_debugger, open(path).read() if os.path.exists(path) else "no signals.json"))


# ---------------------------------------------------------------- cases

MARKERS = ["standalone-desktop", "agent-panel-window", "agent-badge-window", "agent-highlight-window",
           "agent-ghost-window"]

VIEW = """
  const marks = arguments[0];
  const view = document.querySelector('#root [data-vantor-view]');
  const html = document.documentElement, body = document.body, r = body.getBoundingClientRect();
  return {
    view: view && view.getAttribute('data-vantor-view'),
    id: view && view.getAttribute('data-vantor-id'),
    placeholder: !!view && view.classList.contains('vantor-placeholder'),
    marker: [...marks.filter((m) => html.classList.contains(m)).map((m) => 'html.' + m),
             ...marks.filter((m) => body.classList.contains(m)).map((m) => 'body.' + m)],
    transparent: getComputedStyle(html).backgroundColor === 'rgba(0, 0, 0, 0)',
    // 100vw lands a layout unit short of the window's width here
    fills: Math.abs(r.width - innerWidth) < 1 && Math.abs(r.height - innerHeight) < 1
           && getComputedStyle(body).overflow === 'hidden',
  };
"""

# label, fragment, view, id, marker. Ids go through the real URL parser: an encoded slash, blank
# and non-ASCII letter are decoded, a malformed escape stays as written.
ROUTES = [
    ("desktop-a1", "#desktop/a%2F1%20%C3%A9", "desktop", "a/1 é", "body.standalone-desktop"),
    ("desktop-a2", "#desktop/%E0%A4%A", "desktop", "%E0%A4%A", "body.standalone-desktop"),
    ("desktop-host-h1", "#desktop-host/h1", "remote-desktop", "h1", "body.standalone-desktop"),
    ("panel-local-a1", "#panel/a1", "panel", "a1", "html.agent-panel-window"),
    ("badge-a1-42", "#badge/a1", "badge", "a1", "html.agent-badge-window"),
    ("agent-highlight", "#agent-highlight", "agent-highlight", None, "html.agent-highlight-window"),
    ("agent-ghost", "#agent-ghost", "agent-ghost", None, "html.agent-ghost-window"),
    ("desktop-a3", "#agent-highlight/", "main", None, None),
]


def case_routes(c):
    wd = start(c)
    got = wd.execute(VIEW, MARKERS)
    eq((got["view"], got["placeholder"], got["marker"]), ("main", False, []), "main: the application, no marker")
    handles = open_windows(wd, {label: "index.html" + fragment for label, fragment, *_ in ROUTES})
    for label, fragment, view, view_id, marker in ROUTES:
        wd.switch_to(handles[label])
        got = wait_for(lambda: (lambda v: v if v["view"] else None)(wd.execute(VIEW, MARKERS)),
                       what="the view of %s" % fragment)
        # Every route has its own view now: none shows the placeholder.
        want = {"view": view, "id": view_id, "placeholder": False, "marker": [marker] if marker else []}
        eq({k: got[k] for k in want}, want, fragment)
        if marker:
            # The floating views are see-through; every marked view is exactly its window.
            eq(got["transparent"], marker.startswith("html."), "%s: transparent page" % fragment)
            eq(got["fills"], True, "%s: the document fills the window without scrolling" % fragment)
    refused = [line for line in c.stderr().splitlines() if line.startswith("ipc: refused")]
    eq(refused, [], "calls the shell refused")


def case_error_boundary(c):
    wd = start(c)
    entry = wd.execute("return document.querySelector('script[type=module]').getAttribute('src');")
    module = re.sub(r"-[A-Za-z0-9_-]{8}\.js$", ".js", entry.rsplit("/", 1)[-1])
    alert = break_view(wd)
    shot(c, "boundary")
    eq(alert, {"text": BOUNDARY_TEXT, "direction": "ltr", "alone": True}, "the boundary replaces the view")
    # The page-wide reporters: an uncaught error and an unhandled rejection.
    wd.execute("setTimeout(() => { throw new RangeError('e2e uncaught'); });"
               "Promise.reject(new URIError('e2e rejection')); return true;")
    time.sleep(0.5)

    def brief(g):
        return (g["code"], g["severity"], g.get("error_class"), g.get("frames"), g.get("attrs"), g["count"])

    def has_all(groups):
        return len({brief(g)[2] for g in groups} & {"TypeError", "RangeError", "URIError"}) == 3

    groups = sorted((brief(g) for g in spool_groups(c, has_all)), key=lambda b: b[2] or "")
    code = "client.ui.unhandled_error"
    frames = next((g[3] for g in groups if g[2] == "TypeError"), None)
    eq(groups, [
        (code, "error", "RangeError", None, {"phase": "error"}, 1),
        (code, "error", "TypeError", frames, None, 1),
        (code, "error", "URIError", None, {"phase": "unhandledrejection"}, 1),
    ], "the spooled signals")
    # The failing frame is the entry module's, named without the build's content tag.
    eq([f["file"] for f in frames or []], ["assets/" + module], "the reported frame")
    if not (isinstance(frames[0].get("line"), int) and frames[0]["line"] >= 1):
        raise AssertionError("frame line: %r" % frames)


def case_theme_at_first_paint(c):
    wd = start(c)
    eq(wd.execute(THEME), theme_facts("light", "system"), "a first start follows the platform (light here)")
    wd.execute("__vantorAppearance.setPreference('dark'); return true;")
    eq(wd.execute("return localStorage.getItem('vantor-appearance');"), "dark", "the stored preference")

    # The next start: the blocking script, first in the page, has the theme before anything paints.
    wd = restart(c)
    eq(wd.execute("const s = document.scripts[0];"
                  " return [s.getAttribute('src'), s.type || 'classic', s.async, s.defer];"),
       ["/vantor-appearance.js", "classic", False, False], "the page's first script")
    eq(wd.execute(THEME), theme_facts("dark", "dark"), "dark at start")
    expect_painted(shot(c, "dark"), DARK_BG, "the main window at start")

    # Only the older setting says dark: dark at start, and the preference takes it over.
    wd.execute("localStorage.removeItem('vantor-appearance'); localStorage.setItem('ombrel-client-theme', 'dark');"
               " return true;")
    wd = restart(c)
    eq(wd.execute(THEME), theme_facts("dark", "dark"), "dark from the older setting")
    eq(wd.execute("return localStorage.getItem('vantor-appearance');"), "dark", "the older setting taken over")


def case_theme_across_windows(c):
    wd = start(c)
    main = wd.current_handle()
    other = open_windows(wd, {"desktop-theme": "index.html#desktop/theme"})["desktop-theme"]
    expect_painted(shot(c, "light"), LIGHT_BG, "the main window in light")
    wd.switch_to(other)
    eq(wd.execute(THEME), theme_facts("light", "system"), "the second window at first")
    wd.execute("window.__sameDocument = true; return true;")

    wd.switch_to(main)
    wd.execute("__vantorAppearance.setPreference('dark'); return true;")
    wd.switch_to(other)
    wait_for(lambda: wd.execute(THEME)["classes"] == ["dark"], what="the second window to turn dark")
    eq(wd.execute(THEME), theme_facts("dark", "dark"), "the second window")
    eq(wd.execute("return window.__sameDocument === true;"), True, "the second window was not reloaded")
    # The popped-out window's waiting card fills it; its agent's face is where the main pane's
    # empty top would be, so only the corners tell the background.
    expect_painted(shot(c, "dark-second-window"), DARK_BG, "the second window in dark", above_content=False)

    # Storage cleared in one window: the others fall back to the platform's choice.
    wd.switch_to(main)
    wd.execute("localStorage.clear(); return true;")
    wd.switch_to(other)
    wait_for(lambda: wd.execute(THEME)["classes"] == ["light"], what="the second window to follow the clearing")
    eq(wd.execute(THEME), theme_facts("light", "system"), "the second window after the clearing")


def is_pseudo_of(text, english):
    """Whether `text` is `english` bracketed, with every letter replaced by an accented one."""
    if not (text.startswith("[") and text.endswith("]")) or len(text) != len(english) + 2:
        return False
    return all((p != e and p.isalpha() and not p.isascii()) if e.isalpha() else p == e
               for p, e in zip(text[1:-1], english))


# Where the opening bracket and the first letter are drawn: in a right-to-left paragraph the
# bracket that opens the text sits to the right of it.
BRACKET_SIDE = """
  const node = document.querySelector('#root [role="alert"]').firstChild;
  const rect = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1);
                        return r.getBoundingClientRect(); };
  return rect(0).left > rect(1).right ? 'right' : 'left';
"""


def case_pseudo_right_to_left(c):
    wd = start(c)
    try:
        wd.execute("location.hash = 'lang=ar-XB'; location.reload(); return true;")
    except WebDriverError:
        pass  # the page may go before the answer does
    wait_for(lambda: wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__"
                                " && document.documentElement.lang === 'ar-XB';"), what="the page in ar-XB")
    eq(wd.execute("return [document.documentElement.dir, location.hash];"), ["rtl", "#lang=ar-XB"], "direction")
    alert = break_view(wd)
    shot(c, "rtl")
    if not is_pseudo_of(alert["text"], BOUNDARY_TEXT):
        raise AssertionError("not the accented pseudo text: %r" % alert["text"])
    eq(alert["direction"], "rtl", "the text's direction")
    eq(wd.execute(BRACKET_SIDE), "right", "the side of the opening bracket")


# ---------------------------------------------------------------- live media in this webview

# What the page's engine offers for a live screen, each fact tried rather than looked up where a
# try is possible. Answers [[fact, value], ...] in the order printed.
MEDIA_PROBE = """
  const facts = [];
  const fact = (name, value) => facts.push([name, value]);
  const tried = async (f) => { try { return !!(await f()); } catch { return false; } };
  fact('RTCPeerConnection', typeof RTCPeerConnection === 'function');
  let pc = null;
  try { pc = new RTCPeerConnection(); } catch {}
  fact('peer connection made', !!pc);
  fact('data channel', !!pc && (await tried(() => pc.createDataChannel('probe'))));
  if (pc) pc.close();
  fact('RTCRtpScriptTransform', typeof RTCRtpScriptTransform === 'function');
  const streams = (C) => typeof C === 'function' && typeof C.prototype.createEncodedStreams === 'function';
  fact('sender createEncodedStreams', streams(globalThis.RTCRtpSender));
  fact('receiver createEncodedStreams', streams(globalThis.RTCRtpReceiver));
  let codecs = null;
  try { codecs = RTCRtpReceiver.getCapabilities('video').codecs.map((c) => c.mimeType); } catch {}
  fact('receiver video codecs', codecs && [...new Set(codecs)]);
  const s = crypto.subtle;
  const data = new TextEncoder().encode('probe');
  fact('X25519 deriveBits', await tried(async () => {
    const a = await s.generateKey({name: 'X25519'}, false, ['deriveBits']);
    const b = await s.generateKey({name: 'X25519'}, false, ['deriveBits']);
    return (await s.deriveBits({name: 'X25519', public: b.publicKey}, a.privateKey, 256)).byteLength === 32;
  }));
  fact('Ed25519 sign and verify', await tried(async () => {
    const k = await s.generateKey({name: 'Ed25519'}, false, ['sign', 'verify']);
    return s.verify({name: 'Ed25519'}, k.publicKey, await s.sign({name: 'Ed25519'}, k.privateKey, data), data);
  }));
  fact('ECDSA P-256 sign and verify', await tried(async () => {
    const ec = {name: 'ECDSA', namedCurve: 'P-256', hash: 'SHA-256'};
    const k = await s.generateKey(ec, false, ['sign', 'verify']);
    return s.verify(ec, k.publicKey, await s.sign(ec, k.privateKey, data), data);
  }));
  fact('SHA-256', await tried(async () => (await s.digest('SHA-256', data)).byteLength === 32));
  fact('HKDF-SHA-256', await tried(async () => {
    const k = await s.importKey('raw', data, 'HKDF', false, ['deriveBits']);
    const bits = {name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: new Uint8Array(0)};
    return (await s.deriveBits(bits, k, 512)).byteLength === 64;
  }));
  fact('AES-GCM', await tried(async () => {
    const k = await s.generateKey({name: 'AES-GCM', length: 256}, false, ['encrypt', 'decrypt']);
    const gcm = {name: 'AES-GCM', iv: new Uint8Array(12)};
    const back = await s.decrypt(gcm, k, await s.encrypt(gcm, k, data));
    return new TextDecoder().decode(back) === 'probe';
  }));
  fact('worker (blob)', await tried(() => new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob(['onmessage = (e) => postMessage(e.data + 1);']));
    const w = new Worker(url);
    w.onmessage = (e) => { w.terminate(); resolve(e.data === 42); };
    w.onerror = () => resolve(false);
    w.postMessage(41);
    setTimeout(() => resolve(false), 5000);
  })));
  fact('requestVideoFrameCallback', typeof HTMLVideoElement.prototype.requestVideoFrameCallback === 'function');
  fact('AudioWorkletNode', typeof AudioWorkletNode === 'function');
  fact('WebSocket', typeof WebSocket === 'function');
  fact('VideoDecoder', typeof VideoDecoder === 'function');
  fact('user agent says Safari', /Safari\\//.test(navigator.userAgent));
  return {facts, userAgent: navigator.userAgent};
"""

CAPS_FROM_CHUNK = """
  const caps = await import(args[0]);
  return {caps: await caps.liveCaps(), safari: caps.isSafari(navigator.userAgent)};
"""


def caps_from_facts(f):
    """What the caps module must answer for these facts."""
    keys = f["X25519 deriveBits"] and f["Ed25519 sign and verify"]
    transform = f["RTCRtpScriptTransform"]
    codecs = ["h264"]
    if f["peer connection made"] and f["receiver video codecs"] is not None:
        types = {c.lower() for c in f["receiver video codecs"]}
        codecs = (["h265"] if "video/h265" in types else []) + (["av1"] if "video/av1" in types else []) + ["h264"]
    return {"webrtc": f["peer connection made"],
            "canEncrypt": keys and (transform or f["sender createEncodedStreams"]),
            "receivableCodecs": codecs,
            "canGoDirect": f["peer connection made"] and (transform or f["receiver createEncodedStreams"])}


def print_table(title, rows):
    width = max(len(name) for name, _ in rows)
    print(title)
    for name, value in rows:
        shown = ", ".join(value) if isinstance(value, list) else "-" if value is None else "yes" if value is True \
            else "no" if value is False else str(value)
        print("  %-*s  %s" % (width, name, shown))


def package_version(name):
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else "unknown"


def chunk_of(c, name):
    """The served path of a chunk of the built UI."""
    found = sorted(f for f in os.listdir(os.path.join(c.h.assets, "assets"))
                   if re.fullmatch(re.escape(name) + r"-[A-Za-z0-9_-]{8}\.js", f))
    if len(found) != 1:
        raise AssertionError("the built UI has %r chunks named %s" % (found, name))
    return "/assets/" + found[0]


VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "src", "live", "testdata")


def screen_crypto_vectors(wd):
    """The vectors the UI's Node tests check, run by the same script in this engine."""
    with open(os.path.join(VECTORS, "screen-crypto-vectors.json")) as f:
        vectors = json.load(f)
    with open(os.path.join(VECTORS, "screenCryptoVectors.mjs")) as f:
        source = f.read().replace("export async function", "async function")
    got = wd.run_async(source + "\nreturn await screenCryptoVectors(crypto.subtle, args[0]);", vectors["inputs"])
    eq(got, vectors["expect"], "the screen crypto vectors in the page")


def case_live_media_probe(c):
    wd = start(c)
    got = wd.run_async(MEDIA_PROBE)
    facts = dict(got["facts"])
    print_table("ui-e2e: live media in this webview (WebKitGTK %s, GStreamer %s; the shell turns WebKit's"
                " WebRTC setting on)" % (package_version("libwebkit2gtk-4.1-0"), package_version("libgstreamer1.0-0")),
                got["facts"] + [("user agent", got["userAgent"])])
    # The screen encryption needs every primitive, with or without a peer connection.
    for name in ("X25519 deriveBits", "Ed25519 sign and verify", "ECDSA P-256 sign and verify", "SHA-256",
                 "HKDF-SHA-256", "AES-GCM", "worker (blob)"):
        eq(facts[name], True, name)
    answer = wd.run_async(CAPS_FROM_CHUNK, chunk_of(c, "caps"))
    print_table("ui-e2e: what the live view's caps answer here",
                [(k, answer["caps"][k]) for k in ("webrtc", "canEncrypt", "receivableCodecs", "canGoDirect")])
    eq(answer["caps"], caps_from_facts(facts), "the caps module against the probe")
    # A WebKit engine counts as Safari, whatever its codec list says.
    eq(answer["safari"], True, "WebKitGTK counts as Safari")
    # Equal bytes mean the Node-side tests of the screen encryption stand for this engine.
    screen_crypto_vectors(wd)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PUBLISHER_CLI = os.path.join(ROOT, "tests", "peers", "screen-publisher", "cli.mjs")
THROUGHPUT = os.path.join(ROOT, "ui", "bench", "e2ee", "throughput.mjs")

# A session of the built encryption chunk, kept on the page between calls; its states in order.
E2EE_SESSION = """
  const e2ee = await import(args[0]);
  const states = [];
  const session = await e2ee.createScreenCrypto({
    requireEncryption: false, onGroupKey: () => {}, onState: (s) => states.push(s), onRestart: () => {},
  });
  if (session === null) {
    // The module hides why; asking the engine again tells the failure apart from a missing API.
    let why = crypto.subtle ? "generateKey works here, so the session failed after it" : "no crypto.subtle on " + location.href;
    try {
      if (crypto.subtle) await crypto.subtle.generateKey({name: "X25519"}, false, ["deriveBits"]);
    } catch (e) {
      why = String(e && (e.name + ": " + e.message));
    }
    throw new Error("no screen crypto session: " + why);
  }
  window.__e2ee = {e2ee, session, states};
  return session.epk;
"""

# Configures the session with the token answer and, as the viewer does once the publisher's screen
# is there, names the publisher; hands it the publisher's accept and its records; answers the
# state, the opened messages and the stored pins.
E2EE_RECEIVE = """
  const {e2ee, session, states} = window.__e2ee;
  const [answer, publisher, accept, records] = args;
  session.configure(answer);
  session.setPublisher(publisher);
  const configured = session.state;
  await session.receive(publisher, new TextEncoder().encode(JSON.stringify(accept)));
  const opened = [];
  for (const r of records) opened.push(await session.receive(publisher, e2ee.fromBase64url(r)));
  return {configured, state: session.state, opened, pins: JSON.parse(localStorage.getItem("vantor.screenKeys.v1"))};
"""

E2EE_ROOM = {"room": "room-e2e", "identity": "viewer-e2e-0c1d", "publisher": "publisher-e2e"}


def test_publisher(viewer_epk, messages):
    """The accept and records of the test publisher (node:crypto) for this viewer key; always the
    same identity and authority keys, so a second run is the same computer."""
    ask = {"authoritySeed": "07" * 32, "seed": "01" * 32, "room": E2EE_ROOM["room"],
           "identity": E2EE_ROOM["publisher"], "viewer": E2EE_ROOM["identity"], "viewerEpk": viewer_epk,
           "messages": messages}
    r = subprocess.run(["node", PUBLISHER_CLI], input=json.dumps(ask), capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("test publisher: " + r.stderr.strip())
    return json.loads(r.stdout)


def e2ee_round(wd, chunk, messages):
    epk = wd.run_async(E2EE_SESSION, chunk)
    pub = test_publisher(epk, messages)
    answer = {"room": E2EE_ROOM["room"], "identity": E2EE_ROOM["identity"],
              "screen_e2ee": {"authority": pub["authority"], "required": False}}
    got = wd.run_async(E2EE_RECEIVE, answer, E2EE_ROOM["publisher"], pub["accept"], pub["records"])
    return pub, got


def case_screen_e2ee(c):
    if shutil.which("node") is None:
        raise AssertionError("node is needed for the test publisher")
    wd = start(c)
    chunk = chunk_of(c, "e2ee")
    messages = [{"type": "windows", "windows": [{"id": 3, "app": "Files", "title": "é 文"}]}, {"kind": "x" * 900}]
    pub, got = e2ee_round(wd, chunk, messages)
    eq(got["configured"], {"state": "off"}, "no pin yet: not required")
    eq(got["state"], {"state": "on", "code": pub["code"], "first": True}, "keyed, with the publisher's code")
    eq(got["opened"], messages, "the publisher's records opened in the page")
    pin_key = "viewer-e2e|room-e2e"
    eq(sorted(got["pins"]), [pin_key], "the pin written")
    eq(got["pins"][pin_key]["key"], pub["accept"]["ik"], "the pinned key")

    # After a restart the pin is read back: the room is required at once and the code is known.
    wd = restart(c)
    pub, got = e2ee_round(wd, chunk, [])
    eq(got["configured"], {"state": "waiting"}, "a pinned room is required")
    eq(got["state"], {"state": "on", "code": pub["code"], "first": False}, "the same computer after a restart")


def case_screen_e2ee_throughput(c):
    """Figures only: the records' seal and open throughput in this engine (Node's are printed by
    ui/bench/e2ee/node.mjs)."""
    wd = start(c)
    with open(THROUGHPUT) as f:
        source = f.read().replace("export async function", "async function")
    rows = wd.run_async(source + "\nconst e2ee = await import(args[0]);"
                        " return await e2eeThroughput(e2ee, crypto, 1);", chunk_of(c, "e2ee"))
    print_table("ui-e2e: screen encryption throughput in the client's page (records/s, MB/s)",
                [(r["scenario"], "%d records/s, %.1f MB/s" % (r["records_per_s"], r["mb_per_s"])) for r in rows])


CASES = [
    case_routes,
    case_error_boundary,
    case_theme_at_first_paint,
    case_theme_across_windows,
    case_pseudo_right_to_left,
    case_live_media_probe,
    case_screen_e2ee,
    case_screen_e2ee_throughput,
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--assets", required=True, help="the built UI the client embeds")
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.shots = opts.shots
    h.assets = opts.assets
    return run_cases(h, CASES, opts.only, "ui-e2e")


if __name__ == "__main__":
    sys.exit(main())
