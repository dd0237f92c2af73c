// The far end of a direct screen connection, on werift: answers one offer posted to /direct and
// echoes on the channel a message came on. For the direct path it is also the publisher: it
// sends the encryption handshake bound to both certificates, opens sealed records, and sends
// the revoked frame when asked (POST /revoke). It takes dropped files and offers one to drag out
// (POST /drag), sealed both ways. Given an H.264 clip, it sends it as the screen,
// over and over, every frame sealed with the group key. It also serves the test page, so the
// page's signalling is same-origin. Everything binds to 127.0.0.1; its only candidate is 127.0.0.1.
//
//   node peer.mjs --page DIR [--clip FILE]    prints {"port": N} once listening; GET /report
//                                             tells what happened
import { createHash, randomBytes } from "node:crypto";
import http from "node:http";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { MediaStreamTrack, RTCPeerConnection, RtpHeader, RtpPacket, useH264 } from "werift";
import { sealFrame } from "../screen-publisher/frames.mjs";
import { accessUnits, annexB, packetize, shortSliceType } from "../screen-publisher/h264.mjs";
import { Authority, ScreenPublisher } from "../screen-publisher/publisher.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const page = option("--page");
if (!page) {
  console.error("usage: node peer.mjs --page DIR [--clip FILE]");
  process.exit(2);
}
const clipFile = option("--clip");
// Each picture ready to seal: its slice written so the receiver can read it (see h264.mjs).
const clip = clipFile
  ? accessUnits(readFileSync(clipFile)).map((nals) => annexB(nals.map(shortSliceType)))
  : null;
const FRAME_MS = 100;

const PUBLISHER = "werift-publisher";
const GRANT = "grant-1";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
// The page is held to the client's own policy, so what it does here it may do in the client.
const CSP =
  "default-src 'self'; base-uri 'none'; object-src 'none'; frame-ancestors 'none'; form-action 'none'; " +
  "script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https: wss: blob:; worker-src 'self' blob:";

const report = {
  offers: 0,
  received: [],
  sent: [],
  localCandidates: [],
  remoteCandidates: [],
  selected: null,
};
let pc = null;
let reliable = null;
// The direct path's side: the grant handed out, what came on which channel, the answer's own
// fingerprint.
const direct = { grants: 0, renewals: 0, received: [], sealed: [], streams: {}, revoked: false, fingerprints: null };
// The screen sent: pictures and packets, and how often the viewer asked for a key frame.
const video = { frames: 0, packets: 0, keyRequests: 0 };
let sending = null;
// The publisher's end of the screen encryption, bound to both certificates of the connection.
const authority = new Authority();
const ROOM = "room-direct";
const VIEWER = "viewer-direct";
let publisher = null;
let viewerEpk = null;
const MAGIC = Buffer.from("VSE1");
// The publisher's windows, as the viewer's source picker lists them.
const WINDOWS = {
  kind: "windows",
  windows: [
    { id: 4, app: "Mail", title: "Inbox", width: 640, height: 480 },
    { id: 7, app: "Editor", title: "notes.txt", width: 800, height: 600 },
  ],
  active: 0,
  paste_text: true,
};
let target = null;
// File transfer on the files topic: what the publisher offers, the drops it took (each file
// opened and hashed), and the drag out it offers (POST /drag) and the messages about it.
const FILES_TOPIC = "vantor.files.v1";
const FILES_STATUS = { kind: "publisher_status", files: { protocol: "v1", drop: true, drag_out: true } };
const files = { begins: [], dropped: [], cancels: [], leaves: [], fetches: [], sent: null };
// The bytes of incoming streams on the files topic, by stream id.
const fileData = new Map();
let drag = null;
const sha256 = (data) => createHash("sha256").update(data).digest("hex");
// A sealed message on the reliable channel.
const sealedOut = (m) => reliable.send(Buffer.concat([Buffer.from([0]), publisher.seal(m)]));

// The viewer's sealed file, opened once its stream ended; delivered to a folder by name.
function fileArrived(id) {
  const stream = direct.streams[id];
  const data = Buffer.concat(fileData.get(id) ?? []);
  fileData.delete(id);
  try {
    const got = publisher.openFileStream(stream.info.attributes.sealed, data);
    files.dropped.push({ id: got.id, path: got.path, size: got.data.length, sha256: sha256(got.data) });
    sealedOut({ type: "file_drop_status", id: got.id, state: "delivered", reason: "", target: "Desktop" });
  } catch (error) {
    files.dropped.push({ error: String(error) });
  }
}

// The dragged file, sealed, in one stream; then the fetch is done.
function sendDrag() {
  const { sealed, bytes } = publisher.fileStream({ id: drag.id, path: drag.path }, drag.data);
  const id = `p-${drag.id}`;
  const prefix = Buffer.concat([Buffer.from([id.length]), Buffer.from(id)]);
  const info = { id, topic: FILES_TOPIC, name: "file", size: bytes.length, attributes: { sealed } };
  reliable.send(Buffer.concat([Buffer.from([1]), Buffer.from(JSON.stringify(info))]));
  for (let at = 0; at < bytes.length; at += 60000) {
    reliable.send(Buffer.concat([Buffer.from([2]), prefix, bytes.subarray(at, at + 60000)]));
  }
  reliable.send(Buffer.concat([Buffer.from([3]), Buffer.from(id)]));
  sealedOut({ type: "remote_file_fetch_status", id: drag.id, state: "done", files: 1 });
}

function fingerprintOf(sdp) {
  const line = sdp.split(/\r?\n/).find((l) => l.startsWith("a=fingerprint:sha-256 "));
  return line ? `sha-256 ${line.slice("a=fingerprint:sha-256 ".length).trim().toUpperCase()}` : null;
}

const candidate = (c) => c && { address: c.host, port: c.port, type: c.type, protocol: c.transport };

function remember() {
  const ice = pc?.iceTransports?.[0]?.connection;
  if (!ice) return;
  report.localCandidates = ice.localCandidates.map(candidate);
  report.remoteCandidates = (ice.remoteCandidates ?? []).map(candidate);
  const pair = ice.nominated;
  if (pair)
    report.selected = { local: candidate(pair.localCandidate), remote: candidate(pair.remoteCandidate) };
}

// Channel frames: one type byte, then the body; 0 is a data message.
function frame(message) {
  return Buffer.concat([Buffer.from([0]), Buffer.from(JSON.stringify(message))]);
}

// The clip at 10 pictures a second, over and over, each sealed with the group key (the viewer
// drops those that come before its key).
function sendClip(track) {
  let at = 0;
  let seq = 0;
  clearInterval(sending);
  sending = setInterval(() => {
    const key = publisher?.groupKeys[0];
    if (!key) return;
    const payloads = packetize(sealFrame(key.key, key.index, clip[at % clip.length]).frame);
    payloads.forEach((payload, n) => {
      const header = new RtpHeader({
        sequenceNumber: seq++ & 0xffff,
        timestamp: (at * 9000) >>> 0,
        marker: n === payloads.length - 1,
      });
      track.writeRtp(new RtpPacket(header, payload));
    });
    video.frames++;
    video.packets += payloads.length;
    at++;
  }, FRAME_MS);
}

async function answer(offer) {
  pc?.close();
  clearInterval(sending);
  pc = new RTCPeerConnection({
    codecs: { video: [useH264()] },
    iceServers: [],
    iceUseIpv6: false,
    iceAdditionalHostAddresses: ["127.0.0.1"],
    iceInterfaceAddresses: { udp4: "127.0.0.1" },
  });
  pc.onDataChannel.subscribe((channel) => {
    if (channel.label === "vantor-screen-v1") {
      reliable = channel;
      if (publisher && viewerEpk && direct.fingerprints) {
        const accept = publisher.accept({ viewer: VIEWER, viewerEpk, direct: direct.fingerprints });
        channel.send(frame(accept));
      }
    }
    channel.onMessage.subscribe((data) => {
      const bytes = Buffer.from(data);
      // Byte streams from the viewer: open, chunks with the id prefix, end.
      if (bytes[0] === 1) {
        const info = JSON.parse(bytes.subarray(1).toString());
        direct.streams[info.id] = { info, chunks: [], bytes: 0, ended: false, label: channel.label };
        if (info.topic === FILES_TOPIC) fileData.set(info.id, []);
        return;
      }
      if (bytes[0] === 2) {
        const n = bytes[1];
        const stream = direct.streams[bytes.subarray(2, 2 + n).toString()];
        if (stream) {
          stream.chunks.push(bytes.length);
          stream.bytes += bytes.length - 2 - n;
          fileData.get(stream.info.id)?.push(bytes.subarray(2 + n));
        }
        return;
      }
      if (bytes[0] === 3) {
        const stream = direct.streams[bytes.subarray(1).toString()];
        if (stream) stream.ended = true;
        if (stream && fileData.has(stream.info.id)) fileArrived(stream.info.id);
        return;
      }
      if (bytes[0] === 0 && publisher?.session && bytes.subarray(1, 5).equals(MAGIC)) {
        try {
          const { message } = publisher.open(bytes.subarray(1));
          direct.sealed.push({ label: channel.label, message });
          // The viewer's session asks for the list; the answer is sealed like everything else.
          const sealed = (m) => channel.send(Buffer.concat([Buffer.from([0]), publisher.seal(m)]));
          if (message.kind === "list") {
            sealed(WINDOWS);
            sealed(FILES_STATUS);
            // The picture the viewer shows: the one track, now of the window last picked.
            if (!target) target = { kind: "capture_target", protocol: 1, window: 0, track_sid: "direct", generation: 1 };
            sealed(target);
          }
          // The publisher's clipboard, with control characters the viewer must strip.
          if (message.kind === "clipboard_read") sealed({ kind: "clipboard", id: message.id, text: "from\u0007 the\u001b agent" });
          if (message.kind === "file_drop_begin") {
            files.begins.push(message);
            sealed({ type: "file_drop_status", id: message.id, state: "accepted", reason: "", target: "" });
          }
          if (message.kind === "file_drop_cancel") files.cancels.push(message);
          if (message.kind === "remote_file_drag_leave") files.leaves.push(message);
          if (message.kind === "remote_file_fetch") {
            files.fetches.push(message);
            if (drag && message.id === drag.id) sendDrag();
          }
          if (message.kind === "select") {
            target = { ...target, window: message.window, generation: target.generation + 1 };
            sealed(target);
          }
        } catch (error) {
          direct.sealed.push({ label: channel.label, error: String(error) });
        }
        return;
      }
      const message =
        bytes[0] === 0 ? JSON.parse(bytes.subarray(1).toString()) : { undecodable: bytes.length };
      report.received.push({ label: channel.label, message });
      direct.received.push({ label: channel.label, message });
      const reply = { kind: "echo", of: message };
      channel.send(frame(reply));
      report.sent.push({ label: channel.label, message: reply });
      remember();
    });
  });
  const gathered = new Promise((resolve) => {
    pc.iceGatheringStateChange.subscribe((state) => state === "complete" && resolve());
  });
  await pc.setRemoteDescription({ type: "offer", sdp: offer });
  const screen = pc.getTransceivers().find((t) => t.kind === "video");
  if (clip && screen) {
    const track = new MediaStreamTrack({ kind: "video" });
    screen.setDirection("sendonly");
    await screen.sender.replaceTrack(track);
    screen.sender.onPictureLossIndication.subscribe(() => video.keyRequests++);
    sendClip(track);
  }
  await pc.setLocalDescription(await pc.createAnswer());
  if (pc.iceGatheringState !== "complete") {
    await Promise.race([gathered, new Promise((resolve) => setTimeout(resolve, 5000))]);
  }
  remember();
  const sdp = pc.localDescription.sdp;
  const viewerFingerprint = fingerprintOf(offer);
  const publisherFingerprint = fingerprintOf(sdp);
  direct.fingerprints = viewerFingerprint && publisherFingerprint ? { viewerFingerprint, publisherFingerprint } : null;
  return sdp;
}

function body(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString()));
    req.on("error", reject);
  });
}

function send(res, status, type, data) {
  res.writeHead(status, {
    "content-type": type,
    "content-security-policy": CSP,
    "cache-control": "no-store",
  });
  res.end(data);
}

const server = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "POST" && url.pathname === "/direct") {
      const args = JSON.parse(await body(req));
      if (args.grant !== GRANT || typeof args.offer !== "string") {
        return send(res, 403, "application/json", JSON.stringify({ reason: "refused", retryable: false }));
      }
      report.offers++;
      const sdp = await answer(args.offer);
      return send(res, 200, "application/json", JSON.stringify({ answer: sdp, publisher: PUBLISHER }));
    }
    if (req.method === "GET" && url.pathname === "/report") {
      remember();
      return send(res, 200, "application/json", JSON.stringify({ ...report, direct, video, files }));
    }
    // The token answer's parts for the direct path and the encryption; the viewer's key
    // comes with it, as it does with a token request.
    if (req.method === "POST" && url.pathname === "/grant") {
      direct.grants++;
      direct.received = [];
      direct.sealed = [];
      viewerEpk = JSON.parse((await body(req)) || "{}").epk ?? null;
      target = null;
      publisher = viewerEpk ? new ScreenPublisher({ authority, identity: PUBLISHER, room: ROOM }) : null;
      return send(
        res,
        200,
        "application/json",
        JSON.stringify({
          // The shortest lifetime the viewer allows: it renews every 12 s.
          direct: { grant: GRANT, ttl_s: 30, identity: VIEWER, ice_servers: [] },
          room: ROOM,
          identity: "viewer-live",
          screen_e2ee: { authority: authority.publicKey, required: true },
          code: publisher?.code ?? null,
        }),
      );
    }
    // The renewed grant, asked for by the path's own timer.
    if (req.method === "POST" && url.pathname === "/renew") {
      direct.renewals++;
      return send(res, 200, "application/json", JSON.stringify({ grant: `grant-${direct.renewals + 1}` }));
    }
    // A byte stream to the viewer: 100,000 bytes in two chunks.
    if (req.method === "POST" && url.pathname === "/stream") {
      const id = "p1-stream";
      const prefix = Buffer.concat([Buffer.from([id.length]), Buffer.from(id)]);
      const data = Buffer.alloc(100000, 7);
      reliable.send(Buffer.concat([Buffer.from([1]), Buffer.from(JSON.stringify({ id, topic: "files", name: "b.bin", size: data.length, attributes: { sealed: "no" } }))]));
      for (const part of [data.subarray(0, 60000), data.subarray(60000)]) {
        reliable.send(Buffer.concat([Buffer.from([2]), prefix, part]));
      }
      reliable.send(Buffer.concat([Buffer.from([3]), Buffer.from(id)]));
      return send(res, 200, "application/json", "{}");
    }
    // A drag out of the picture: one folder with one file of the given size, random bytes.
    if (req.method === "POST" && url.pathname === "/drag") {
      const { size } = JSON.parse(await body(req));
      drag = { id: `drag-${randomBytes(8).toString("hex")}`, path: "out/five.bin", data: randomBytes(size) };
      files.sent = { id: drag.id, path: drag.path, size, sha256: sha256(drag.data) };
      sealedOut({
        type: "remote_file_drag",
        id: drag.id,
        items: [
          { path: "out", size: 0, dir: true },
          { path: drag.path, size },
        ],
      });
      return send(res, 200, "application/json", JSON.stringify(files.sent));
    }
    // Frame type 5: the publisher ends the direct session.
    if (req.method === "POST" && url.pathname === "/revoke") {
      reliable?.send(Buffer.from([5]));
      clearInterval(sending);
      direct.revoked = reliable !== null;
      return send(res, 200, "application/json", "{}");
    }
    if (req.method === "GET") {
      const path = normalize(url.pathname === "/" ? "/index.html" : url.pathname);
      if (path.includes("..")) return send(res, 404, "text/plain", "not found");
      const data = await readFile(join(page, path)).catch(() => null);
      if (!data) return send(res, 404, "text/plain", "not found");
      return send(res, 200, TYPES[extname(path)] ?? "application/octet-stream", data);
    }
    send(res, 405, "text/plain", "method not allowed");
  } catch (error) {
    send(res, 500, "text/plain", String(error?.stack ?? error));
  }
});

server.listen(0, "127.0.0.1", () => {
  console.log(JSON.stringify({ port: server.address().port }));
});
process.on("SIGTERM", () => {
  clearInterval(sending);
  pc?.close();
  server.close();
  process.exit(0);
});
