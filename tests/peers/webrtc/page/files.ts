// File transfer over the whole direct session: a file dropped on the picture read through the
// scripted bridge's "file_drop_read" and taken by the publisher, and a publisher's file dragged
// out arriving as "remote_file_write" calls, both sealed on the way.
import { FILE_DRAG_EVENT } from "../../../../ui/src/core/bridge";
import type { MockBridge, MockCall } from "../../../../ui/src/core/mockBridge";
import { mountViewer, settled, until } from "./viewer";

type Files = {
  begins: Array<Record<string, unknown>>;
  dropped: Array<Record<string, unknown>>;
  cancels: unknown[];
  leaves: unknown[];
  fetches: unknown[];
  sent: { id: string; path: string; size: number; sha256: string } | null;
};
const filesAt = async (): Promise<Files> =>
  ((await (await fetch("/report")).json()) as { files: Files }).files;

const DROPPED = { path: "three.bin", source: "drop-source-1" };
let dropped: Uint8Array = new Uint8Array(0);
const reads: Array<{ source: string; offset: number; len: number }> = [];
const writes: Array<{ size: number; headers: Record<string, string> }> = [];
const bodies: Uint8Array[] = [];
const calls: Array<[string, unknown]> = [];
// Every call of the drag out in order, for the replay through the core's dispatcher.
const recorded: Array<{ cmd: string; args?: unknown; size?: number; headers?: Array<[string, string]> }> = [];
const log: string[] = [];
let bridge: MockBridge | null = null;

function randomBytes(size: number): Uint8Array {
  const out = new Uint8Array(size);
  // getRandomValues fills at most 65,536 bytes at a time.
  for (let at = 0; at < size; at += 65_536) crypto.getRandomValues(out.subarray(at, at + 65_536));
  return out;
}

async function sha256(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The core's side of both directions, as the scripted bridge answers it.
export function answerFiles(b: MockBridge): void {
  bridge = b;
  b.answer("file_drop_manifest", () => ({
    items: [{ path: DROPPED.path, size: dropped.length, dir: false, source: DROPPED.source }],
    totalBytes: dropped.length,
    skipped: 0,
  }));
  b.answer("file_drop_read", (args: unknown) => {
    const a = args as { source: string; offset: number; len: number };
    reads.push(a);
    if (a.source !== DROPPED.source) throw new Error("unknown source");
    return dropped.slice(a.offset, a.offset + a.len).buffer;
  });
  b.answer("remote_file_write", (_args: unknown, call: MockCall) => {
    bodies.push(call.bytes ?? new Uint8Array(0));
    recorded.push({ cmd: "remote_file_write", size: call.bytes?.length ?? 0, headers: call.headers });
    writes.push({ size: call.bytes?.length ?? -1, headers: Object.fromEntries(call.headers) });
    return null;
  });
  for (const cmd of ["remote_dir_create", "start_file_drag"])
    b.answer(cmd, (args: unknown) => {
      calls.push([cmd, args]);
      recorded.push({ cmd, args });
      return null;
    });
  b.answer("desktop_files_log", (args: unknown) => {
    log.push((args as { line: string }).line);
    return null;
  });
}

const notice = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-vantor-view="files-notice"]');

function centre(el: Element) {
  const box = el.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
}

// Files dragged over the window and dropped in the middle of the picture, as the shell reports it.
export async function drop(size: number) {
  const root = await mountViewer();
  dropped = randomBytes(size);
  const stage = await until(30_000, "the stage taking drops", () =>
    root.querySelector('[data-desktop-drop-zone="active"]'),
  );
  const position = centre(root.querySelector("video")!);
  const paths = [`/home/user/${DROPPED.path}`];
  bridge!.inject(FILE_DRAG_EVENT, { type: "enter", paths, position });
  const hover = await until(
    10_000,
    "the hover overlay",
    () => root.querySelector('[data-vantor-view="files-hover"]')?.textContent ?? null,
  );
  bridge!.inject(FILE_DRAG_EVENT, { type: "drop", paths, position });
  try {
    await until(60_000, "the drop delivered", async () => {
      const tone = notice(root)?.dataset["tone"];
      return tone === "done" || tone === "error" ? true : null;
    });
  } catch (error) {
    throw new Error(`${String(error)}; log ${JSON.stringify(log)}; files ${JSON.stringify(await filesAt())}`);
  }
  return {
    zone: stage === root.querySelector(".vantor-live-stage"),
    hover,
    notice: notice(root)!.textContent,
    size,
    sha256: await sha256(dropped),
    reads,
    files: await filesAt(),
  };
}

// Where WebDriver presses the button: the middle of the picture, in the viewport.
export async function pressPoint() {
  const root = await mountViewer();
  return centre(root.querySelector("video")!);
}

// With the button held on the picture, the publisher offers a file to drag out; it is fetched at
// once (it is small enough), and the pointer leaving the window starts the native drag.
export async function dragOut(size: number) {
  const root = await mountViewer();
  const sent = (await (await fetch("/drag", { method: "POST", body: JSON.stringify({ size }) })).json()) as {
    id: string;
  };
  const last = () => writes.some((w) => w.headers["x-vantor-last"] === "1");
  try {
    await until(60_000, "the last remote_file_write", () => last() || null);
    // As the webview reports the pointer leaving the window with the button still held.
    document.documentElement.dispatchEvent(new MouseEvent("mouseleave", { clientX: -1, clientY: 100 }));
    await until(30_000, "start_file_drag", () => calls.some(([c]) => c === "start_file_drag") || null);
    await settled();
  } catch (error) {
    throw new Error(
      `${String(error)}; writes ${writes.length}; calls ${JSON.stringify(calls)}; log ${JSON.stringify(log)}; ` +
        `notice ${notice(root)?.textContent}; files ${JSON.stringify(await filesAt())}`,
    );
  }
  const joined = new Uint8Array(bodies.reduce((n, b) => n + b.length, 0));
  bodies.reduce((at, b) => (joined.set(b, at), at + b.length), 0);
  return {
    id: sent.id,
    writes: writes.map((w) => ({ size: w.size, headers: w.headers })),
    size: joined.length,
    sha256: await sha256(joined),
    calls,
    notice: notice(root)?.textContent ?? null,
    files: await filesAt(),
  };
}

// The drag out's calls and their bodies (base64, one after another), as the replay reads them.
export function recording() {
  let binary = "";
  for (const body of bodies)
    for (let at = 0; at < body.length; at += 32_768)
      binary += String.fromCharCode(...body.subarray(at, at + 32_768));
  return { calls: recorded, bodies: btoa(binary) };
}
