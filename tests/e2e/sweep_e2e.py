#!/usr/bin/env python3
"""The command surface through the real bridge of the real client, and a secret-leak check, both
signed in against the local dev service (dev_e2e.py's world). Nothing leaves 127.0.0.1.

bridge_sweep: every command of src/ipc/command_table.tsv from main's page, with each required
argument missing in turn and each argument of a wrong JSON type; commands without arguments are
called once as they are. Every promise must settle within the bound, rejections as texts of
argument reading's wording (or the command's error object). Commands that open dialogs or windows,
or end the process, are left out (OUT_OF_SAMPLE).

no_secret_leaks: a browser sign-in, a streamed chat turn, a vault secret store and a sign-out with
recognisable values; afterwards none of the code, verifier, tokens or secret may be in the client's
standard error or in any file under its config and data folders (the credential store's own files
excepted).

    sweep_e2e.py --client BIN --dev-service BIN --table TSV --shots DIR [--only case,case]
"""

import argparse
import json
import os
import stat
import sys
import urllib.parse

sys.dont_write_bytecode = True  # no cache folder in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_e2e import IDENTIFIER, Harness, run_cases  # noqa: E402
from dev_e2e import signed_in  # noqa: E402
from e2e import eq, wait_for  # noqa: E402

# Dialogs, windows, the browser, a drag session, a system prompt or the process's end.
OUT_OF_SAMPLE = {
    "pick_attachments", "download_file", "install_update", "show_main_window", "open_console_sheet",
    "agent_ghost_show", "agent_ghost_move", "agent_ghost_end", "desktop_authenticate", "device_authenticate",
    "device_open_settings", "coordinator_sign_in", "start_file_drag", "window_share_prepare",
    "window_share_confirm",
}
# Called last: it ends the session the other calls run in.
LAST = ["coordinator_sign_out", "coordinator_forget_session"]

# Generous, and under the driver's script limit of 30 s for one batch.
CALL_BOUND_MS = 20000
BATCH = 40


def read_table(path):
    out = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, kind, args, _context, answer, _owner = line.split("\t")
            specs = []
            if args != "-":
                for a in args.split(","):
                    key, typ = a.split(":", 1)
                    specs.append((key, typ.rstrip("?"), typ.endswith("?")))
            out.append({"name": name, "kind": kind, "args": specs, "answer": answer})
    return out


def valid(typ):
    return {
        "text": "sweep", "bool": True, "u32": 1, "u64": 1, "i64": 1, "number": 1.5, "json": {},
        "list<text>": ["sweep"], "map<text>": {"open": "Sweep"}, "pair": [16, 9], "channel": "__CHANNEL__:1",
        "GhostAgent": {"castId": "c", "name": "n"}, "AttachTargetText": {"attach": "sweep"},
        "WindowRow": {"id": 1, "title": "t", "width": 1, "height": 1}, "list<StuckRunRef>": [],
    }.get(typ, "sweep")


def wrong(typ):
    """A value of another JSON kind than `typ` reads."""
    if typ in ("bool",):
        return "true"
    if typ in ("u32", "u64", "i64", "number"):
        return "12"
    if typ in ("list<text>", "pair", "list<StuckRunRef>"):
        return {"k": 1}
    if typ in ("map<text>", "GhostAgent", "AttachTargetText", "WindowRow"):
        return 12
    return True  # text, channel


def missing_text(command, key):
    return "invalid args `%s` for command `%s`: command %s missing required key %s" % (key, command, command, key)


def invalid_prefix(command, key):
    return "invalid args `%s` for command `%s`: " % (key, command)


def calls_for(c):
    """[(what, args, check)]; check(result) answers what is wrong, or ""."""
    name, specs = c["name"], c["args"]
    out = []
    if not specs:
        out.append(("as it is", {}, lambda r: "" if not str(r.get("error", "")).startswith("invalid args `") else
                    "refused an argument it has not got: %s" % r["error"]))
        return out
    base = {k: valid(t) for k, t, _ in specs}
    for i, (key, typ, optional) in enumerate(specs):
        earlier = {k for k, _, _ in specs[:i]}

        def check(r, key=key, want=None, prefix=None):
            err = r.get("error")
            if not isinstance(err, str):
                return "did not reject with a text: %s" % json.dumps(r)[:300]
            if want is not None and err == want:
                return ""
            if prefix is not None and err.startswith(prefix):
                return ""
            # A value refused earlier in reading order stops it before this key.
            for k in earlier:
                if err.startswith(invalid_prefix(name, k)) and "missing required key" not in err:
                    return ""
            return "answered %r, expected %r" % (err[:300], want or prefix + "…")

        if not optional:
            args = {k: v for k, v in base.items() if k != key}
            out.append(("missing " + key, args, lambda r, check=check, key=key: check(r, want=missing_text(name, key))))
        if typ == "json":
            continue  # any JSON value is one
        args = dict(base, **{key: wrong(typ)})
        out.append(("wrong type " + key, args,
                    lambda r, check=check, key=key: check(r, prefix=invalid_prefix(name, key))))
    return out


SETTLE = """
const [calls, bound] = args;
const once = (c) => {
  let settled = 0;
  const answer = __VANTOR__.invoke(c[0], c[1]).then(
      (v) => { settled++; return {ok: true, settled}; },
      (e) => { settled++; return {error: e, settled}; });
  const late = new Promise((r) => setTimeout(() => r({unanswered: true}), bound));
  return Promise.race([answer, late]);
};
return await Promise.all(calls.map(once));
"""


def case_bridge_sweep(c):
    s = signed_in(c)
    table = read_table(c.h.table)
    eq(len(table) > 200, True, "the table has its commands")
    order = [t for t in table if t["name"] not in LAST] + [t for t in table if t["name"] in LAST]
    planned = []
    for t in order:
        if t["name"] in OUT_OF_SAMPLE:
            continue
        for what, args, check in calls_for(t):
            planned.append((t["name"], what, args, check))
    findings = []
    tally = {"values": 0, "error texts": 0, "error objects": 0}
    for first in range(0, len(planned), BATCH):
        batch = planned[first:first + BATCH]
        results = s.wd.run_async(SETTLE, [[p[0], p[2]] for p in batch], CALL_BOUND_MS)
        for (name, what, _args, check), r in zip(batch, results):
            where = "%s [%s]" % (name, what)
            if r.get("unanswered"):
                findings.append(where + ": no answer within %d s" % (CALL_BOUND_MS // 1000))
                continue
            if r.get("settled") != 1:
                findings.append(where + ": settled %s times" % r.get("settled"))
            if "ok" in r:
                tally["values"] += 1
            elif isinstance(r.get("error"), str):
                tally["error texts"] += 1
            else:
                tally["error objects"] += 1
            wrong_answer = check(r)
            if wrong_answer and "ok" not in r and not isinstance(r.get("error"), str):
                if "|" in dict((t["name"], t["answer"]) for t in table)[name]:
                    wrong_answer = ""  # the command's documented error object
            if wrong_answer:
                findings.append(where + ": " + wrong_answer)
    if not c.alive():
        findings.append("the client ended during the sweep")
    print("sweep-e2e: bridge sweep, signed in: %d commands, %d sampled, %d calls: %d values, %d error texts, "
          "%d error objects; left out: %s" % (len(table), len({p[0] for p in planned}), len(planned),
                                              tally["values"], tally["error texts"], tally["error objects"],
                                              ", ".join(sorted(OUT_OF_SAMPLE))))
    if findings:
        raise AssertionError("%d findings:\n  %s" % (len(findings), "\n  ".join(findings[:60])))


# ---------------------------------------------------------------- the leak check

SECRET = "vsecret-leakcheck-93d1f0"

# The case's web browser: it notes each login page's redirect (the code rides on it) before
# following it to the client's loopback listener.
BROWSER = """#!/usr/bin/env python3
import sys, urllib.request
class Keep(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        with open(%(log)r, "a") as f:
            f.write(newurl + "\\n")
        return super().redirect_request(req, fp, code, msg, headers, newurl)
with open(%(log)r, "a") as f:
    f.write(sys.argv[1] + "\\n")
urllib.request.build_opener(Keep).open(sys.argv[1], timeout=20).read()
"""


def install_browser(c):
    log = os.path.join(c.dir, "browser.log")
    script = os.path.join(c.dir, "browser.py")
    with open(script, "w") as f:
        f.write(BROWSER % {"log": log})
    os.chmod(script, stat.S_IRWXU)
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


def case_no_secret_leaks(c):
    browser_log = install_browser(c)
    record = os.path.join(c.dir, "sign-in-record.json")
    s = signed_in(c, development_session=False, service_args=("--sign-in-record", record))
    service = s.proc

    started = s.invoke("coordinator_sign_in", {"provider": "google"})
    if "error" in started:
        raise AssertionError("coordinator_sign_in: %s" % started["error"])
    wait_for(lambda: s.status()["signedIn"], seconds=30, what="the browser sign-in")
    agents = s.invoke("list_my_agents")
    demo = [a for a in agents.get("ok") or [] if a.get("name") == s.service["demo_agent"]]
    if not demo:
        raise AssertionError("the demo agent is not listed: %s" % json.dumps(agents)[:300])
    connected = s.invoke("connect_my_agent", {"url": demo[0]["url"], "agentName": s.service["demo_agent"]})
    if "error" in connected:
        raise AssertionError("connect_my_agent: %s" % connected["error"])
    # The connection is kept under the agent's workspace URL.
    agent_id = demo[0]["url"]
    turn = s.invoke("send_message_stream", {"agentId": agent_id, "text": "hello from the leak check",
                                            "attachments": []})
    if "error" in turn:
        raise AssertionError("send_message_stream: %s" % json.dumps(turn))
    stored = s.invoke("vault_store_secret", {"agentId": agent_id, "label": "leak-check",
                                             "value": SECRET})
    out = s.invoke("coordinator_sign_out")
    if "error" in out:
        raise AssertionError("coordinator_sign_out: %s" % out["error"])
    eq(s.status()["signedIn"], False, "signed out")

    # The client ends first, so everything it would write is written; then the service writes its record.
    pid = c.client_pid()
    if pid:
        os.kill(pid, 15)
    c.exit_status(seconds=20)
    service.send_signal(15)
    service.wait(timeout=10)
    with open(record) as f:
        rec = json.load(f)
    values = {SECRET: "the vault secret"}
    for code in rec["codes"]:
        values[code] = "the sign-in code"
    for body in rec["exchanges"]:
        for key, v in json.loads(body).items():
            if key in ("code", "code_verifier") and isinstance(v, str):
                values[v] = "the sign-in " + key
    for token in rec["sessions"]:
        values[token] = "the coordinator session"
    for token in rec["cell_sessions"]:
        values[token] = "a cell session"
    with open(browser_log) as f:
        for url in f.read().split():
            for key, v in urllib.parse.parse_qsl(urllib.parse.urlparse(url).query):
                if key == "code":
                    values[v] = "the sign-in code"
    kinds = set(values.values())
    for want in ("the sign-in code", "the sign-in code_verifier", "the coordinator session", "a cell session"):
        if want not in kinds:
            raise AssertionError("the run had no %s to look for (stored: %s, record: %s)"
                                 % (want, json.dumps(stored)[:200], json.dumps(rec)[:300]))
    values = {v: k for v, k in values.items() if len(v) >= 8}

    hits = []
    texts = {"standard error": c.stderr()}
    store = os.path.join(c.dir, "data", IDENTIFIER, "credential-store")
    searched = 0
    for top in ("config", "data", "state", "cache"):
        for folder, dirs, files in os.walk(os.path.join(c.dir, top)):
            if os.path.abspath(folder) == os.path.abspath(store):
                dirs[:] = []
                continue
            for name in files:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        texts[os.path.relpath(path, c.dir)] = f.read().decode("latin-1")
                    searched += 1
                except OSError:
                    pass
    for where, text in texts.items():
        for v, what in values.items():
            for form in {v, urllib.parse.quote(v, safe="")}:
                if form in text:
                    hits.append("%s is in %s" % (what, where))
    print("sweep-e2e: leak check: %d values looked for in standard error and %d files" % (len(values), searched))
    if hits:
        raise AssertionError("secrets leaked: " + "; ".join(sorted(set(hits))))


CASES = [
    case_bridge_sweep,
    case_no_secret_leaks,
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--only", help="comma-separated case names")
    opts = ap.parse_args()
    os.makedirs(opts.shots, exist_ok=True)

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.dev_service = os.path.abspath(opts.dev_service)
    h.table = os.path.abspath(opts.table)
    h.shots = opts.shots
    return run_cases(h, CASES, opts.only, "sweep-e2e")


if __name__ == "__main__":
    sys.exit(main())
