// The remote desktop viewer and its input over a whole direct session against the werift
// publisher: the UI's own LiveViewer, mounted as a view would mount it, with the session's
// token, signalling and clipboard answered by the page's scripted bridge.
import { h, render } from "../../../../ui/node_modules/preact";
import type { MockBridge } from "../../../../ui/src/core/mockBridge";
import { readLiveCaps } from "../../../../ui/src/live/caps";
import { createDirectPath } from "../../../../ui/src/live/direct/path";
import type { DirectPath } from "../../../../ui/src/live/session/directHooks";
import { DESKTOP_TOPIC } from "../../../../ui/src/live/session/room";
import { LiveViewer } from "../../../../ui/src/live/viewer/LiveViewer";

type Sealed = { label: string; message?: Record<string, unknown>; error?: string };
type Report = { direct: { sealed: Sealed[] } };

export const written: string[] = [];

type Item = { id?: string; text?: string; kind?: string; items?: Item[] };
const flat = (items: Item[]): Item[] => items.flatMap((i) => (i.items ? [i, ...flat(i.items)] : [i]));
// The source picker inside the client is the native menu: what it lists, and the window the
// person picks from it.
let menu: Item[] = [];
let wanted = "Mail";

export function answerSession(bridge: MockBridge): void {
  bridge.answer("livekit_token", async (args: unknown) => {
    const a = args as { e2eeEpk?: string; directRenew?: string };
    if (a.directRenew !== undefined) {
      const renewed = (await (await fetch("/renew", { method: "POST" })).json()) as { grant: string };
      return { direct: { grant: renewed.grant, ttl_s: 30 } };
    }
    return (await fetch("/grant", { method: "POST", body: JSON.stringify({ epk: a.e2eeEpk }) })).json();
  });
  bridge.answer("plugin:menu|new", (args: unknown) => {
    menu = flat((args as { items: Item[] }).items);
    return 1;
  });
  bridge.answer("plugin:menu|popup", () => menu.find((i) => i.id && i.text?.includes(wanted))?.id ?? null);
  bridge.answer("plugin:resources|close", null);
  bridge.answer("plugin:clipboard-manager|write_text", (args: unknown) => {
    written.push((args as { text: string }).text);
    return null;
  });
}

export async function until<T>(
  ms: number,
  what: string,
  probe: () => T | null | Promise<T | null>,
): Promise<T> {
  const end = performance.now() + ms;
  for (;;) {
    const got = await probe();
    if (got !== null && got !== undefined && got !== false) return got;
    if (performance.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const sealedMessages = async (): Promise<Sealed[]> =>
  ((await (await fetch("/report")).json()) as Report).direct.sealed;

// A third participant in the room, without a screen, that sends a bogus handshake and a status
// before the publisher is known and again once it is; neither may end or change the session.
const INTRUDER = { identity: "intruder", videoTracks: () => [] };
const BOGUS = new TextEncoder().encode(
  JSON.stringify({ type: "e2ee_accept", ik: "AAAA", att: "AAAA", epk: "AAAA", sig: "AAAA", group: "AAAA" }),
);
const FORGED_STATUS = new TextEncoder().encode(
  JSON.stringify({ kind: "publisher_status", clipboard: { read: true, write: true, watch: true } }),
);

function intruded(path: DirectPath): DirectPath {
  return {
    prepare: () => path.prepare(),
    attempt: async (context, events) => {
      events.data(BOGUS, INTRUDER, DESKTOP_TOPIC);
      events.data(FORGED_STATUS, INTRUDER, DESKTOP_TOPIC);
      const room = await path.attempt(context, events);
      if (room) {
        const connect = room.connect.bind(room);
        room.connect = async (url, token) => {
          await connect(url, token);
          events.data(BOGUS, INTRUDER, DESKTOP_TOPIC);
          events.data(FORGED_STATUS, INTRUDER, DESKTOP_TOPIC);
        };
      }
      return room;
    },
  };
}

let mounted: HTMLElement | null = null;
const sessionLog: string[] = [];
// eslint-disable-next-line @typescript-eslint/no-explicit-any
let remote: any = null;
function state() {
  const s = remote?.session;
  return JSON.stringify({
    live: s?.live?.value,
    stalled: s?.stalled?.value,
    status: s?.status?.value,
    encryption: s?.encryption?.value,
    publisher: s?.publisher?.identity,
    shown: s?.shownSid?.value,
    windows: remote?.windows?.value,
    access: s?.access?.value,
  });
}

// Mounted once: the session runs until the page ends.
export async function mountViewer(): Promise<HTMLElement> {
  if (mounted) return mounted;
  const root = document.createElement("div");
  root.style.cssText = "position:fixed;left:0;top:0;width:640px;height:480px";
  document.body.append(root);
  render(
    h(LiveViewer, {
      target: { kind: "agent", id: "agent-1" },
      name: "Ada",
      interacting: true,
      onViewer: (v: unknown) => void (v && (remote = v as typeof remote)),
      tools: [{ key: "files", label: "Files" }],
      options: {
        caps: readLiveCaps,
        rooms: () => Promise.reject(new Error("no media server here")),
        directPath: async () => intruded(createDirectPath()),
        direct: "on",
        requireEncryption: true,
        log: (line: string) => void sessionLog.push(line),
      },
    }),
    root,
  );
  mounted = root;
  return root;
}

// The publisher's window list in the dropdown, and one pick of it.
export async function viewer() {
  const root = await mountViewer();
  try {
    return await pick(root);
  } catch (error) {
    // What the view showed and what the publisher opened, for the failure's message.
    throw new Error(
      `${String(error)}; the view: ${root.textContent}; opened: ${JSON.stringify(await sealedMessages())}; log: ${JSON.stringify(sessionLog)}; state: ${state()}`,
    );
  }
}

async function pick(root: HTMLElement) {
  const button = await until(30_000, "the source picker", () =>
    root.querySelector<HTMLButtonElement>('[data-vantor-view="source-picker"]'),
  );
  // Opened until it lists the publisher's windows; dismissed (nothing picked) until then.
  wanted = "\u0000";
  await until(30_000, "the publisher's windows in the source menu", async () => {
    button.click();
    await new Promise((r) => setTimeout(r, 100));
    return menu.some((i) => i.text?.includes("Mail")) ? true : null;
  });
  const listed = menu.filter((i) => i.text).map((i) => i.text!);
  wanted = "Mail";
  button.click();
  const selects = async () =>
    (await sealedMessages()).filter((s) => s.message?.["kind"] === "select" || s.error);
  await until(30_000, "the select at the publisher", async () => ((await selects()).length ? true : null));
  await settled();
  // The picture of the picked window in the viewer's own element, the one on screen.
  const video = root.querySelector("video")!;
  await until(
    30_000,
    "the picture in the viewer",
    () => (remote?.session.live.value && video.videoWidth > 0) || null,
  );
  return {
    listed,
    selects: await selects(),
    picture: [video.videoWidth, video.videoHeight],
    state: state(),
    ignored: sessionLog.filter((line) => line.includes("handshake")),
  };
}

// Input after the pick: WebDriver's click on the picture gives the hidden keyboard field focus,
// and its key presses type into it. `paste` hands a pasted text to it as the webview would.
// Focus moves and key events, for a failure's message.
const seen: string[] = [];
for (const type of ["focusin", "keydown", "input"])
  document.addEventListener(
    type,
    (e) => {
      const what =
        e instanceof KeyboardEvent ? e.key : e instanceof InputEvent ? `${e.inputType} ${e.data}` : "";
      seen.push(`${type} ${(e.target as Element | null)?.className ?? ""} ${what}`.trim());
    },
    true,
  );

function readiness() {
  const v = remote;
  return (
    `focused ${document.activeElement?.className}; fine pointer ${matchMedia("(pointer: fine)").matches}; ` +
    `connected ${v?.screenConnected()} ready ${v?.controlReady.value} interacting ${v?.interacting.value} ` +
    `input ${v?.inputEnabled.value} a11y ${v?.accessibility.value}; events ${JSON.stringify(seen)}; ${state()}`
  );
}

export async function focusField() {
  const root = await mountViewer();
  const field = root.querySelector<HTMLTextAreaElement>(".vantor-live-keys")!;
  try {
    await until(30_000, "the keyboard field focused", () => document.activeElement === field || null);
  } catch (error) {
    throw new Error(`${String(error)}; ${readiness()}`);
  }
  return true;
}

export function paste(text: string) {
  const data = new DataTransfer();
  data.setData("text/plain", text);
  document.activeElement!.dispatchEvent(
    new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
  );
  return true;
}

// What reached the publisher once the last of `count` has: key, paste and clipboard_read messages
// in order, and the texts written to the local clipboard.
export async function input(count: { keys: number; pastes: number; written: number }) {
  const inputs = async () =>
    (await sealedMessages()).filter((s) =>
      ["key", "paste", "clipboard_read"].includes(String(s.message?.["kind"])),
    );
  const have = async () => {
    const got = await inputs();
    const n = (kind: string) => got.filter((s) => s.message?.["kind"] === kind).length;
    return n("key") >= count.keys && n("paste") >= count.pastes && written.length >= count.written;
  };
  try {
    await until(30_000, "the input at the publisher", async () => ((await have()) ? true : null));
  } catch (error) {
    throw new Error(
      `${String(error)}; got ${JSON.stringify(await inputs())}; written ${JSON.stringify(written)}; ${readiness()}`,
    );
  }
  await settled();
  return { inputs: await inputs(), written: [...written] };
}

// Everything the viewer sent before has reached the publisher once this marker has: the
// reliable channel and the encryption queue keep the order.
let marks = 0;
export async function settled(): Promise<void> {
  const mark = `settled-${++marks}`;
  remote.session.send({ kind: "keyframe", mark }, true);
  await until(30_000, "the marker at the publisher", async () =>
    (await sealedMessages()).some((s) => s.message?.["mark"] === mark) ? true : null,
  );
}
