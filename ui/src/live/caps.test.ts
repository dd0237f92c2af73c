import { webcrypto } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { type CapsScope, isSafari, type LiveCaps, liveCaps, readLiveCaps } from "./caps";
import { livePlan, NO_LIVE_VIEW } from "./plan";
import vectors from "./testdata/screen-crypto-vectors.json";
import { screenCryptoVectors } from "./testdata/screenCryptoVectors.mjs";

const CHROMIUM_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
const WEBKITGTK_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

class PeerConnection {
  close() {}
}
class Throwing {
  constructor() {
    throw new Error("WebRTC is disabled");
  }
}
const withStreams = () =>
  class {
    createEncodedStreams() {}
  };

interface Engine {
  peer?: unknown;
  senderStreams?: boolean;
  receiverStreams?: boolean;
  transform?: boolean;
  codecs?: string[] | null | "throws";
  subtle?: SubtleCrypto | undefined;
  ua?: string;
}

// A scope shaped like a browser with the given parts; a fresh one per case.
function engine(e: Engine): CapsScope {
  const Receiver = e.receiverStreams ? withStreams() : class {};
  Object.assign(Receiver, {
    getCapabilities: () => {
      if (e.codecs === "throws") throw new Error("no codecs");
      return e.codecs === null ? null : { codecs: (e.codecs ?? []).map((c) => ({ mimeType: c })) };
    },
  });
  return {
    RTCPeerConnection: e.peer === undefined ? PeerConnection : e.peer,
    RTCRtpSender: e.senderStreams ? withStreams() : class {},
    RTCRtpReceiver: Receiver,
    RTCRtpScriptTransform: e.transform ? class {} : undefined,
    crypto: { subtle: "subtle" in e ? e.subtle : (webcrypto.subtle as SubtleCrypto) },
    navigator: { userAgent: e.ua ?? CHROMIUM_UA },
  };
}

const ALL_CODECS = ["video/VP8", "video/H264", "video/AV1", "video/H265"];

// A subtle crypto whose X25519 or Ed25519 keys cannot be made, as older engines answer.
function refusing(name: string): SubtleCrypto {
  const real = webcrypto.subtle as SubtleCrypto;
  return new Proxy(real, {
    get(target, prop) {
      if (prop === "generateKey") {
        return (alg: { name: string }, ...rest: unknown[]) =>
          alg.name === name
            ? Promise.reject(new DOMException("Unrecognized name", "NotSupportedError"))
            : (real.generateKey as (...a: unknown[]) => unknown)(alg, ...rest);
      }
      const value = Reflect.get(target, prop) as unknown;
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

describe("live caps", () => {
  const cases: Array<[string, Engine, LiveCaps]> = [
    [
      "a Chromium with encoded streams",
      { senderStreams: true, receiverStreams: true, codecs: ALL_CODECS },
      { webrtc: true, canEncrypt: true, receivableCodecs: ["h265", "av1", "h264"], canGoDirect: true },
    ],
    [
      "WebKitGTK without WebRTC",
      { peer: null, codecs: null, ua: WEBKITGTK_UA },
      { webrtc: false, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false },
    ],
    [
      "a peer connection that cannot be made",
      { peer: Throwing, senderStreams: true, receiverStreams: true, codecs: ALL_CODECS },
      { webrtc: false, canEncrypt: true, receivableCodecs: ["h264"], canGoDirect: false },
    ],
    [
      "WebRTC without encoded-stream access",
      { codecs: ALL_CODECS },
      { webrtc: true, canEncrypt: false, receivableCodecs: ["h265", "av1", "h264"], canGoDirect: false },
    ],
    [
      "a WebKit engine with a script transform: no AV1",
      { transform: true, codecs: ALL_CODECS, ua: WEBKITGTK_UA },
      { webrtc: true, canEncrypt: true, receivableCodecs: ["h265", "h264"], canGoDirect: true },
    ],
    [
      "no X25519",
      { senderStreams: true, receiverStreams: true, codecs: ["video/H264"], subtle: refusing("X25519") },
      { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: true },
    ],
    [
      "no Ed25519",
      { transform: true, codecs: ["video/H264"], subtle: refusing("Ed25519") },
      { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: true },
    ],
    [
      "no subtle crypto (an insecure origin)",
      { senderStreams: true, codecs: ["video/H264"], subtle: undefined },
      { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false },
    ],
    [
      "a codec list that throws",
      { codecs: "throws" },
      { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false },
    ],
    [
      "sender streams only: encrypts through the media server, not direct",
      { senderStreams: true, codecs: ["video/av1"] },
      { webrtc: true, canEncrypt: true, receivableCodecs: ["av1", "h264"], canGoDirect: false },
    ],
  ];
  it.each(cases)("%s", async (_, e, want) => {
    expect(await readLiveCaps(engine(e))).toEqual(want);
  });

  it("reads the page's globals and generates the keys once", async () => {
    const scope = engine({ senderStreams: true, receiverStreams: true, codecs: ["video/H264"] });
    for (const [name, value] of Object.entries(scope)) vi.stubGlobal(name, value);
    const generate = vi.spyOn(scope.crypto!.subtle!, "generateKey");
    const first = await liveCaps();
    expect(first).toEqual({ webrtc: true, canEncrypt: true, receivableCodecs: ["h264"], canGoDirect: true });
    expect(await liveCaps()).toBe(first);
    expect(generate).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["Chromium", CHROMIUM_UA, false],
    ["headless Chromium", CHROMIUM_UA.replace("Chrome/", "HeadlessChrome/"), false],
    [
      "Edge",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0",
      false,
    ],
    ["Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", false],
    ["WebKitGTK", WEBKITGTK_UA, true],
    [
      "Safari",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
      true,
    ],
    [
      "Chrome on iOS (a WebKit engine)",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
      true,
    ],
  ])("%s counts as Safari: %s", (_, ua, safari) => {
    expect(isSafari(ua)).toBe(safari);
  });
});

describe("live plan", () => {
  const full: LiveCaps = {
    webrtc: true,
    canEncrypt: true,
    receivableCodecs: ["h265", "av1", "h264"],
    canGoDirect: true,
  };

  it.each([
    [
      "everything: encrypted, H.264 only, direct",
      full,
      { requireEncryption: false },
      { kind: "connect", encryption: "on", videoCodecs: ["h264"], direct: true },
    ],
    [
      "no frame encryption, not required: plain, every receivable codec",
      { ...full, canEncrypt: false },
      { requireEncryption: false },
      { kind: "connect", encryption: "off", videoCodecs: ["h265", "av1", "h264"], direct: false },
    ],
    [
      "no frame encryption, required: refused as unsupported",
      { ...full, canEncrypt: false },
      { requireEncryption: true },
      { kind: "connect", encryption: "unsupported", videoCodecs: ["h265", "av1", "h264"], direct: false },
    ],
    [
      "no encoded streams: not direct",
      { ...full, canGoDirect: false },
      { requireEncryption: true },
      { kind: "connect", encryption: "on", videoCodecs: ["h264"], direct: false },
    ],
    [
      "direct setting off",
      full,
      { requireEncryption: false, direct: "off" },
      { kind: "connect", encryption: "on", videoCodecs: ["h264"], direct: false },
    ],
    [
      "direct setting block-udp still tries it",
      full,
      { requireEncryption: false, direct: "block-udp" },
      { kind: "connect", encryption: "on", videoCodecs: ["h264"], direct: true },
    ],
    [
      "the direct path failed earlier in this viewer",
      full,
      { requireEncryption: false, directFailed: true },
      { kind: "connect", encryption: "on", videoCodecs: ["h264"], direct: false },
    ],
  ] as const)("%s", (_, caps, input, want) => {
    expect(livePlan(caps, input)).toEqual(want);
  });

  it("stops before any token without a peer connection, encryption or not", () => {
    for (const requireEncryption of [false, true]) {
      expect(livePlan({ ...full, webrtc: false }, { requireEncryption })).toEqual({
        kind: "unavailable",
        message: NO_LIVE_VIEW,
      });
    }
  });
});

// The same vectors run in the client's page (tests/e2e/ui_e2e.py); equal bytes here mean the
// encryption's tests in Node stand for the product's engine.
describe("screen crypto vectors in Node's WebCrypto", () => {
  it("gives the expected bytes", async () => {
    expect(await screenCryptoVectors(webcrypto.subtle as SubtleCrypto, vectors.inputs)).toEqual(
      vectors.expect,
    );
  });
});
