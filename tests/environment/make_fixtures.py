#!/usr/bin/env python3
"""Writes the environment manifest fixtures: valid and broken manifests, trust stores and a
canonical-bytes document with its expected bytes.

The signatures come from the openssl command line and the canonical bytes from Python's json
module, so the tests compare our verifier with code we did not write. Keys come from fixed
seeds and Ed25519 signatures are deterministic: running this again gives the same files.

    tests/environment/make_fixtures.py tests/environment/fixtures
"""

import base64
import json
import os
import subprocess
import sys
import tempfile

NOW = "2030-01-01T00:00:00Z"  # the clock the tests inject
SIGNER_SEED = bytes(range(1, 33))
OTHER_SEED = bytes(range(101, 133))
PKCS8_ED25519_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def openssl(args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


class Key:
    def __init__(self, seed, workdir):
        self.der = os.path.join(workdir, seed.hex()[:8] + ".der")
        with open(self.der, "wb") as f:
            f.write(PKCS8_ED25519_PREFIX + seed)
        spki = openssl(["pkey", "-inform", "DER", "-in", self.der, "-pubout", "-outform", "DER"])
        self.public = spki[-32:]
        self.workdir = workdir

    def sign(self, message):
        msg = os.path.join(self.workdir, "message.bin")
        with open(msg, "wb") as f:
            f.write(message)
        sig = openssl(["pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", self.der, "-in", msg])
        assert len(sig) == 64
        return sig


def canonical(value):
    """The signed bytes: no top-level "signature", sorted keys (code point order is UTF-8 byte
    order), compact, non-ASCII raw; json escapes exactly the characters the format asks for."""
    if isinstance(value, dict):
        value = {k: v for k, v in value.items() if k != "signature"}
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode()


def not_a_curve_point():
    """32 bytes whose y has no x on the curve, found with plain modular arithmetic."""
    p = 2**255 - 19
    d = -121665 * pow(121666, p - 2, p) % p
    for y in range(2, 10000):
        u = (y * y - 1) % p
        v = (d * y * y + 1) % p
        x2 = u * pow(v, p - 2, p) % p
        if x2 != 0 and pow(x2, (p - 1) // 2, p) != 1:
            return y.to_bytes(32, "little")
    raise RuntimeError("no non-point found")


def base_manifest():
    return {
        "schema_version": "vantor.environment/v1",
        "environment_id": "dev:local",
        "environment_class": "development",
        "generation": 7,
        "created_at": "2029-12-01T00:00:00Z",
        "expires_at": "2031-01-01T00:00:00Z",
        "topology": "split",
        "endpoints": {
            "global": "http://localhost:8080/",
            "cell": "http://127.0.0.1:8081",
            "edge": "http://[::1]:8082",
            "gateway": "http://gateway.local",
        },
        "runtime": {"region": "local", "replicas": 2},
        "fixtures": {"agents": ["demo"]},
        "source": {"commit": "abc123"},
        "signer_key_id": "signer-1",
        "signature": "",
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    workdir = tempfile.mkdtemp()
    signer = Key(SIGNER_SEED, workdir)
    other = Key(OTHER_SEED, workdir)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def signed(m, key=signer):
        m = dict(m)
        m["signature"] = "ed25519:" + b64url(key.sign(canonical(m)))
        return m

    def manifest(name, key=signer, **changes):
        m = base_manifest()
        m.update(changes)
        write(name, json.dumps(signed(m, key), indent=2))

    def endpoints(**changes):
        e = dict(base_manifest()["endpoints"])
        e.update(changes)
        return e

    # Trust stores.
    key_text = "ed25519:" + b64url(signer.public)
    trust = {"schema_version": "vantor.environment-trust/v1", "keys": {"signer-1": key_text}}
    write("trust.json", json.dumps(trust, indent=2))
    write("trust-two-keys.json", json.dumps({"schema_version": trust["schema_version"],
                                             "keys": {"broken": "ed25519:AAAA=", "signer-1": key_text}}))
    write("trust-array.json", json.dumps([trust["schema_version"], {"signer-1": key_text}]))
    write("trust-other-id.json", json.dumps({"schema_version": trust["schema_version"],
                                             "keys": {"signer-2": key_text}}))
    write("trust-extra-member.json", json.dumps(dict(trust, comment="x")))
    write("trust-duplicate-member.json",
          '{"schema_version":"vantor.environment-trust/v1","keys":{},"keys":{"signer-1":"%s"}}' % key_text)
    write("trust-duplicate-key-id.json",
          '{"schema_version":"vantor.environment-trust/v1","keys":{"signer-1":"ed25519:AAAA","signer-1":"%s"}}'
          % key_text)
    write("trust-bom.json", b"\xef\xbb\xbf" + json.dumps(trust).encode())
    write("trust-not-json.json", "{schema_version}")
    write("trust-key-not-text.json", json.dumps({"schema_version": trust["schema_version"], "keys": {"k": 1}}))
    write("trust-wrong-schema.json", json.dumps(dict(trust, schema_version="vantor.environment-trust/v2")))
    for name, text in {
        "upper-prefix": "ED25519:" + b64url(signer.public),
        "padded": key_text + "=",
        "not-base64url": "ed25519:" + b64url(signer.public)[:-1] + "+",
        "short": "ed25519:" + b64url(signer.public[:31]),
        "not-a-point": "ed25519:" + b64url(not_a_curve_point()),
        "other-key": "ed25519:" + b64url(other.public),
    }.items():
        write("trust-key-%s.json" % name, json.dumps({"schema_version": trust["schema_version"],
                                                    "keys": {"signer-1": text}}))

    # Valid manifests.
    manifest("valid.json")
    m = signed(base_manifest())
    reordered = dict(reversed(list(m.items())))
    write("valid-reordered.json", json.dumps(reordered, indent=4).replace("/", "\\/"))
    m = base_manifest()
    m["runtime"] = {"name": "Z\u00fcrich \u6771\u4eac \U0001F600", "path": "/a/b"}
    write("valid-escaped.json", json.dumps(signed(m), ensure_ascii=True).replace("/", "\\/"))
    m = signed(base_manifest())
    text = json.dumps(m)
    write("valid-duplicate-class.json", '{"environment_class":"production",' + text[1:])
    manifest("valid-source-null.json", source=None)
    m = base_manifest()
    del m["source"]
    write("valid-no-source.json", json.dumps(signed(m)))
    manifest("valid-private-hosts.json",
             endpoints=endpoints(cell="http://192.168.1.20:9000", edge="http://10.1.2.3",
                                 gateway="http://build.local", **{"global": "http://[::1]:8080/"}))
    manifest("valid-certification.json", environment_id="cert:", environment_class="certification")
    manifest("valid-staging.json", environment_id="stage:eu", environment_class="staging",
             endpoints={"global": "https://Global.Example.com:8443/", "cell": "https://cell.example.com",
                        "edge": "https://edge.example.com", "gateway": "https://gw.example.com"})
    manifest("valid-future-creation.json", created_at="2030-06-01T00:00:00Z")
    manifest("valid-fraction.json", expires_at="2030-01-01T00:00:00.000000001Z",
             created_at="2030-01-01T00:00:00.0000000001Z")

    # Broken: in the order of the checks.
    write("bom.json", b"\xef\xbb\xbf" + json.dumps(signed(base_manifest())).encode())
    write("not-json.json", '{"schema_version": ')
    write("trailing.json", json.dumps(signed(base_manifest())) + " x")
    write("not-utf8.json", b'{"environment_id": "dev:\xff"}')
    manifest("unknown-member.json", comment="hello")
    m = signed(base_manifest())
    del m["topology"]
    write("missing-member.json", json.dumps(m))
    manifest("wrong-type.json", environment_id=5)
    manifest("negative-generation.json", generation=-1)
    write("minus-zero-generation.json", json.dumps(signed(base_manifest())).replace('"generation": 7',
                                                                                    '"generation": -0'))
    manifest("unknown-endpoint.json", endpoints=endpoints(extra="https://x.example"))
    write("array-12.json", json.dumps(list(signed(base_manifest()).values())[:12]))
    manifest("wrong-schema.json", schema_version="vantor.environment/v2")
    manifest("class-case.json", environment_class="Development")
    manifest("id-mismatch.json", environment_id="stage:local")
    manifest("generation-zero.json", generation=0)
    manifest("expiry-invalid.json", expires_at="2031-01-01 00:00:00Z")
    manifest("expired-equal.json", expires_at=NOW)
    manifest("expired-offset.json", expires_at="2030-01-01T01:00:00+02:00")
    manifest("expired-bad-creation.json", expires_at="2029-01-01T00:00:00Z", created_at="yesterday")
    manifest("creation-invalid.json", created_at="2029-12-01T00:00Z")
    manifest("expiry-equals-creation.json", created_at="2031-01-01T00:00:00Z")
    manifest("topology.json", topology="joined")
    manifest("runtime-array.json", runtime=[])
    manifest("source-text.json", source="git")
    manifest("cell-not-url.json", endpoints=endpoints(cell="not a url"))
    manifest("cell-tab.json", endpoints=endpoints(cell="http://local\thost:8081"))
    manifest("cell-user.json", endpoints=endpoints(cell="http://me@localhost:8081"))
    manifest("cell-path.json", endpoints=endpoints(cell="https://cell.example.com/v1"))
    manifest("cell-query.json", endpoints=endpoints(cell="https://cell.example.com/?"))
    manifest("cell-fragment.json", endpoints=endpoints(cell="https://cell.example.com#"))
    manifest("cell-ftp.json", endpoints=endpoints(cell="ftp://localhost"))
    manifest("staging-http.json", environment_id="stage:x", environment_class="staging")
    manifest("cell-public.json", endpoints=endpoints(cell="http://8.8.8.8"))
    manifest("cell-link-local.json", endpoints=endpoints(cell="http://169.254.1.1"))
    manifest("edge-mapped.json", endpoints=endpoints(edge="http://[::ffff:127.0.0.1]"))
    manifest("gateway-public-name.json", endpoints=endpoints(gateway="http://example.com"))
    manifest("global-https-user.json", endpoints=endpoints(**{"global": "https://a:b@example.com"}))
    manifest("untrusted-signer.json", signer_key_id="signer-9")
    m = signed(base_manifest())
    m["signature"] = "rsa:" + m["signature"][8:]
    write("signature-algorithm.json", json.dumps(m))
    m["signature"] = "ed25519:" + b64url(bytes(63))
    write("signature-short.json", json.dumps(m))
    m = base_manifest()
    m["runtime"] = {"ratio": 0.5}
    write("float.json", json.dumps(signed(m)))
    for name, number in {"minus-zero": "-0", "one-point-zero": "1.0", "exponent": "1e2",
                         "above-u64": "18446744073709551616", "below-i64": "-9223372036854775809"}.items():
        write("float-%s.json" % name,
              json.dumps(signed(base_manifest())).replace('"replicas": 2', '"replicas": ' + number))
    manifest("generation-2p53.json", generation=2**53)
    m = base_manifest()
    m["runtime"] = {"ratio": 0.5}
    m["fixtures"] = {"big": 2**60}
    write("fixtures-big-runtime-float.json", json.dumps(signed(m)))
    manifest("negative-2p53.json", fixtures={"n": -(2**53)})
    manifest("float-in-signature-member.json", runtime={"signature": 1.5})
    write("array-13.json", json.dumps(list(signed(base_manifest()).values())))
    m = signed(base_manifest())
    m["runtime"] = {"region": "local", "replicas": 3}
    write("value-changed.json", json.dumps(m))
    manifest("other-signer.json", key=other)

    # Canonical bytes of a tricky document. The file escapes everything it can; the expected
    # bytes are what Python's json writes.
    tricky = {
        "signature": "dropped",
        "ctl": "".join(chr(c) for c in range(0x20)) + "\x7f",
        "quote": 'a"b\\c/d',
        "text": "caf\u00e9 \u6771\u4eac \U0001F600 \u2028",
        "\uff61": "sorts before the emoji in UTF-8, after it in UTF-16",
        "\U0001F600": 1,
        "B": "upper before lower", "a": 0, "ab": -1, "a\u0000": "prefix first",
        "ints": [9007199254740991, -9007199254740991, 0, 18, -18],
        "nested": {"signature": "kept", "z": [True, False, None, {}, []], "\u00e9": "e"},
    }
    write("canonical-tricky.json",
          json.dumps(tricky, ensure_ascii=True, indent=1).replace("/", "\\/"))
    write("canonical-tricky.expected", canonical(tricky))


if __name__ == "__main__":
    main()
