#!/usr/bin/env python3
"""End-to-end tests of the real executable: start-up, the environment check, the main window and
its page policy, background start, second launch, close-to-tray and the ways out, the tray's menu,
the background settings and the show/hide shortcut.

Each case gets private HOME, XDG folders and runtime folder, the file credential store and its
own WebKitWebDriver; a stand-in status-notifier host (vantor_tray_watcher) plays the desktop's
tray where a case needs one. Everything started here is stopped by pid. Nothing leaves 127.0.0.1.

    app_e2e.py --client BIN --watcher BIN --fixtures DIR --shots DIR [--only case,case]
"""

import argparse
import hashlib
import json
import os
import queue
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Processes, WebDriver, WebDriverError, eq, free_port, wait_for  # noqa: E402

IDENTIFIER = "app.vantor.ombrelclient"
DEV_TOKEN = "vses_e2e_development_session_7f3a"
ENV_LINE = "Vantor environment: dev:local class=development generation=7 global=http://localhost:8080"

# Runs the client for WebKitWebDriver and keeps what the harness needs: its pid, its standard
# error and its exit status.
WRAPPER = """#!/bin/sh
"$VANTOR_E2E_CLIENT" "$@" 2>>"$VANTOR_E2E_DIR/stderr" &
child=$!
echo "$child" > "$VANTOR_E2E_DIR/pid"
wait "$child"
echo $? > "$VANTOR_E2E_DIR/status"
"""


# Grabs Alt+Shift+G on the root window, as another program holding the combination would, until its
# standard input closes.
GRABBER = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(b"g"))
x.XGrabKey(d, code, 0x8 | 0x1, x.XDefaultRootWindow(d), 1, 1, 1)  # Mod1 (Alt) and Shift, async
x.XSync(d, 0)
print("grabbed", flush=True)
sys.stdin.read()
"""


def busctl(*args):
    """One call on the session bus, its answer as busctl's JSON."""
    out = subprocess.run(["busctl", "--user", "--json=short", "--", *args], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        raise AssertionError("busctl %s: %s" % (" ".join(args), out.stderr.strip()))
    return json.loads(out.stdout)


def start_display(procs):
    """Xvfb with room for the main window and its frame; returns ':N'."""
    read_fd, write_fd = os.pipe()
    procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb", buffering=0) as r:
        number = r.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not report a display")
    return ":" + number.decode()


class Case:
    """One case's private world: folders, environment, processes."""

    def __init__(self, h, name):
        self.h = h
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="vantor-app-e2e-")
        self.procs = Processes()
        self.wd = None
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(self.dir, "home"))
        self.env = dict(h.base_env)
        self.env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_STATE_HOME": os.path.join(self.dir, "state"),
            "XDG_RUNTIME_DIR": runtime,
            "VANTOR_CREDENTIAL_STORE": "file",
            "VANTOR_E2E_CLIENT": h.client,
            "VANTOR_E2E_DIR": self.dir,
        })
        for var in ("VANTOR_ENVIRONMENT_MANIFEST", "VANTOR_ENVIRONMENT_TRUST", "VANTOR_DEVELOPMENT_SESSION"):
            self.env.pop(var, None)
        self.watcher = None
        self.watcher_lines = queue.Queue()

    def config_dir(self):
        return os.path.join(self.dir, "config", IDENTIFIER)

    def write_config(self, name, text):
        os.makedirs(self.config_dir(), exist_ok=True)
        with open(os.path.join(self.config_dir(), name), "w") as f:
            f.write(text)

    def with_environment(self, manifest, trust="trust.json", session=None):
        self.env["VANTOR_ENVIRONMENT_MANIFEST"] = os.path.join(self.h.fixtures, manifest)
        self.env["VANTOR_ENVIRONMENT_TRUST"] = os.path.join(self.h.fixtures, trust)
        if session is not None:
            self.env["VANTOR_DEVELOPMENT_SESSION"] = session

    # ---- the tray host stand-in

    def start_tray_host(self, notifications=False):
        """The tray host stand-in; with `notifications` also the desktop's notification service, whose
        notifications come as "notify APP\tSUMMARY\tBODY" lines (expect_watcher)."""
        args = ["--notifications"] if notifications else []
        self.watcher = self.procs.start("tray watcher", [self.h.watcher, *args], env=self.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def pump():
            for line in self.watcher.stdout:
                self.watcher_lines.put(line.strip())

        threading.Thread(target=pump, daemon=True).start()
        self.expect_watcher("ready")

    def expect_watcher(self, prefix, seconds=15):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                line = self.watcher_lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line.startswith("error"):
                raise AssertionError("tray watcher: " + line)
            if line.startswith(prefix):
                return line
        raise AssertionError("tray watcher said no %r" % prefix)

    def tray_click(self, label):
        self.watcher.stdin.write("click %s\n" % label)
        self.watcher.stdin.flush()
        return self.expect_watcher("clicked")

    def expect_tray_item(self):
        """Waits for the client's icon to register; remembers its bus name and object path."""
        _, self.item_sender, self.item_path = self.expect_watcher("item").split(" ")

    def tray_property(self, name):
        return busctl("get-property", self.item_sender, self.item_path, "org.kde.StatusNotifierItem", name)["data"]

    def tray_menu(self):
        """The icon's exported menu, top level, as [{id, label, enabled, ...}] the way a panel reads it."""
        menu = self.tray_property("Menu")
        layout = busctl("call", self.item_sender, menu, "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0")
        entries = []
        for child in layout["data"][1][2]:
            _, props, _ = child["data"]
            entry = {k: v["data"] for k, v in props.items()}
            entries.append({
                "label": entry.get("label", "").replace("_", "") if entry.get("type") != "separator" else "-",
                "enabled": entry.get("enabled", True),
                "check": entry.get("toggle-state") if entry.get("toggle-type") == "checkmark" else None,
                "shortcut": entry.get("shortcut"),
            })
        return entries

    def invoke(self, command, args=None):
        """A command from main's page: {"ok": value} or {"error": text}."""
        return self.wd.run_async("""
          try { return {ok: await __VANTOR__.invoke(args[0], args[1])}; } catch (e) { return {error: e}; }
        """, command, args or {})

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=10)

    def hold_show_hide_combination(self):
        """Another X client that grabs Alt+Shift+G until it is stopped."""
        p = self.procs.start("grabber", [sys.executable, "-c", GRABBER], env=self.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        eq(p.stdout.readline().strip(), "grabbed", "the grabber")
        return p

    # ---- the client

    def run_client(self, args=(), timeout=30, env=None):
        """The client as a plain process to its end; (exit code, standard error)."""
        r = subprocess.run([self.h.client, *args], env=env or self.env, capture_output=True, text=True,
                           timeout=timeout)
        return r.returncode, r.stderr

    def start_client(self, args=()):
        """The client as a plain process that keeps running; its standard error goes to a file."""
        err = open(os.path.join(self.dir, "stderr"), "w")
        return self.procs.start("client", [self.h.client, *args], env=self.env, stderr=err,
                                stdout=subprocess.DEVNULL)

    def stderr(self):
        try:
            with open(os.path.join(self.dir, "stderr")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def drive(self, args=()):
        """The client launched by WebKitWebDriver (through the wrapper), its page ready."""
        wrapper = os.path.join(self.dir, "client.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, stat.S_IRWXU)
        port = free_port()
        log = open(os.path.join(self.dir, "webdriver.log"), "w")
        self.procs.start("WebKitWebDriver", ["WebKitWebDriver", "--port=%d" % port], env=self.env,
                         stdout=log, stderr=subprocess.STDOUT)
        self.wd = WebDriver("http://127.0.0.1:%d" % port)
        self.wd.wait_ready()
        self.wd.new_session(wrapper, ["--automation", *args])
        wait_for(lambda: self.wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__;"),
                 seconds=30, what="the main page")
        return self.wd

    def client_pid(self):
        try:
            with open(os.path.join(self.dir, "pid")) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    def exit_status(self, seconds=15):
        """The driven client's exit code once it has ended."""
        path = os.path.join(self.dir, "status")

        def ended():
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                return text or None
            return None

        return int(wait_for(ended, seconds=seconds, what="the client to end"))

    def alive(self):
        return not os.path.exists(os.path.join(self.dir, "status"))

    def close_main(self):
        """Asks main to close as the user would; the page may be gone before it could answer."""
        try:
            self.wd.execute("__VANTOR__.invoke('plugin:window|close', {label: 'main'}); return true;")
        except WebDriverError:
            pass

    def main_visible(self):
        return self.wd.run_async("return await __VANTOR__.invoke('plugin:window|is_visible', {label: 'main'});")

    def shot(self, name):
        if self.wd and self.alive():
            try:
                self.wd.screenshot(os.path.join(self.h.shots, "app-%s-%s.png" % (self.name, name)))
            except Exception:  # noqa: BLE001 - a screenshot is a keepsake, not a check
                pass

    def close(self):
        if self.wd:
            self.wd.delete_session()
        pid = self.client_pid()
        if pid and self.alive():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.procs.stop_all()
        shutil.rmtree(self.dir, ignore_errors=True)


def store_file(c, entry):
    """Where the file credential store keeps `entry` of the application."""
    digest = hashlib.sha256(("%d:%s\n%s" % (len(IDENTIFIER), IDENTIFIER, entry)).encode()).hexdigest()
    return os.path.join(c.dir, "data", IDENTIFIER, "credential-store", digest + ".secret")


# ---------------------------------------------------------------- cases

def case_invalid_environment(c):
    c.with_environment("value-changed.json")
    rc, err = c.run_client()
    eq(rc, 101, "exit code of a refused environment")
    want = "refusing to start with an invalid Vantor environment: environment signature verification failed"
    if want not in err:
        raise AssertionError("stderr: %r" % err)
    runtime = c.env["XDG_RUNTIME_DIR"]
    eq(os.listdir(runtime), [], "nothing of the shell exists (no instance socket)")


def case_environment_line(c):
    # Without a development session: the line, and nothing stored.
    c.with_environment("valid.json")
    c.start_client()
    wait_for(lambda: ENV_LINE in c.stderr(), seconds=20, what="the environment line")
    client = c.procs.started[-1][1]
    time.sleep(0.5)
    client.send_signal(signal.SIGTERM)
    client.wait(timeout=10)
    eq([l for l in c.stderr().splitlines() if l.startswith("Vantor environment:")], [ENV_LINE], "one line")
    # A build for tests says that its update key is the test key.
    eq([l for l in c.stderr().splitlines() if l.startswith("updates: ")],
       ["updates: verified with the test key, whose secret is public; a build for tests only"], "the update key")
    eq(os.path.exists(store_file(c, "coordinator-session:http://localhost:8080")), False, "no session stored")

    # With one: stored for the global endpoint before the line, and never printed.
    c.env["VANTOR_DEVELOPMENT_SESSION"] = DEV_TOKEN
    c.start_client()
    wait_for(lambda: c.stderr().count(ENV_LINE) == 1, seconds=20, what="the environment line")
    client = c.procs.started[-1][1]
    time.sleep(0.5)
    client.send_signal(signal.SIGTERM)
    client.wait(timeout=10)
    err = c.stderr()
    if DEV_TOKEN in err:
        raise AssertionError("the token reached standard error")
    with open(store_file(c, "coordinator-session:http://localhost:8080")) as f:
        eq(json.loads(f.read()), {"bearer_token": DEV_TOKEN}, "the stored session")


def case_main_window(c):
    wd = c.drive()
    wait_for(c.main_visible, what="main to be shown by setup")
    got = wd.run_async("""
      const V = __VANTOR__;
      const out = {url: location.href, label: V.label};
      out.size = await V.invoke('plugin:window|inner_size', {label: 'main'});
      out.rendered = document.getElementById('root').childElementCount > 0;
      return out;
    """)
    c.shot("shown")
    eq(got["url"], "vantor://localhost/index.html", "the page")
    eq(got["label"], "main", "the window")
    eq(got["size"], {"width": 1180, "height": 780}, "the configured size")
    eq(got["rendered"], True, "the page ran its module")
    # Smaller than the minimum is refused by the window itself.
    got = wd.run_async("""
      await __VANTOR__.invoke('plugin:window|set_size', {label: 'main', width: 400, height: 300});
      await new Promise((r) => setTimeout(r, 500));
      return await __VANTOR__.invoke('plugin:window|inner_size', {label: 'main'});
    """)
    eq(got, {"width": 860, "height": 620}, "the minimum size")
    # The policy refuses code the page did not ship.
    got = wd.run_async("""
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.head.appendChild(s);
      let evaluated;
      try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
      let fn;
      try { fn = new Function('return 2')(); } catch (e) { fn = e.name; }
      await new Promise((r) => setTimeout(r, 300));
      return {injected: window.__injected === true, evaluated, fn, violations};
    """)
    eq(got["injected"], False, "an injected script does not run")
    eq((got["evaluated"], got["fn"]), ("EvalError", "EvalError"), "eval and Function are refused")
    if not any(v.startswith("script-src") for v in got["violations"]):
        raise AssertionError("no script-src violation reported: %r" % got["violations"])


def case_background_and_second_launch(c):
    c.start_tray_host()
    wd = c.drive(["--background"])
    c.expect_watcher("item")
    wd.run_async("window.__urls = []; await __VANTOR__.listen('single-instance://urls', (e) => __urls.push(e.payload));")
    time.sleep(1.5)  # past the background start's retry
    eq(c.main_visible(), False, "main stays hidden in a background start with a tray")

    # A second launch in the background with no link: nothing shown, no event.
    rc, err = c.run_client(["--background"])
    eq(rc, 0, "second launch exit code (%s)" % err.strip())
    # One under a refused environment never reaches the running instance.
    bad = dict(c.env, VANTOR_ENVIRONMENT_MANIFEST=os.path.join(c.h.fixtures, "value-changed.json"),
               VANTOR_ENVIRONMENT_TRUST=os.path.join(c.h.fixtures, "trust.json"))
    rc, _ = c.run_client(["ombrelclient://refused"], env=bad)
    eq(rc, 101, "second launch under a refused environment")
    time.sleep(0.5)
    eq(c.main_visible(), False, "still hidden")

    # With links: one event with all of them, in order; main shown.
    started = time.time()
    rc, err = c.run_client(["ombrelclient://now", "--x", "ombrelclient:/single-slash", "ombrelclient://rooms/r1"])
    eq(rc, 0, "second launch exit code (%s)" % err.strip())
    if time.time() - started > 10:
        raise AssertionError("the second launch took %.1f s" % (time.time() - started))
    wait_for(lambda: wd.execute("return window.__urls.length;") >= 1, what="single-instance://urls")
    time.sleep(0.5)
    eq(wd.execute("return window.__urls;"), [["ombrelclient://now", "ombrelclient://rooms/r1"]], "the links, once")
    wait_for(c.main_visible, what="main to be revealed")
    c.shot("revealed")

    # Closing main keeps the process in the tray; quitting from the tray ends it with 0.
    c.close_main()
    wait_for(lambda: not c.main_visible(), what="main to hide")
    time.sleep(0.5)
    eq(c.alive(), True, "the process keeps running in the tray")
    c.tray_click("Quit")
    eq(c.exit_status(), 0, "exit code of the tray's quit")


def case_background_start_without_tray(c):
    c.drive(["--background"])
    # No tray to live in: after one more try the window shows, so the client stays reachable.
    wait_for(c.main_visible, seconds=10, what="main to be shown after the tray retry")
    eq(c.stderr().count("tray icon unavailable: "), 2, "the first attempt and the retry")


def case_close_without_keep_running(c):
    c.write_config("background.json", '{"keepRunning": false}')
    c.start_tray_host()
    wd = c.drive()
    wait_for(c.main_visible, what="main")
    # An auxiliary window must not keep the process alive once main is gone.
    wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window',"
                 " {label: 'desktop-a', url: 'index.html#desktop/a', visible: false});")
    c.close_main()
    eq(c.exit_status(), 0, "exit code when closing main")


def case_close_without_tray(c):
    c.drive()
    wait_for(c.main_visible, what="main")
    c.close_main()
    eq(c.exit_status(), 0, "exit code when closing main with no tray to keep it in")
    if "tray icon unavailable: " not in c.stderr():
        raise AssertionError("stderr: %r" % c.stderr())


def tray_labels(menu):
    return [(e["label"], e["enabled"]) for e in menu]


def case_tray_menu(c):
    c.start_tray_host()
    wd = c.drive()
    # The main view's frame keeps the tray's labels and count in step with the page; a view without
    # the frame leaves them to this test.
    wd.navigate("vantor://localhost/index.html#agent-ghost")
    wait_for(lambda: wd.execute("return document.readyState === 'complete' && !!window.__VANTOR__;"),
             seconds=30, what="the frameless page")
    # Its locale controller sends the page's own copy once at start; let that land first.
    time.sleep(3)
    c.expect_tray_item()
    wait_for(c.main_visible, what="main")
    wd.run_async("""
      window.__events = [];
      for (const name of ['tray://action', 'background://changed'])
        await __VANTOR__.listen(name, (e) => __events.push([name, e.payload]));
    """)
    menu = c.tray_menu()
    eq(tray_labels(menu), [("Open Vantor Chat", True), ("Nothing needs you", False), ("-", True),
                           ("Preferences…", True), ("Check for updates…", True), ("Open at login", True),
                           ("-", True), ("Quit Vantor Chat", True)], "the built-in menu")
    eq(menu[5]["check"], 0, "open at login is off")
    eq(menu[7]["shortcut"], [["Control", "q"]], "quit's accelerator")
    eq(c.tray_property("Title"), "Vantor Chat", "the tooltip")
    eq(c.tray_property("XAyatanaLabel"), "", "no title while nothing needs the user")

    # The UI's labels where they are usable, the built-in texts where not.
    eq(c.invoke("set_native_copy", {"labels": {"open": "Öffnen", "needs": "Braucht dich ({count})",
                                               "settings": "x" * 121, "update": "", "quit": "Beenden\n",
                                               "Open": "dropped", "tooltip": "Vantor DE"}, "locale": "de"}),
       {"ok": None}, "set_native_copy")
    with open(os.path.join(c.config_dir(), "native-language")) as f:
        eq(f.read(), "de", "the locale became the native language")
    eq(c.invoke("tray_update", {"needs": 12000, "badge": True}), {"ok": None}, "tray_update")
    menu = wait_for(lambda: (lambda m: m if m[1]["label"].startswith("Braucht") else None)(c.tray_menu()),
                    what="the new menu")
    eq(tray_labels(menu)[:5], [("Öffnen", True), ("Braucht dich (12000)", True), ("-", True),
                               ("Preferences…", True), ("Check for updates…", True)], "labels and fallbacks")
    eq(menu[7]["label"], "Quit Vantor Chat", "a label with a line feed falls back")
    eq(c.tray_property("XAyatanaLabel"), "9999", "the title is capped")
    eq(c.tray_property("Title"), "Vantor DE", "the UI's tooltip")
    c.invoke("tray_update", {"needs": 12000, "badge": False})
    wait_for(lambda: c.tray_property("XAyatanaLabel") == "", what="no title without the badge")
    eq(c.tray_menu()[1]["label"], "Braucht dich (12000)", "the menu still counts")

    # Open at login from the tray: the entry, the check mark, the settings and the UI's notice.
    entry = os.path.join(c.dir, "config", "autostart", IDENTIFIER + ".desktop")
    c.tray_click("Open at login")
    wait_for(lambda: os.path.exists(entry), what="the autostart entry")
    with open(entry) as f:
        exec_lines = [l for l in f.read().splitlines() if l.startswith("Exec=")]
    eq(exec_lines, ['Exec="%s" --background' % c.h.client], "the entry starts this executable in the background")
    wait_for(lambda: c.tray_menu()[5]["check"] == 1, what="the check mark")
    wait_for(lambda: wd.execute("return window.__events.length;") >= 1, what="background://changed")
    eq(wd.execute("return window.__events;"), [["background://changed", None]], "the notice")
    settings = c.invoke("background_settings")["ok"]
    eq((settings["login"], settings["loginAsked"]), (True, True), "the settings after the tray's change")
    c.tray_click("Open at login")
    wait_for(lambda: not os.path.exists(entry), what="the entry to go")
    wait_for(lambda: c.tray_menu()[5]["check"] == 0, what="the check mark to clear")

    # An action item reveals main first, then names itself to the UI.
    c.close_main()
    wait_for(lambda: not c.main_visible(), what="main to hide into the tray")
    c.tray_click("Braucht")
    wait_for(c.main_visible, what="main to come back")
    wait_for(lambda: wd.execute("return window.__events.length;") >= 3, what="tray://action")
    eq(wd.execute("return window.__events[2];"), ["tray://action", {"kind": "needs"}], "the action")
    c.tray_click("Quit")
    eq(c.exit_status(), 0, "exit code of the tray's quit")


def case_background_settings_commands(c):
    wd = c.drive()
    wait_for(c.main_visible, what="main")
    got = wd.run_async("return JSON.stringify(await __VANTOR__.invoke('background_settings', {}));")
    eq(got, '{"keepRunning":true,"dockWhenClosed":false,"shortcut":false,"loginAsked":false,'
            '"legacyCopyKept":false,"agentHotkey":"Alt+Shift+Space","available":true,"loginSupported":true,'
            '"login":false,"shortcutSupported":true,"shortcutKeys":"Alt+Shift+G"}', "the first start's reply")
    eq(c.invoke("set_background_setting", {"key": "Login", "value": True}),
       {"error": "unknown background setting: Login"}, "a key in other letter case")
    got = c.invoke("set_background_setting", {"key": "dockWhenClosed", "value": True})["ok"]
    eq(got["dockWhenClosed"], True, "the reply after the change")
    with open(os.path.join(c.config_dir(), "background.json")) as f:
        eq(json.loads(f.read())["dockWhenClosed"], True, "saved")


def case_show_hide_shortcut(c):
    c.write_config("background.json", '{"shortcut": true}')
    grabber = c.hold_show_hide_combination()
    c.start_tray_host()
    wd = c.drive()
    wait_for(c.main_visible, what="main")
    in_use = "shortcut.in_use: That shortcut is already used by another app ("
    lines = [l for l in c.stderr().splitlines() if l.startswith("show/hide shortcut unavailable: ")]
    eq(len(lines), 1, "one line at start-up (%r)" % c.stderr()[-500:])
    if not lines[0].startswith("show/hide shortcut unavailable: " + in_use):
        raise AssertionError("stderr: %r" % lines[0])

    got = c.invoke("set_background_setting", {"key": "shortcut", "value": True})
    if not got.get("error", "").startswith(in_use):
        raise AssertionError("a held combination: %r" % got)
    eq(c.invoke("background_settings")["ok"]["shortcut"], True, "the preference stays")

    grabber.stdin.close()
    grabber.wait(timeout=10)
    eq(c.invoke("set_background_setting", {"key": "shortcut", "value": True})["ok"]["shortcut"], True,
       "registered once the combination is free")
    # Pressed over the focused main window it hides it; pressed again it brings it back.
    c.xdotool("key", "--clearmodifiers", "alt+shift+g")
    wait_for(lambda: not c.main_visible(), what="the shortcut to hide main")
    time.sleep(0.3)
    eq(c.alive(), True, "hidden, not closed")
    c.xdotool("key", "--clearmodifiers", "alt+shift+g")
    wait_for(c.main_visible, what="the shortcut to show main")
    focused = "return await __VANTOR__.invoke('plugin:window|is_focused', {label: args[0]});"
    wait_for(lambda: wd.run_async(focused, "main"), what="main to have the focus")
    c.shot("shown-by-shortcut")

    # Visible behind another window, main comes to the front instead of hiding.
    wd.run_async("await __VANTOR__.invoke('plugin:webview|create_webview_window',"
                 " {label: 'desktop-x', url: 'index.html#desktop/x', width: 400, height: 300});")
    wait_for(lambda: wd.run_async(focused, "desktop-x"), what="the other window to take the focus")
    c.xdotool("key", "--clearmodifiers", "alt+shift+g")
    wait_for(lambda: wd.run_async(focused, "main"), what="main to come to the front")
    eq(c.main_visible(), True, "not hidden")

    # Minimised, it is restored.
    c.xdotool("getactivewindow", "windowminimize")
    minimized = "return await __VANTOR__.invoke('plugin:window|is_minimized', {label: 'main'});"
    wait_for(lambda: wd.run_async(minimized), what="main to be minimised")
    c.xdotool("key", "--clearmodifiers", "alt+shift+g")
    wait_for(lambda: not wd.run_async(minimized) and wd.run_async(focused, "main"), what="main to be restored")


CASES = [
    case_invalid_environment,
    case_environment_line,
    case_main_window,
    case_background_and_second_launch,
    case_background_start_without_tray,
    case_close_without_keep_running,
    case_close_without_tray,
    case_tray_menu,
    case_background_settings_commands,
    case_show_hide_shortcut,
]


class Harness:
    pass


# What the driver answers when the page it drives hung or its web process went.
LOST_PAGE = ("unknown error", "session deleted", "page crash")
# What the shell logs when a window's web process ends: "window {label}: its web process ended
# ({crashed | memory limit | terminated})".
WEB_PROCESS_ENDED = "its web process ended ("


def lost_page(e):
    text = str(e)
    return any(m in text for m in LOST_PAGE)


def ended_web_processes(stderr):
    """The client's lines that say a window's web process ended, in order."""
    return [line.strip() for line in stderr.splitlines() if WEB_PROCESS_ENDED in line]


# The fakes' own line for a request that does not fit its route (tests/fakes/fake_check.cpp).
MISFIT = "fake: request does not fit its route: "


def misfits(c):
    """The misfit lines the case's dev service wrote, if it ran one."""
    try:
        with open(os.path.join(c.dir, "dev-service.log"), errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.startswith(MISFIT)]
    except OSError:
        return []


def run_cases(h, cases, only, tag):
    """Runs `cases` (all, or those named in `only`) on one display; prints "{tag}: ok/FAIL ...".
    Returns the exit code."""
    display = Processes()
    failures = []
    try:
        h.base_env = dict(os.environ, NO_AT_BRIDGE="1")
        if not h.base_env.get("DISPLAY"):
            h.base_env["DISPLAY"] = start_display(display)
        if shutil.which("openbox"):
            display.start("openbox", ["openbox"], env=h.base_env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
            time.sleep(0.3)
        only = set(only.split(",")) if only else None
        for case in cases:
            name = case.__name__[len("case_"):]
            if only and name not in only:
                continue
            for attempt in (1, 2):
                c = Case(h, name)
                try:
                    case(c)
                    crashed = [line for line in ended_web_processes(c.stderr()) if line.endswith("(crashed)")]
                    if crashed:
                        raise AssertionError("a web process crashed: %s" % "; ".join(crashed))
                    print("%s: ok    %s" % (tag, name))
                    break
                except Exception as e:  # noqa: BLE001 - every failure is reported, the run goes on
                    stderr = c.stderr()
                    tail = stderr[-1500:]
                    ended = ended_web_processes(stderr)
                    # The driver losing the page it drives says nothing about the case when the page
                    # only hung: it runs once more, and the first run stays in the log. A web process
                    # that ended is the case's failure, named by the shell's line.
                    if attempt == 1 and isinstance(e, WebDriverError) and lost_page(e) and not ended:
                        print("%s: again %s: %s" % (tag, name, e))
                        if tail:
                            print("%s: client stderr of %s:\n%s" % (tag, name, tail))
                        continue
                    message = str(e)
                    missing = [line for line in ended if line not in message]
                    if missing:
                        message = "%s (%s)" % (message, "; ".join(missing))
                    for line in ended:
                        print("%s: web process ended in %s: %s" % (tag, name, line))
                    failures.append("%s: %s" % (name, message))
                    print("%s: FAIL  %s: %s" % (tag, name, message))
                    if not isinstance(e, (AssertionError, WebDriverError)):
                        traceback.print_exc()
                    c.shot("fail")
                    if tail:
                        print("%s: client stderr of %s:\n%s" % (tag, name, tail))
                    break
                finally:
                    for line in misfits(c):
                        print("%s: %s: %s" % (tag, name, line))
                    c.close()
    finally:
        display.stop_all()
    for f in failures:
        print("%s: failure: %s" % (tag, f), file=sys.stderr)
    print("%s: %s" % (tag, "passed" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--watcher", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.watcher = os.path.abspath(opts.watcher)
    h.fixtures = os.path.abspath(opts.fixtures)
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "app-e2e")


if __name__ == "__main__":
    sys.exit(main())
