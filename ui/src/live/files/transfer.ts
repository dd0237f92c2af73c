// File transfer with the publisher on the agent's computer: files dropped on the picture go
// there, and files dragged out of the picture come here and become a native drag. Messages
// and byte streams travel on the files topic; an encrypting publisher's streams are sealed.
import { signal } from "@preact/signals";
import { fireAndForget, invoke } from "../../core/bridge";
import { t } from "../../i18n";
import type { ScreenCryptoSession, SealedFileReader, SealedFileWriter } from "../e2ee/session";
import {
  FILES_TOPIC,
  type IncomingByteStream,
  type OutgoingByteStream,
  type StreamBytesOptions,
} from "../session/room";
import { VIEWER } from "../viewer/texts";
import {
  capabilityLine,
  dropId,
  FETCH_AT_ONCE,
  type FileItem,
  type FilesCapability,
  lastSegment,
  type ManifestItem,
  normalisePath,
  READ_CHUNK,
  readCapability,
  readDragItems,
  readManifest,
  reasonText,
  topLevelNames,
} from "./model";
import { FILES } from "./texts";

export const BEGIN_WAIT_MS = 15_000;
export const DELIVER_WAIT_MS = 60_000;
export const SMALL_DRAG_WAIT_MS = 10_000;
export const LARGE_DRAG_WAIT_MS = 600_000;
export const ERROR_MS = 6_000;
export const DONE_MS = 3_500;
// Incoming files are written in pieces of this size; the last piece may be empty.
export const WRITE_CHUNK = READ_CHUNK;

export interface FileNotice {
  tone: "progress" | "done" | "error";
  text: string;
  progress?: number;
}

// What the transfer needs of the live session.
export interface FilesLink {
  readonly publisherId: string | null;
  readonly fileCrypto: ScreenCryptoSession | null;
  send(message: Record<string, unknown>, reliable: boolean, topic?: string): void;
  streamBytes(options: StreamBytesOptions): Promise<OutgoingByteStream>;
}

export interface DropGate {
  inputEnabled: boolean;
  filesPlanBlocked: boolean;
  // Interaction is on and the publisher did not refuse control.
  controlling: boolean;
}

export interface RemoteFilesOptions {
  link: FilesLink;
  // The agent's name; empty for "the Agent".
  agentName: () => string;
  gate: () => DropGate;
  // The native drag took over the held button.
  onDragStarted?: () => void;
  random?: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array;
}

interface DropStatus {
  state: string;
  reason: string;
  target: string;
}

interface LocalDrop {
  id: string;
  items: ManifestItem[];
  totalBytes: number;
  sent: number;
  phase: "begin" | "stream" | "deliver";
  statuses: DropStatus[];
  wake: (() => void) | null;
}

interface RemoteDrag {
  id: string;
  items: FileItem[];
  files: Map<string, number>;
  total: number;
  received: number;
  perFile: Map<string, number>;
  taken: Set<string>;
  finished: number;
  expected: number;
  fetchRequested: boolean;
  fetchDone: boolean;
  failed: string | null;
  left: boolean;
  wake: (() => void) | null;
}

class WriteFailed extends Error {}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function asBytes(value: unknown): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return new Uint8Array(0);
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error["reason"] === "string") return error["reason"];
  return String(error);
}

async function drain(chunks: AsyncIterable<Uint8Array>): Promise<void> {
  try {
    for await (const _ of chunks);
  } catch {
    // a stream nobody takes may end as it likes
  }
}

// Bytes in arrival order, taken out in pieces.
class ByteQueue {
  private parts: Uint8Array[] = [];
  length = 0;
  push(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    this.parts.push(bytes);
    this.length += bytes.length;
  }
  take(n: number): Uint8Array {
    const out = new Uint8Array(Math.min(n, this.length));
    let at = 0;
    while (at < out.length) {
      const head = this.parts[0]!;
      const part = head.subarray(0, out.length - at);
      out.set(part, at);
      at += part.length;
      if (part.length === head.length) this.parts.shift();
      else this.parts[0] = head.subarray(part.length);
    }
    this.length -= out.length;
    return out;
  }
}

export class RemoteFiles {
  readonly capability = signal<FilesCapability | null>(null);
  readonly notice = signal<FileNotice | null>(null);
  // Files are dragged over the window.
  readonly hover = signal(false);

  private drop: LocalDrop | null = null;
  // One drop at a time, from the manifest on.
  private dropping = false;
  private drag: RemoteDrag | null = null;
  private held = false;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private lastCapability = "";
  private disposed = false;
  private readonly random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array;

  constructor(private readonly opts: RemoteFilesOptions) {
    this.random = opts.random ?? ((b) => crypto.getRandomValues(b));
  }

  get canDrop(): boolean {
    return this.capability.value?.drop === true;
  }

  hoverText(): string {
    const name = this.opts.agentName();
    return name ? t(FILES.hover, { agentName: name }) : t(FILES.hoverNoName);
  }

  // ---- publisher messages

  handle(m: Record<string, unknown>): void {
    if (m["kind"] === "publisher_status") return this.status(m["files"]);
    if (m["kind"] === "control_status" && m["granted"] === false) {
      const d = this.drop;
      if (d?.phase === "begin") this.push(d, { state: "refused", reason: "another_viewer", target: "" });
      return;
    }
    switch (m["type"]) {
      case "file_drop_status":
        return this.dropStatus(m);
      case "remote_file_drag":
        return this.remoteDrag(m);
      case "remote_file_fetch_status":
        return this.fetchStatus(m);
    }
  }

  private status(files: unknown): void {
    this.capability.value = readCapability(files);
    const line = capabilityLine(files);
    if (line !== this.lastCapability) this.log(line);
    this.lastCapability = line;
  }

  // A new publisher, a new connection or a disconnect: what was under way with the old one is
  // dropped.
  reset(): void {
    this.capability.value = null;
    this.lastCapability = "";
    this.hover.value = false;
    const drag = this.drag;
    this.drag = null;
    if (drag) this.fail(drag, "reset");
  }

  dispose(): void {
    this.disposed = true;
    this.reset();
    const d = this.drop;
    this.drop = null;
    if (d) this.push(d, { state: "failed", reason: "closed", target: "" });
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
  }

  // ---- notices and the log

  private say(tone: FileNotice["tone"], text: string, progress?: number): void {
    if (this.disposed) return;
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.notice.value = progress === undefined ? { tone, text } : { tone, text, progress };
    if (tone === "progress") return;
    this.log(`notice ${tone}: ${text}`);
    const shown = this.notice.value;
    this.noticeTimer = setTimeout(
      () => {
        this.noticeTimer = null;
        if (this.notice.value === shown) this.notice.value = null;
      },
      tone === "error" ? ERROR_MS : DONE_MS,
    );
  }

  private log(line: string): void {
    fireAndForget("desktop_files_log", { line });
  }

  private agent(): string {
    return this.opts.agentName() || t(VIEWER.theAgent);
  }

  // ---- dropping files on the picture

  // A drop over the stage at a point of the picture (null: outside it).
  async dropAt(point: { nx: number; ny: number } | null): Promise<void> {
    if (!this.canDrop) return;
    this.log(
      point ? `drop at nx=${point.nx.toFixed(4)} ny=${point.ny.toFixed(4)}` : "drop outside the picture",
    );
    if (!point) return this.say("error", t(FILES.outside));
    const gate = this.opts.gate();
    if (gate.filesPlanBlocked) return this.say("error", t(FILES.plan));
    if (!gate.inputEnabled) return this.say("error", t(FILES.viewOnly));
    if (!gate.controlling) return this.say("error", t(FILES.notControlling));
    if (!this.opts.link.publisherId) return this.say("error", t(FILES.noPublisher));
    if (this.dropping) return this.say("error", reasonText("busy"));
    this.dropping = true;
    try {
      await this.runDrop(point);
    } finally {
      this.dropping = false;
    }
  }

  private async runDrop(point: { nx: number; ny: number }): Promise<void> {
    let manifest;
    try {
      manifest = readManifest(await invoke("file_drop_manifest"));
    } catch (error) {
      this.log(`dropLocal: manifest failed: ${errorText(error)}`);
      return this.say("error", reasonText(errorText(error)));
    }
    if (this.disposed) return;
    const files = manifest.items.filter((i) => !i.dir);
    this.log(
      `dropLocal: manifest items=${manifest.items.length} files=${files.length} bytes=${manifest.totalBytes} skipped=${manifest.skipped}`,
    );
    if (manifest.items.length === 0) return this.say("error", t(FILES.noItems));
    const d: LocalDrop = {
      id: dropId(this.random),
      items: manifest.items,
      totalBytes: manifest.totalBytes,
      sent: 0,
      phase: "begin",
      statuses: [],
      wake: null,
    };
    this.drop = d;
    try {
      await this.carry(d, point, files);
    } finally {
      if (this.drop === d) this.drop = null;
    }
  }

  private async carry(d: LocalDrop, point: { nx: number; ny: number }, files: ManifestItem[]) {
    const agent = this.agent();
    const single = d.items.length === 1 && !d.items[0]!.dir ? d.items[0]!.path : null;
    const count = topLevelNames(d.items).length;
    const sending = single
      ? t(FILES.sendingFile, { file: single, agent })
      : t(FILES.sendingItems, { count, agent });
    const progress = () => this.say("progress", sending, d.totalBytes > 0 ? d.sent / d.totalBytes : 1);
    progress();
    this.send({
      kind: "file_drop_begin",
      id: d.id,
      nx: point.nx,
      ny: point.ny,
      total_bytes: d.totalBytes,
      items: d.items.map(({ path, size, dir }) => ({ path, size, dir })),
    });
    this.log(`dropLocal: begin id=${d.id} items=${d.items.length}`);
    const begun = await this.await_(d, ["accepted", "refused", "failed"], BEGIN_WAIT_MS);
    if (this.disposed) return;
    this.log(`dropLocal: ${begun.state}${begun.reason ? ` reason=${begun.reason}` : ""}`);
    if (begun.state !== "accepted") {
      return this.say("error", begun.reason === "no_answer" ? t(FILES.noAnswer) : reasonText(begun.reason));
    }
    d.phase = "stream";
    for (const [n, item] of files.entries()) {
      try {
        if (!(await this.sendFile(d, item, progress))) break;
      } catch (error) {
        this.log(`dropLocal: file ${n + 1} of ${files.length} failed: ${errorText(error)}`);
        this.send({ kind: "file_drop_cancel", id: d.id });
        return this.say("error", t(FILES.readFailed));
      }
    }
    d.phase = "deliver";
    this.log(`dropLocal: sent bytes=${d.sent}`);
    const end = await this.await_(d, ["delivered", "failed"], DELIVER_WAIT_MS);
    if (this.disposed) return;
    this.log(`dropLocal: ${end.state}${end.reason ? ` reason=${end.reason}` : ""}`);
    if (end.state !== "delivered") {
      return this.say("error", end.reason === "no_answer" ? t(FILES.noAnswer) : reasonText(end.reason));
    }
    const target = end.target;
    this.say(
      "done",
      single
        ? t(target ? FILES.droppedFileIn : FILES.droppedFile, { file: single, target, agent })
        : t(target ? FILES.droppedItemsIn : FILES.droppedItems, { count, target, agent }),
    );
  }

  // One file in its own stream; false when the publisher failed the drop meanwhile.
  private async sendFile(d: LocalDrop, item: ManifestItem, progress: () => void): Promise<boolean> {
    const link = this.opts.link;
    const publisher = link.publisherId;
    if (!publisher) throw new Error("no publisher");
    const crypto = link.fileCrypto;
    let sealer: SealedFileWriter | null = null;
    if (crypto && (crypto.encrypts(publisher) || crypto.state.state === "on")) {
      const made = await crypto.fileStream(publisher, { id: d.id, path: item.path }, item.size);
      if (!made.ok) throw new Error(made.error);
      sealer = made.value;
    } else if (crypto && !crypto.maySend(publisher)) throw new Error("screen encryption refused");
    const stream = await link.streamBytes(
      sealer
        ? {
            topic: FILES_TOPIC,
            name: "file",
            size: sealer.size,
            attributes: sealer.attributes,
            to: [publisher],
          }
        : {
            topic: FILES_TOPIC,
            name: lastSegment(item.path),
            size: item.size,
            attributes: { id: d.id, path: item.path },
            to: [publisher],
          },
    );
    const put = async (bytes: Uint8Array) => {
      if (!sealer) return stream.write(bytes);
      const sealed = await sealer.write(bytes);
      if (!sealed.ok) throw new Error(sealed.error);
      if (sealed.value.length) await stream.write(sealed.value);
    };
    let offset = 0;
    while (offset < item.size) {
      if (d.statuses.some((s) => s.state === "failed") || this.disposed) return false;
      const len = Math.min(READ_CHUNK, item.size - offset);
      const bytes = asBytes(await invoke("file_drop_read", { source: item.source, offset, len }));
      if (bytes.length === 0 || bytes.length > len) throw new Error("file changed while sending");
      await put(bytes);
      offset += bytes.length;
      d.sent += bytes.length;
      progress();
    }
    if (sealer) {
      const rest = await sealer.end();
      if (!rest.ok) throw new Error(rest.error);
      if (rest.value.length) await stream.write(rest.value);
    }
    await stream.close();
    return true;
  }

  private dropStatus(m: Record<string, unknown>): void {
    const d = this.drop;
    if (!d || m["id"] !== d.id || typeof m["state"] !== "string") return;
    this.push(d, {
      state: m["state"],
      reason: typeof m["reason"] === "string" ? m["reason"] : "",
      target: typeof m["target"] === "string" ? m["target"] : "",
    });
  }

  private push(d: LocalDrop, status: DropStatus): void {
    d.statuses.push(status);
    d.wake?.();
  }

  // The first status in one of `states`; failed "no_answer" when none comes in time.
  private await_(d: LocalDrop, states: string[], ms: number): Promise<DropStatus> {
    return new Promise((resolve) => {
      const done = (s: DropStatus) => {
        clearTimeout(timer);
        d.wake = null;
        resolve(s);
      };
      const timer = setTimeout(() => done({ state: "failed", reason: "no_answer", target: "" }), ms);
      d.wake = () => {
        const at = d.statuses.findIndex((s) => states.includes(s.state));
        if (at >= 0) done(d.statuses.splice(at, 1)[0]!);
      };
      d.wake();
    });
  }

  private send(message: Record<string, unknown>): void {
    this.opts.link.send(message, true, FILES_TOPIC);
  }

  // ---- dragging files out of the picture

  // The primary button went down on the stage, or up anywhere.
  pressed(on: boolean): void {
    this.held = on;
  }

  private remoteDrag(m: Record<string, unknown>): void {
    if (this.capability.value?.dragOut !== true) return;
    const id = m["id"];
    if (!this.held || typeof id !== "string" || id === "")
      return this.log("remote_file_drag ignored: no held button");
    const refused = m["refused"];
    if (typeof refused === "string" && refused !== "") {
      const before = this.drag;
      this.drag = null;
      if (before) this.fail(before, "replaced");
      this.log(`remote_file_drag refused: ${refused}`);
      return this.say("error", reasonText(refused));
    }
    const read = readDragItems(m["items"]);
    if (!read) return this.log(`remote_file_drag ignored: id=${id} items not taken`);
    const before = this.drag;
    if (before) this.fail(before, "replaced");
    const files = new Map(read.items.filter((i) => !i.dir).map((i) => [i.path, i.size]));
    const drag: RemoteDrag = {
      id,
      items: read.items,
      files,
      total: read.total,
      received: 0,
      perFile: new Map(),
      taken: new Set(),
      finished: 0,
      expected: files.size,
      fetchRequested: false,
      fetchDone: false,
      failed: null,
      left: false,
      wake: null,
    };
    this.drag = drag;
    this.log(`remote_file_drag id=${id} items=${read.items.length} bytes=${read.total}`);
    if (read.total <= FETCH_AT_ONCE) this.fetch(drag);
  }

  private fetch(drag: RemoteDrag): void {
    drag.fetchRequested = true;
    this.send({ kind: "remote_file_fetch", id: drag.id });
  }

  private fetchStatus(m: Record<string, unknown>): void {
    const drag = this.drag;
    if (!drag || m["id"] !== drag.id) return;
    if (m["state"] === "done") {
      const files = m["files"];
      drag.fetchDone = true;
      if (typeof files === "number" && Number.isInteger(files) && files >= 0) drag.expected = files;
      drag.wake?.();
      return;
    }
    this.fail(drag, typeof m["reason"] === "string" && m["reason"] ? m["reason"] : "fetch_failed");
  }

  private fail(drag: RemoteDrag, reason: string): void {
    if (drag.failed) return;
    drag.failed = reason;
    this.log(`remote drag failed: id=${drag.id} reason=${reason}`);
    drag.wake?.();
  }

  // A byte stream on the files topic.
  async incoming(stream: IncomingByteStream, sender: string): Promise<void> {
    const link = this.opts.link;
    const publisher = link.publisherId;
    if (!publisher || sender !== publisher || this.capability.value?.dragOut !== true) {
      return drain(stream.chunks);
    }
    const crypto = link.fileCrypto;
    const attributes = stream.info.attributes;
    let reader: SealedFileReader | null = null;
    let id: unknown = attributes["id"];
    let path: unknown = attributes["path"];
    if (attributes["sealed"] !== undefined) {
      const opened = crypto ? await crypto.openFileStream(publisher, attributes) : null;
      if (!opened?.ok) {
        if (this.drag) this.fail(this.drag, "unreadable");
        return drain(stream.chunks);
      }
      reader = opened.value;
      id = reader.id;
      path = reader.path;
    } else if (crypto?.encrypts(publisher)) {
      // An encrypting publisher sends its files sealed: a plain one is nobody's.
      return drain(stream.chunks);
    }
    const drag = this.drag;
    const listed = normalisePath(path);
    if (
      !drag ||
      drag.failed ||
      id !== drag.id ||
      listed === null ||
      !drag.files.has(listed) ||
      drag.taken.has(listed)
    ) {
      return drain(stream.chunks);
    }
    drag.taken.add(listed);
    await this.receive(drag, listed, stream.chunks, reader);
  }

  private async receive(
    drag: RemoteDrag,
    path: string,
    chunks: AsyncIterable<Uint8Array>,
    reader: SealedFileReader | null,
  ): Promise<void> {
    const size = drag.files.get(path)!;
    const queue = new ByteQueue();
    let first = true;
    let got = 0;
    const write = async (body: Uint8Array, last: boolean) => {
      try {
        await invoke("remote_file_write", body, {
          headers: {
            "x-vantor-id": drag.id,
            "x-vantor-path": encodeURIComponent(path),
            "x-vantor-first": first ? "1" : "0",
            "x-vantor-last": last ? "1" : "0",
          },
        });
      } catch (error) {
        throw new WriteFailed(errorText(error));
      }
      first = false;
    };
    const alive = () => this.drag === drag && !drag.failed;
    try {
      for await (const raw of chunks) {
        if (!alive()) continue;
        let bytes = raw;
        if (reader) {
          const opened = await reader.write(raw);
          if (!opened.ok) {
            this.fail(drag, "unreadable");
            continue;
          }
          bytes = opened.value;
        }
        got += bytes.length;
        if (got > size) {
          this.fail(drag, "write_failed");
          continue;
        }
        drag.received += bytes.length;
        drag.perFile.set(path, got);
        queue.push(bytes);
        while (queue.length >= WRITE_CHUNK) await write(queue.take(WRITE_CHUNK), false);
        this.bringing(drag);
      }
      if (!alive()) return;
      if (reader && !(await reader.end()).ok) return this.fail(drag, "unreadable");
      if (got !== size) return this.fail(drag, "truncated");
      await write(queue.take(queue.length), true);
      drag.finished++;
      drag.wake?.();
    } catch (error) {
      this.fail(drag, error instanceof WriteFailed ? "write_failed" : "truncated");
      if (!(error instanceof WriteFailed)) return;
      await drain(chunks);
    }
  }

  private bringing(drag: RemoteDrag): void {
    if (!drag.left || drag.total <= FETCH_AT_ONCE || this.drag !== drag) return;
    this.say("progress", t(FILES.bringing), drag.total > 0 ? drag.received / drag.total : 1);
  }

  // The pointer left the window; the files come over while the button stays held.
  async leftWindow(at: { x: number; y: number } | null = null): Promise<void> {
    const drag = this.drag;
    if (!drag || drag.left || !this.held) return;
    drag.left = true;
    this.log(
      `remote drag left window id=${drag.id}${at ? ` x=${Math.round(at.x)} y=${Math.round(at.y)}` : ""}`,
    );
    this.send({ kind: "remote_file_drag_leave", id: drag.id });
    if (!drag.fetchRequested) this.fetch(drag);
    for (const item of drag.items) {
      if (item.dir) invoke("remote_dir_create", { id: drag.id, path: item.path }).catch(() => {});
    }
    const large = drag.total > FETCH_AT_ONCE;
    if (large) this.bringing(drag);
    const complete = await this.waitFor(drag, large ? LARGE_DRAG_WAIT_MS : SMALL_DRAG_WAIT_MS);
    if (this.drag === drag) this.drag = null;
    if (this.disposed) return;
    if (!complete) {
      if (!drag.failed) this.log(`remote drag incomplete: id=${drag.id}`);
      return this.say("error", t(FILES.notBrought));
    }
    if (!this.held) return this.say("done", t(FILES.ready));
    try {
      await invoke("start_file_drag", { id: drag.id, names: topLevelNames(drag.items) });
    } catch (error) {
      this.log(`start_file_drag failed: ${errorText(error)}`);
      return this.say("error", t(FILES.dragFailed));
    }
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.notice.value = null;
    this.held = false;
    this.opts.onDragStarted?.();
  }

  private waitFor(drag: RemoteDrag, ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const done = (ok: boolean) => {
        clearTimeout(timer);
        drag.wake = null;
        resolve(ok);
      };
      const timer = setTimeout(() => done(false), ms);
      drag.wake = () => {
        if (drag.failed) done(false);
        else if (drag.fetchDone && drag.finished >= drag.expected) done(true);
      };
      drag.wake();
    });
  }
}
