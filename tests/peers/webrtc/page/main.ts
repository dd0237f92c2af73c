// The viewer's side of the direct-connection test, built from the UI's own modules: its caps and
// plan decide, and the offer travels through the page's bridge, scripted here to post it to the
// peer that served this page.
import { invoke, setTransport } from "../../../../ui/src/core/bridge";
import { MockBridge } from "../../../../ui/src/core/mockBridge";
import { readLiveCaps } from "../../../../ui/src/live/caps";
import { livePlan } from "../../../../ui/src/live/plan";
import { prepareDirect, tryDirect } from "../../../../ui/src/live/direct/direct";
import DirectWorker from "../../../../ui/src/live/direct/screenDirectWorker?worker";
import type { RoomEvents } from "../../../../ui/src/live/session/room";
import {
  createScreenCrypto,
  type ScreenCryptoState,
  type ScreenTokenE2ee,
} from "../../../../ui/src/live/e2ee/session";
import { answerFiles, dragOut, drop, pressPoint, recording } from "./files";
import { answerSession, focusField, input, paste, viewer } from "./viewer";

interface Candidate {
  address: string | null;
  port: number | null;
  type: string | null;
  protocol: string | null;
}

const bridge = new MockBridge({ shell: true });
bridge.answer("livekit_direct", async (args: unknown) => {
  const response = await fetch("/direct", { method: "POST", body: JSON.stringify(args) });
  const answer = await response.json();
  if (!response.ok) throw answer;
  return answer;
});
answerSession(bridge);
answerFiles(bridge);
setTransport(bridge);

function within<T>(ms: number, what: string, promise: Promise<T>): Promise<T> {
  return Promise.race([
    promise,
    new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what}: no result in ${ms} ms`)), ms)),
  ]);
}

function gathered(pc: RTCPeerConnection): Promise<void> {
  if (pc.iceGatheringState === "complete") return Promise.resolve();
  return new Promise((resolve) =>
    pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && resolve()),
  );
}

// Channel frames: one type byte, then the body; 0 is a data message.
function frame(message: unknown): Uint8Array<ArrayBuffer> {
  const json = new TextEncoder().encode(JSON.stringify(message));
  const out = new Uint8Array(json.length + 1);
  out.set(json, 1);
  return out;
}

function unframe(data: ArrayBuffer): unknown {
  const bytes = new Uint8Array(data);
  if (bytes[0] !== 0) throw new Error(`frame type ${bytes[0]}`);
  return JSON.parse(new TextDecoder().decode(bytes.subarray(1)));
}

function candidateOf(stats: RTCStatsReport, id: string | undefined): Candidate | null {
  const c = id ? stats.get(id) : undefined;
  if (!c) return null;
  return {
    address: c.address ?? c.ip ?? null,
    port: c.port ?? null,
    type: c.candidateType ?? null,
    protocol: c.protocol ?? null,
  };
}

function sdpCandidates(sdp: string): Candidate[] {
  return [...sdp.matchAll(/^a=candidate:\S+ \d+ (\S+) \d+ (\S+) (\d+) typ (\S+)/gm)].map((m) => ({
    address: m[2] ?? null,
    port: Number(m[3]),
    type: m[4] ?? null,
    protocol: (m[1] ?? "").toLowerCase(),
  }));
}

function receiverCodecs(): string[] {
  return (RTCRtpReceiver.getCapabilities("video")?.codecs ?? []).map((c) => c.mimeType);
}

async function connect() {
  const caps = await readLiveCaps();
  const codecs = receiverCodecs();
  const plan = livePlan(caps, { requireEncryption: true });
  if (plan.kind !== "connect" || !plan.direct) return { caps, codecs, plan, connected: false };

  const pc = new RTCPeerConnection({ iceServers: [] });
  let offer = "";
  try {
    const channel = pc.createDataChannel("vantor-screen-v1", { ordered: true });
    channel.binaryType = "arraybuffer";
    const opened = new Promise<void>((resolve, reject) => {
      channel.onopen = () => resolve();
      channel.onclose = () => reject(new Error("the channel closed"));
    });
    await pc.setLocalDescription(await pc.createOffer());
    await within(5000, "ICE gathering", gathered(pc));
    offer = pc.localDescription!.sdp;
    const signalled = (await invoke("livekit_direct", { agentId: "agent-1", grant: "grant-1", offer })) as {
      answer: string;
      publisher: string;
    };
    await pc.setRemoteDescription({ type: "answer", sdp: signalled.answer });
    await within(10000, "the reliable channel", opened);

    const reply = new Promise<unknown>((resolve) => {
      channel.onmessage = (e) => resolve(unframe(e.data as ArrayBuffer));
    });
    const sent = { kind: "list" };
    channel.send(frame(sent));
    const received = await within(10000, "the peer's reply", reply);

    const stats = await pc.getStats();
    let selected: { local: Candidate | null; remote: Candidate | null } | null = null;
    stats.forEach((s) => {
      if (s.type === "transport" && s.selectedCandidatePairId) {
        const pair = stats.get(s.selectedCandidatePairId);
        selected = {
          local: candidateOf(stats, pair?.localCandidateId),
          remote: candidateOf(stats, pair?.remoteCandidateId),
        };
      }
    });
    return {
      caps,
      codecs,
      plan,
      connected: true,
      publisher: signalled.publisher,
      sent,
      received,
      selected,
      localCandidates: sdpCandidates(offer),
      remoteCandidates: sdpCandidates(signalled.answer),
    };
  } catch (error) {
    return {
      caps,
      codecs,
      plan,
      connected: false,
      error: String(error),
      localCandidates: sdpCandidates(offer),
    };
  } finally {
    pc.close();
  }
}

async function until(ms: number, done: () => boolean | Promise<boolean>): Promise<boolean> {
  const end = performance.now() + ms;
  while (!(await done())) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

// The direct path's own code against the werift publisher sending its screen: preparation, the
// attempt with its checks, the first picture opened in the worker, the adapter's two channels,
// the path's own renewal, and the publisher's revoked frame.
async function direct() {
  const log: Array<[string, Record<string, unknown>]> = [];
  const lost: string[] = [];
  const received: Array<{ message: unknown; sender: string | null; topic: string | undefined }> = [];
  let bound: string[] | null = null;
  const prep = await prepareDirect("on");
  if (!prep) return { prepared: false };
  const states: ScreenCryptoState[] = [];
  let keyed!: () => void;
  const on = new Promise<void>((resolve) => (keyed = resolve));
  let room: Awaited<ReturnType<typeof tryDirect>> = null;
  const crypto = (await createScreenCrypto({
    storage: "session",
    requireEncryption: true,
    onGroupKey: (key, index) => void room?.setGroupKey(key, index),
    onState: (state) => {
      states.push(state);
      if (state.state === "on") keyed();
    },
    onRestart() {},
  }))!;
  const token = (await (
    await fetch("/grant", { method: "POST", body: JSON.stringify({ epk: crypto.epk }) })
  ).json()) as ScreenTokenE2ee & { direct: Record<string, unknown>; code: string };
  crypto.configure(token);
  const grant = token.direct;
  let echoed!: () => void;
  const echoes = new Promise<void>((resolve) => (echoed = resolve));
  const events = {
    // As the viewer's session does: the participant with the screen is the one it keys with.
    participantJoined(p: { identity: string }) {
      crypto.setPublisher(p.identity);
    },
    trackSubscribed() {},
    disconnected() {},
    data(payload: Uint8Array, sender: { identity: string } | null, topic: string | undefined) {
      const text = new TextDecoder().decode(payload);
      if (text.includes('"e2ee_accept"')) return void crypto.receive(sender?.identity ?? "", payload);
      received.push({ message: JSON.parse(new TextDecoder().decode(payload)), sender: sender?.identity ?? null, topic });
      if (received.length === 2) echoed();
    },
  } as unknown as RoomEvents;
  const begun = performance.now();
  room = await tryDirect({
    direct: grant,
    prep,
    setting: "on",
    signal: (args) => invoke("livekit_direct", { agentId: "agent-1", ...args }),
    renew: async () => ((await (await fetch("/renew", { method: "POST" })).json()) as { grant: string }).grant,
    // As the session sends it: sealed, on the reliable channel.
    sendRenewal: (grant) =>
      void crypto.send(
        "werift-publisher",
        { kind: "direct_grant", grant },
        (record) => void room?.send(record, { reliable: true, topic: "vantor.desktop.v1" }),
        false,
      ),
    bind: (...args) => {
      bound = args;
      crypto.bindDirect(...args);
    },
    unbind: () => {
      bound = null;
      crypto.unbindDirect();
    },
    worker: () => new DirectWorker() as never,
    onLost: (reason) => lost.push(reason),
    log: (event, fields) => log.push([event, fields]),
    events,
  });
  if (!room) return { prepared: true, fingerprint: prep.fingerprint, log, connected: false };
  await room.connect();
  // The first picture, opened in the worker, keeps the path; without one it ends by itself.
  const pictured = () => log.some(([e]) => e === "direct_first_frame") || lost.length > 0;
  await until(10_000, pictured);
  const bytes = (m: unknown) => new TextEncoder().encode(JSON.stringify(m));
  // Unreliable data takes the lossy channel only once it is open (else the reliable one).
  const lossy = (room as unknown as { parts: { lossy: RTCDataChannel } }).parts.lossy;
  const opened = performance.now() + 3000;
  while (lossy.readyState !== "open" && performance.now() < opened) await new Promise((r) => setTimeout(r, 20));
  await room.send(bytes({ kind: "list" }), { reliable: true, topic: "vantor.desktop.v1" });
  await room.send(bytes({ kind: "pointer", x: 0.5 }), { reliable: false, topic: "vantor.desktop.v1" });
  await within(5000, "the publisher's echoes", echoes);
  // The handshake ran over the reliable channel.
  await within(5000, "the encryption handshake", on);
  // A byte stream each way: out in chunks the adapter cuts, in through a handler for its topic.
  const out = await room.streamBytes({ topic: "files", name: "a.bin", size: 200_000 });
  await out.write(new Uint8Array(200_000).fill(9));
  await out.close();
  let incoming!: (v: { name: string; size: number | undefined; bytes: number; sender: string }) => void;
  const streamed = new Promise<{ name: string; size: number | undefined; bytes: number; sender: string }>(
    (resolve) => (incoming = resolve),
  );
  room.onByteStream("files", (stream, sender) => {
    void (async () => {
      let bytes = 0;
      for await (const chunk of stream.chunks) bytes += chunk.length;
      incoming({ name: stream.info.name, size: stream.info.size, bytes, sender });
    })();
  });
  await fetch("/stream", { method: "POST" });
  const streamIn = await within(5000, "the publisher's byte stream", streamed);
  // The path's renewal timer (every 12 s at the grant's 30 s) sends the new grant sealed.
  await until(20_000, async () => {
    const peer = (await (await fetch("/report")).json()) as { direct: { sealed: unknown[] } };
    return peer.direct.sealed.length > 0 || lost.length > 0;
  });
  // What the receiver made of the opened pictures.
  const video = await room.receiverStats();
  await fetch("/revoke", { method: "POST" });
  await until(3000, () => lost.length > 0);
  return {
    prepared: true,
    fingerprint: prep.fingerprint,
    connected: true,
    openMs: Math.round(performance.now() - begun),
    log,
    bound,
    received,
    lost,
    participants: room.remoteParticipants().length,
    states,
    code: token.code,
    streamIn,
    video,
  };
}

declare global {
  interface Window {
    __liveTest?: {
      connect: typeof connect;
      direct: typeof direct;
      viewer: typeof viewer;
      focusField: typeof focusField;
      paste: typeof paste;
      input: typeof input;
      drop: typeof drop;
      pressPoint: typeof pressPoint;
      dragOut: typeof dragOut;
      recording: typeof recording;
    };
  }
}
window.__liveTest = { connect, direct, viewer, focusField, paste, input, drop, pressPoint, dragOut, recording };
