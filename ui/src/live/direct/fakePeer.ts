// A scripted peer connection and data channels for the direct path's tests.
type Listener = (e: { data: unknown }) => void;

class Events {
  private listeners = new Map<string, Listener[]>();
  addEventListener(type: string, fn: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  fire(type: string, e: { data: unknown } = { data: undefined }): void {
    for (const fn of this.listeners.get(type) ?? []) fn(e);
  }
}

export class FakeChannel extends Events {
  readyState: RTCDataChannelState = "connecting";
  bufferedAmount = 0;
  binaryType = "blob";
  sent: Uint8Array[] = [];
  constructor(
    readonly label: string,
    readonly init: RTCDataChannelInit = {},
  ) {
    super();
  }
  send(data: Uint8Array): void {
    if (this.readyState !== "open") throw new Error("not open");
    this.sent.push(data.slice());
  }
  open(): void {
    this.readyState = "open";
    this.fire("open");
  }
  close(): void {
    if (this.readyState === "closed") return;
    this.readyState = "closed";
    this.fire("close");
  }
  // A frame from the publisher: its type byte and body.
  receive(type: number, body: Uint8Array | string): void {
    const bytes = typeof body === "string" ? new TextEncoder().encode(body) : body;
    const out = new Uint8Array(bytes.length + 1);
    out[0] = type;
    out.set(bytes, 1);
    this.fire("message", { data: out.buffer });
  }
}

export const fingerprintOf = (byte: number) =>
  Array.from({ length: 32 }, () => byte.toString(16).padStart(2, "0").toUpperCase()).join(":");

export const VIEWER_FP = fingerprintOf(0xaa);
export const PUBLISHER_FP = fingerprintOf(0xbb);

export const sdp = (fp: string, candidates = true) =>
  ["v=0", `a=fingerprint:sha-256 ${fp}`, "m=video 9 UDP/TLS/RTP/SAVPF 102", `a=fingerprint:sha-256 ${fp}`]
    .concat(
      candidates ? ["a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "a=end-of-candidates"] : [],
    )
    .join("\r\n") + "\r\n";

export class FakePeerConnection extends Events {
  static made: FakePeerConnection[] = [];
  // What the next connection's offer carries.
  static offerFingerprint = VIEWER_FP;
  static certificateFingerprint = VIEWER_FP;
  channels: FakeChannel[] = [];
  localDescription: { type: string; sdp: string } | null = null;
  remote: { type: string; sdp: string } | null = null;
  iceGatheringState = "complete";
  iceConnectionState = "new";
  connectionState = "new";
  closed = false;
  codecs: unknown[] = [];
  encoded = 0;
  // Runs when the answer is set: opens the channels unless a test says otherwise.
  onAnswer: (pc: FakePeerConnection) => void = (pc) => pc.connect();

  constructor(readonly config: Record<string, unknown>) {
    super();
    FakePeerConnection.made.push(this);
  }
  static async generateCertificate() {
    return {
      getFingerprints: () => [
        { algorithm: "sha-256", value: FakePeerConnection.certificateFingerprint.toLowerCase() },
      ],
    };
  }
  addTransceiver() {
    return {
      receiver: {
        track: null,
        createEncodedStreams: () => {
          this.encoded++;
          return { readable: {}, writable: {} };
        },
      },
      setCodecPreferences: (codecs: unknown[]) => void (this.codecs = codecs),
    };
  }
  createDataChannel(label: string, init: RTCDataChannelInit) {
    const channel = new FakeChannel(label, init);
    this.channels.push(channel);
    return channel;
  }
  async createOffer() {
    return { type: "offer", sdp: sdp(FakePeerConnection.offerFingerprint) };
  }
  async setLocalDescription(d: { type: string; sdp: string }) {
    this.localDescription = d;
  }
  async setRemoteDescription(d: { type: string; sdp: string }) {
    this.remote = d;
    this.onAnswer(this);
  }
  connect(): void {
    this.iceConnectionState = "connected";
    this.connectionState = "connected";
    for (const c of this.channels) c.open();
  }
  get reliable(): FakeChannel {
    return this.channels[0]!;
  }
  get lossy(): FakeChannel {
    return this.channels[1]!;
  }
  async getStats() {
    return new Map<string, Record<string, unknown>>();
  }
  close(): void {
    this.closed = true;
    this.connectionState = "closed";
  }
}

export class FakeReceiver {
  static getCapabilities() {
    return {
      codecs: [
        { mimeType: "video/VP8" },
        { mimeType: "video/H264", sdpFmtpLine: "a" },
        { mimeType: "video/H264", sdpFmtpLine: "b" },
      ],
    };
  }
  createEncodedStreams() {}
}

export class FakeWorker extends Events {
  static made: FakeWorker[] = [];
  posted: unknown[] = [];
  terminated = false;
  constructor() {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(m: unknown): void {
    this.posted.push(m);
  }
  terminate(): void {
    this.terminated = true;
  }
  // The worker opened its first frames.
  counts(decrypted: number, dropped = 0): void {
    this.fire("message", { data: { type: "counts", decrypted, dropped } });
  }
}

export const RUNTIME = { RTCPeerConnection: FakePeerConnection, RTCRtpReceiver: FakeReceiver };
