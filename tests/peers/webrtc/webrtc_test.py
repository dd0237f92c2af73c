#!/usr/bin/env python3
"""The live view's direct connection against a real WebRTC stack: headless Chromium (the client's
own webview has no WebRTC) loads a page built from the UI's modules, makes the offer, signals it
through the page's scripted bridge to a werift peer, and both exchange one data-channel message.
Then the direct screen path's own code does the same while the peer sends a short H.264 clip
(made here with x264, every picture sealed in the media library's frame format): its prepared
certificate in the offer, the publisher's answer fingerprint bound into the encryption handshake
over the reliable channel, the first picture opened in the page's frame worker, a message on each
channel, a byte stream each way, the path's own sealed renewal, and the publisher's revoked frame
ending it. Then the UI's own viewer runs a whole session over the direct path: the publisher's
sealed window list in its source menu, one pick reaching the publisher once, sealed, and the
picture of the picked window's capture target in the viewer's own element, though a third
participant sent a bogus encryption handshake before and after the publisher was known; then keys typed into
the picture (WebDriver's own key presses) reach the publisher in order, a paste as one message,
and the publisher's clipboard comes back with Ctrl+Shift+C; and a 3 MiB file dropped on the picture
and a 5 MiB one dragged out of it arrive whole at the other end.
Without x264 those cases print why they skipped.
Every ICE candidate either side used is printed and must be 127.0.0.1.

Runs only inside a network namespace that holds nothing but loopback (tests/peers/run makes one
with unshare --net); anywhere else it prints why it skipped and exits 0.

    webrtc_test.py [--keep DIR] [--build DIR] [--only CASE]...
        --keep   keeps the built page and the browser's profile in DIR
        --build  the build whose attach tests replay the drag out (default build/debug)
        --only   connect, direct, viewer, input or files
"""

import argparse
import base64
import fcntl
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import urllib.request

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e import Processes, WebDriver, eq, free_port  # noqa: E402

TAG = "webrtc"
SIOCGIFFLAGS = 0x8913
IFF_UP = 0x1


def skip(reason):
    print("%s: skipped: %s" % (TAG, reason))
    sys.exit(0)


def loopback_only():
    """None when this process's network namespace holds only an up loopback, else why not. Asked
    of the kernel through a socket: /sys may still show the namespace it was mounted in."""
    names = sorted(name for _, name in socket.if_nameindex())
    if names != ["lo"]:
        return "not inside a network namespace holding only loopback (interfaces: %s)" % ", ".join(names)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
    if not flags & IFF_UP:
        return "loopback is down in this namespace (ip link set lo up)"
    return None


# Chromium hides host addresses behind mDNS names and leaves loopback out unless told; nothing
# else it would reach for (updates, sync, metrics) has a route here anyway.
CHROMIUM_ARGS = [
    "--headless=new",
    "--no-sandbox",  # the tests run as root, where Chromium's sandbox refuses to start
    "--allow-loopback-in-peer-connection",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--no-proxy-server",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    # A mouse, as on the desktop: the viewer takes typing through its hidden field only then.
    "--blink-settings=primaryPointerType=4,availablePointerTypes=4",
]


def build_page(out):
    vite = os.path.join(ROOT, "ui", "node_modules", ".bin", "vite")
    if not os.access(vite, os.X_OK):
        skip("the UI's packages are not installed (script/bootstrap)")
    # The viewer's modules import what the UI's own build generates first (the catalogues).
    subprocess.run(["npm", "run", "--silent", "prepare-assets"], cwd=os.path.join(ROOT, "ui"), check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([vite, "build", os.path.join(HERE, "page"), "--outDir", out, "--emptyOutDir", "--logLevel", "warn"],
                   cwd=HERE, check=True)


def make_clip(work):
    """A 3 s clip, 10 pictures a second with a key picture every second, of a bar moving over a
    ramp; None without x264. Baseline profile: the publisher rewrites slice headers, which it can
    do only without CABAC."""
    x264 = shutil.which("x264")
    if not x264:
        return None
    w, h, n = 128, 96, 30
    raw = os.path.join(work, "clip.y4m")
    with open(raw, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F10:1 Ip A1:1 C420jpeg\n" % (w, h))
        for i in range(n):
            luma = bytearray((c * 2 + r) % 256 for r in range(h) for c in range(w))
            for r in range(30, 60):
                for c in range(24):
                    luma[r * w + (c + i * 4) % w] = 235
            f.write(b"FRAME\n" + bytes(luma) + bytes([128]) * (w * h // 2))
    clip = os.path.join(work, "clip.264")
    subprocess.run([x264, "--profile", "baseline", "--preset", "ultrafast", "--tune", "zerolatency",
                    "--keyint", "10", "--min-keyint", "10", "--no-scenecut", "--threads", "1", "--quiet",
                    "-o", clip, raw], check=True, stderr=subprocess.DEVNULL)
    return clip


def start_peer(procs, page, clip):
    args = ["--page", page] + (["--clip", clip] if clip else [])
    peer = procs.start("werift peer", ["node", os.path.join(HERE, "peer.mjs")] + args,
                       stdout=subprocess.PIPE, text=True)
    line = peer.stdout.readline()
    if not line:
        raise AssertionError("the werift peer ended before listening")
    return json.loads(line)["port"]


def start_browser(procs, profile):
    port = free_port()
    procs.start("chromedriver", [shutil.which("chromedriver"), "--port=%d" % port, "--allowed-ips=127.0.0.1"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wd = WebDriver("http://127.0.0.1:%d" % port)
    wd.wait_ready()
    options = {"binary": shutil.which("chromium"), "args": CHROMIUM_ARGS + ["--user-data-dir=" + profile]}
    value = wd.request("POST", "/session", {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
    wd.session = value["sessionId"]
    wd.request("POST", wd.s("/timeouts"), {"script": 60000, "pageLoad": 30000, "implicit": 0})
    return wd


def addresses(where, candidates):
    return [(where, c.get("address") if c else None) for c in candidates]


def check(viewer, peer):
    eq(viewer["connected"], True, "the viewer connected")
    eq(viewer["publisher"], "werift-publisher", "the publisher the signal named")
    eq(viewer["received"], {"kind": "echo", "of": {"kind": "list"}}, "what the viewer received")
    eq(peer["received"], [{"label": "vantor-screen-v1", "message": {"kind": "list"}}], "what the peer received")
    eq(peer["offers"], 1, "offers the peer answered")
    used = (addresses("viewer selected", [viewer["selected"]["local"], viewer["selected"]["remote"]])
            + addresses("viewer offered", viewer["localCandidates"])
            + addresses("peer answered", viewer["remoteCandidates"])
            + addresses("peer selected", [peer["selected"]["local"], peer["selected"]["remote"]])
            + addresses("peer gathered", peer["localCandidates"])
            + addresses("peer heard", peer["remoteCandidates"]))
    stray = [u for u in used if u[1] != "127.0.0.1"]
    if stray:
        raise AssertionError("candidates outside 127.0.0.1: %r" % stray)


def check_direct(result, peer):
    """The direct path's own code: the certificate's fingerprint in the offer, the answer's
    fingerprint bound, the first picture, both channels, the renewal, and the revoked frame
    ending it once."""
    eq(result.get("prepared"), True, "a certificate was prepared")
    fp = result["fingerprint"]
    if not fp.startswith("sha-256 ") or len(fp) != len("sha-256 ") + 95:
        raise AssertionError("fingerprint not normalised: %r" % fp)
    events = [e for e, _ in result["log"]]
    if not result.get("connected"):
        raise AssertionError("the direct path failed: %r" % result["log"])
    eq(events[0], "direct_open", "the first log event")
    if "direct_first_frame" not in events:
        raise AssertionError("no picture was opened in the frame worker: %r (the peer sent %r)"
                             % (result["log"], peer["video"]))
    eq(events[:2], ["direct_open", "direct_first_frame"], "the log's first events")
    bound = result["bound"]
    eq((bound[0], bound[1]), ("viewer-direct", fp), "the viewer side of the binding")
    if not bound[2].startswith("sha-256 ") or bound[2] == fp:
        raise AssertionError("the publisher's fingerprint was not bound: %r" % bound)
    eq(sorted((r["label"], r["message"]["kind"]) for r in peer["direct"]["received"]),
       [("vantor-screen-v1", "list"), ("vantor-screen-v1-lossy", "pointer")], "what reached the publisher, by channel")
    eq(sorted(r["message"]["of"]["kind"] for r in result["received"]), ["list", "pointer"], "the echoes the viewer got")
    eq({(r["sender"], r["topic"]) for r in result["received"]}, {("werift-publisher", "vantor.desktop.v1")},
       "the echoes' sender and topic")
    eq(result["states"][-1], {"state": "on", "code": result["code"], "first": True},
       "the encryption state after the handshake bound to both fingerprints")
    eq(peer["direct"]["sealed"], [{"label": "vantor-screen-v1", "message": {"kind": "direct_grant", "grant": "grant-2"}}],
       "the path's sealed renewal the publisher opened")
    eq(peer["direct"]["renewals"], 1, "grants renewed")
    eq(result["streamIn"], {"name": "b.bin", "size": 100000, "bytes": 100000, "sender": "werift-publisher"},
       "the byte stream from the publisher")
    streams = list(peer["direct"]["streams"].values())
    eq([(s["info"]["topic"], s["info"]["name"], s["info"]["size"], s["bytes"], s["ended"], s["label"]) for s in streams],
       [("files", "a.bin", 200000, 200000, True, "vantor-screen-v1")], "the byte stream the publisher got")
    if max(streams[0]["chunks"]) > 61440 or len(streams[0]["chunks"]) < 4:
        raise AssertionError("chunk frames not cut at 61,440 bytes: %r" % streams[0]["chunks"])
    if not re.match(r"^v\d+-[0-9a-z]{8}$", streams[0]["info"]["id"]):
        raise AssertionError("stream id %r" % streams[0]["info"]["id"])
    # The opened pictures are whole: Chromium's decoder takes them.
    eq(result["video"]["actualCodec"], "h264", "the codec received")
    if result["video"].get("framesDecoded", 0) < 1:
        raise AssertionError("no opened picture was decoded: %r" % result["video"])
    eq(result["lost"], ["revoked"], "the loss after the revoked frame")
    eq(result["log"][-1], ["direct_lost", {"reason": "revoked", "first_frame": True}], "the last log event")
    eq(result["participants"], 0, "participants after the loss")


def check_viewer(picked):
    """The publisher's sealed window list in the viewer's source menu; one pick reaches it once, sealed."""
    listed = picked["listed"]
    if not any("Mail" in i for i in listed) or not any("Editor" in i for i in listed):
        raise AssertionError("the source menu does not list the publisher's windows: %r" % listed)
    eq(picked["selects"], [{"label": "vantor-screen-v1", "message": {"kind": "select", "window": 4, "local_cursor": True}}],
       "the pick the publisher opened")
    eq(picked["picture"], [128, 96], "the picture in the viewer's own element")
    # A third participant's bogus handshakes, before the publisher was known and after: ignored.
    eq(picked["ignored"], ['screen encryption: a handshake from "intruder" before the screen\'s publisher is known'
                           ' was ignored',
                           'screen encryption: a handshake from "intruder", who does not publish the screen, was'
                           ' ignored'], "the bogus handshakes the session ignored")


CTRL, SHIFT = "\ue009", "\ue008"


def keys(wd, presses, held_up=()):
    """Real key presses into the focused element: each (down, up) pair, then the held keys up."""
    actions = []
    for down, up in presses:
        actions.append({"type": "keyDown", "value": down})
        if up:
            actions.append({"type": "keyUp", "value": up})
    actions += [{"type": "keyUp", "value": k} for k in held_up]
    wd.request("POST", wd.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    wd.request("DELETE", wd.s("/actions"))


def check_input(wd):
    """Keys typed into the picture reach the publisher in order, a paste as one message, and the
    publisher's clipboard copied with Ctrl+Shift+C is written here with its control characters
    stripped; all of it sealed, on the reliable channel."""
    wd.click(".vantor-live-video")
    wd.run_async("return await window.__liveTest.focusField();")
    keys(wd, [(k, k) for k in "hi 2"])
    wd.execute("return window.__liveTest.paste(arguments[0]);", "pasted words")
    keys(wd, [(CTRL, None), (SHIFT, None), ("c", "c")], [SHIFT, CTRL])
    got = wd.run_async("return await window.__liveTest.input({keys: 12, pastes: 1, written: 1});")
    eq({s["label"] for s in got["inputs"]}, {"vantor-screen-v1"}, "the channel input took")
    typed = lambda k, code: [("key", "down", k, code, True), ("key", "up", k, code, True)]  # noqa: E731
    plain = lambda action, k: ("key", action, k, k + "Left", False)  # noqa: E731
    want = (typed("h", "KeyH") + typed("i", "KeyI") + typed(" ", "Space") + typed("2", "Digit2")
            + [("paste", "pasted words"), plain("down", "Control"), plain("down", "Shift"),
               ("clipboard_read", "clipboard"), plain("up", "Shift"), plain("up", "Control")])
    shown = {"key": lambda m: (m["kind"], m["action"], m["key"], m["code"], m["typed"]),
             "paste": lambda m: (m["kind"], m["text"]),
             "clipboard_read": lambda m: (m["kind"], m["selection"])}
    eq([shown[m["kind"]](m) for m in (s["message"] for s in got["inputs"])], want,
       "the input the publisher opened, in order")
    eq(got["written"], ["from the agent"], "the publisher's clipboard text written")


DROP_BYTES = 3 * 1024 * 1024
DRAG_BYTES = 5 * 1024 * 1024
READ_CHUNK = 262144


def check_files(wd):
    """A 3 MiB file dropped on the picture reaches the publisher byte for byte, read through
    "file_drop_read" in 262,144-byte chunks; a 5 MiB file dragged out of it, the button held on
    the picture, arrives as "remote_file_write" calls whose bodies join to it, and the pointer
    leaving the window starts the native drag. Both ways sealed; compared by SHA-256."""
    got = wd.run_async("return await window.__liveTest.drop(arguments[0]);", DROP_BYTES)
    files = got["files"]
    eq(got["zone"], True, "the stage takes drops")
    eq(got["hover"], "Drop to put it here on Ada\u2019s computer", "the hover text")
    eq(got["notice"], "Dropped three.bin in Desktop on Ada\u2019s computer.", "the drop's notice")
    eq(len(files["begins"]), 1, "file_drop_begin messages")
    begin = files["begins"][0]
    if not re.match(r"^drop-[0-9a-f]{16}$", begin["id"]):
        raise AssertionError("drop id %r" % begin["id"])
    eq((begin["total_bytes"], begin["items"]), (DROP_BYTES, [{"path": "three.bin", "size": DROP_BYTES, "dir": False}]),
       "what the drop announced")
    if not (0 < begin["nx"] < 1 and 0 < begin["ny"] < 1):
        raise AssertionError("the drop's point is off the picture: %r" % begin)
    eq([(r["offset"], r["len"]) for r in got["reads"]],
       [(at, READ_CHUNK) for at in range(0, DROP_BYTES, READ_CHUNK)], "the file_drop_read chunks")
    eq(files["dropped"], [{"id": begin["id"], "path": "three.bin", "size": DROP_BYTES, "sha256": got["sha256"]}],
       "the file the publisher opened")
    eq(files["cancels"], [], "drops cancelled")
    print("%s: dropped %d bytes in %d reads, sha-256 %s at both ends" % (TAG, DROP_BYTES, len(got["reads"]), got["sha256"]))

    at = wd.run_async("return await window.__liveTest.pressPoint();")
    wd.request("POST", wd.s("/actions"), {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": "viewport", "x": at["x"], "y": at["y"]},
                    {"type": "pointerDown", "button": 0}]}]})
    try:
        out = wd.run_async("return await window.__liveTest.dragOut(arguments[0]);", DRAG_BYTES)
    finally:
        wd.request("DELETE", wd.s("/actions"))
    sent = out["files"]["sent"]
    eq(out["id"], sent["id"], "the drag's id")
    eq((sent["size"], out["size"], out["sha256"]), (DRAG_BYTES, DRAG_BYTES, sent["sha256"]),
       "the dragged file's bytes joined from the writes")
    writes = out["writes"]
    # 5 MiB ends on a chunk boundary: twenty full writes, then an empty last one.
    pieces = DRAG_BYTES // READ_CHUNK
    eq([(w["size"], w["headers"]["x-vantor-first"], w["headers"]["x-vantor-last"]) for w in writes],
       [(READ_CHUNK, "1" if n == 0 else "0", "0") for n in range(pieces)] + [(0, "0", "1")],
       "the writes' sizes and first/last headers")
    eq({(w["headers"]["x-vantor-id"], w["headers"]["x-vantor-path"]) for w in writes}, {(sent["id"], "out%2Ffive.bin")},
       "the writes' id and path headers")
    print("%s: dragged out %d bytes in %d writes, sha-256 %s at both ends" % (TAG, out["size"], len(writes), out["sha256"]))
    eq(out["files"]["fetches"], [{"kind": "remote_file_fetch", "id": sent["id"]}], "fetches asked for")
    eq(out["files"]["leaves"], [{"kind": "remote_file_drag_leave", "id": sent["id"]}], "the drag leaving the window")
    eq(out["calls"], [["remote_dir_create", {"id": sent["id"], "path": "out"}],
                      ["start_file_drag", {"id": sent["id"], "names": ["out"]}]], "the folder made and the native drag")
    return sent


def replay_drag_out(wd, report, work, build):
    """The drag out's recorded calls, replayed through the core's own dispatcher with the attach
    tests' fake shell: the file `report` (the publisher's) lands under the drag id byte for byte.
    False when those tests are not built."""
    binary = os.path.join(build, "tests", "attach", "vantor_tests_attach")
    if not os.access(binary, os.X_OK):
        print("%s: replay of the drag out: skipped: %s is not built" % (TAG, binary))
        return False
    sent = wd.execute("return window.__liveTest.recording();")
    folder = os.path.join(work, "drag-out")
    os.makedirs(folder, exist_ok=True)
    bodies = base64.b64decode(sent["bodies"])
    eq(hashlib.sha256(bodies).hexdigest(), report["sha256"], "the recorded bodies")
    with open(os.path.join(folder, "bodies.bin"), "wb") as f:
        f.write(bodies)
    with open(os.path.join(folder, "calls.json"), "w") as f:
        json.dump({"id": report["id"], "file": report["path"], "calls": sent["calls"]}, f)
    test = "RemoteFiles.ARecordedDragOutLandsWhole"
    run = subprocess.run([binary, "--gtest_filter=" + test, "--gtest_brief=1"], capture_output=True, text=True,
                         env=dict(os.environ, VANTOR_RECORDED_DRAG_OUT=folder), timeout=120)
    if run.returncode != 0 or "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
        raise AssertionError("the replay through the dispatcher failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    return True


def show(name, c):
    return "%s %s:%s %s/%s" % (name, c["address"], c["port"], c["type"], c["protocol"]) if c else name + " none"


# In the order they run; all but the first need the clip.
CASES = ("connect", "direct", "viewer", "input", "files")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", help="a folder for the built page and the browser profile")
    ap.add_argument("--build", default=os.environ.get("VANTOR_BUILD_DIR", os.path.join(ROOT, "build", "debug")),
                    help="the build holding the attach tests, for the drag out's replay")
    ap.add_argument("--only", action="append", choices=CASES,
                    help="run this case (again for more); input and files pick a window in the viewer first")
    opts = ap.parse_args()
    need = set(opts.only or CASES)
    if need & {"input", "files"}:
        need.add("viewer")

    why = loopback_only()
    if why:
        skip(why + "; tests/peers/run starts one with unshare --net")
    for tool, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver"), ("node", "nodejs")):
        if not shutil.which(tool):
            skip("%s is not installed (package %s)" % (tool, package))
    if not os.path.isdir(os.path.join(HERE, "node_modules", "werift")):
        skip("werift is not installed (npm ci in tests/peers/webrtc)")

    work = opts.keep or tempfile.mkdtemp(prefix="vantor-webrtc-")
    procs = Processes()
    wd = None
    passed = 0
    try:
        page = os.path.join(work, "page")
        build_page(page)
        clip = make_clip(work)
        port = start_peer(procs, page, clip)
        wd = start_browser(procs, os.path.join(work, "profile"))
        wd.navigate("http://127.0.0.1:%d/" % port)
        if "connect" in need:
            viewer = wd.run_async("return await window.__liveTest.connect();")
            with urllib.request.urlopen("http://127.0.0.1:%d/report" % port, timeout=10) as r:
                peer = json.loads(r.read())

            print("%s: Chromium's caps: %s" % (TAG, json.dumps(viewer["caps"], sort_keys=True)))
            print("%s: plan with encryption required: %s" % (TAG, json.dumps(viewer["plan"], sort_keys=True)))
            # Chromium is no WebKit engine: AV1 stays on offer when its receiver lists it.
            types = {c.lower() for c in viewer["codecs"]}
            want = [name for name in ("h265", "av1") if "video/" + name in types] + ["h264"]
            eq(viewer["caps"], {"webrtc": True, "canEncrypt": True, "receivableCodecs": want, "canGoDirect": True},
               "Chromium's caps")
            plan = viewer["plan"]
            eq((plan["kind"], plan["encryption"], plan["videoCodecs"], plan["direct"]), ("connect", "on", ["h264"], True),
               "Chromium's plan")
            if not viewer["connected"]:
                # Chromium may signal no candidate and still reach a peer on loopback from an unbound
                # socket; only when it then fails is the missing candidate the cause.
                if not viewer.get("localCandidates") and not peer["remoteCandidates"]:
                    skip("Chromium gathered no loopback candidate (%s)" % viewer.get("error"))
                raise AssertionError("the viewer did not connect: %s" % viewer.get("error"))
            print("%s: viewer used %s, %s" % (TAG, show("local", viewer["selected"]["local"]),
                                              show("remote", viewer["selected"]["remote"])))
            print("%s: peer used %s, %s" % (TAG, show("local", peer["selected"] and peer["selected"]["local"]),
                                            show("remote", peer["selected"] and peer["selected"]["remote"])))
            listed = lambda cs: ", ".join(show("", c).strip() for c in cs) or "none"  # noqa: E731
            print("%s: viewer signalled %s; peer gathered %s" % (TAG, listed(viewer["localCandidates"]),
                                                                 listed(peer["localCandidates"])))
            check(viewer, peer)
            print("%s: direct connection: passed" % TAG)
            passed += 1

        if not clip:
            print("%s: direct path: skipped: x264 is not installed (package x264), so there is no clip to send"
                  % TAG)
        elif "direct" in need:
            direct = wd.run_async("return await window.__liveTest.direct();")
            with urllib.request.urlopen("http://127.0.0.1:%d/report" % port, timeout=10) as r:
                peer = json.loads(r.read())
            print("%s: direct path log: %s" % (TAG, json.dumps(direct.get("log"))))
            print("%s: the peer sent %s; Chromium's receiver: %s"
                  % (TAG, json.dumps(peer["video"], sort_keys=True), json.dumps(direct.get("video"), sort_keys=True)))
            check_direct(direct, peer)
            print("%s: direct path: passed" % TAG)
            passed += 1

        if clip and "viewer" in need:
            picked = wd.run_async("return await window.__liveTest.viewer();")
            print("%s: viewer: the source menu listed %s" % (TAG, json.dumps(picked["listed"])))
            check_viewer(picked)
            print("%s: viewer over the direct session: passed" % TAG)
            passed += 1

        if clip and "input" in need:
            check_input(wd)
            print("%s: input over the direct session: passed" % TAG)
            passed += 1

        if clip and "files" in need:
            dragged = check_files(wd)
            print("%s: files over the direct session: passed" % TAG)
            passed += 1
            if replay_drag_out(wd, dragged, work, opts.build):
                print("%s: the drag out replayed through the dispatcher: passed" % TAG)
                passed += 1
        print("%s: %d passed, 0 failed" % (TAG, passed))
        return 0
    except AssertionError as e:
        print("%s: FAIL: %s" % (TAG, e))
        print("%s: %d passed, 1 failed" % (TAG, passed))
        return 1
    finally:
        if wd:
            wd.delete_session()
        procs.stop_all()
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
