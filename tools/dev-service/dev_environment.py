#!/usr/bin/env python3
"""Writes a development environment manifest that points the client at a running dev service,
signed afresh on every call (a manifest lives a day), and the trust store that holds its key.

The Ed25519 signing key is made once, with the openssl command line, in the state folder and kept
there (mode 0600); the canonical bytes come from Python's json module, not from the client's code.

    dev_environment.py --service 'LINE' --out DIR [--key FILE]

LINE is the dev service's first line of output. Writes DIR/manifest.json and DIR/trust.json and
prints their paths, one per line.
"""

import argparse
import base64
import datetime
import json
import os
import subprocess
import sys
import tempfile

ENVIRONMENT_ID = "dev:local"
KEY_ID = "dev-local"
LIFETIME = datetime.timedelta(days=1)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def openssl(args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def write_private(path, data):
    """Replaces `path` with `data` through a 0600 temporary file in the same folder."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def ensure_key(path):
    """The PEM private key at `path`, made when there is none."""
    if not os.path.exists(path):
        write_private(path, openssl(["genpkey", "-algorithm", "ed25519"]))
    return path


def public_key(key):
    return openssl(["pkey", "-in", key, "-pubout", "-outform", "DER"])[-32:]


def sign(key, message):
    with tempfile.NamedTemporaryFile() as f:
        f.write(message)
        f.flush()
        signature = openssl(["pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", f.name])
    if len(signature) != 64:
        raise RuntimeError("openssl gave a signature of %d bytes" % len(signature))
    return signature


def canonical(manifest):
    """The signed bytes: no top-level "signature", keys sorted at every depth (code point order
    is UTF-8 byte order), compact, non-ASCII raw."""
    rest = {k: v for k, v in manifest.items() if k != "signature"}
    return json.dumps(rest, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode()


def rfc3339(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def write_environment(service, out, key):
    """Writes manifest.json and trust.json for `service` (the dev service's line, parsed) into
    `out`; answers their paths."""
    ensure_key(key)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    manifest = {
        "schema_version": "vantor.environment/v1",
        "environment_id": ENVIRONMENT_ID,
        "environment_class": "development",
        "generation": 1,
        "created_at": rfc3339(now),
        "expires_at": rfc3339(now + LIFETIME),
        "topology": "split",
        "endpoints": {
            "global": service["coordinator"],
            "cell": service["cell"],
            "edge": service["coordinator"],
            "gateway": service["coordinator"],
        },
        "runtime": {"service": "vantor-dev-service"},
        "fixtures": {"account": service["account"]["email"], "agents": [service["demo_agent"]]},
        "signer_key_id": KEY_ID,
    }
    manifest["signature"] = "ed25519:" + b64url(sign(key, canonical(manifest)))
    trust = {"schema_version": "vantor.environment-trust/v1", "keys": {KEY_ID: "ed25519:" + b64url(public_key(key))}}
    paths = os.path.join(out, "manifest.json"), os.path.join(out, "trust.json")
    write_private(paths[0], (json.dumps(manifest, indent=2) + "\n").encode())
    write_private(paths[1], (json.dumps(trust, indent=2) + "\n").encode())
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--service", required=True, help="the dev service's first line of output")
    ap.add_argument("--out", required=True)
    ap.add_argument("--key", help="default: OUT/environment-key.pem")
    opts = ap.parse_args()
    try:
        service = json.loads(opts.service)
        for p in write_environment(service, opts.out, opts.key or os.path.join(opts.out, "environment-key.pem")):
            print(p)
    except (ValueError, KeyError, TypeError) as e:
        print("dev_environment: the dev service's line does not read: %s" % e, file=sys.stderr)
        return 1
    except (OSError, subprocess.CalledProcessError) as e:
        detail = getattr(e, "stderr", b"") or b""
        print("dev_environment: %s %s" % (e, detail.decode(errors="replace").strip()), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
