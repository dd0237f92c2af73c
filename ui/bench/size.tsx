// The size benchmarks, run in the real webview: the main frame with its real screens and a
// scripted bridge, at the sizes real accounts reach, and beside each the same work done by a
// bare page as the floor. Figures go to the host window's "ctl" handler as JSON lines (or to the
// console in a browser); nothing here asserts about time.
import { render, type ComponentChildren } from "preact";
import "../src/styles.css";
import { setTransport } from "../src/core/bridge";
import { installMockBridge } from "../src/core/testing";
import type { MockBridge } from "../src/core/mockBridge";
import { createStreamTrust } from "../src/core/streamTrust";
import { MainFrame } from "../src/frame/MainFrame";
import { createFrameStore, type FrameStore } from "../src/frame/store";
import { createToasts } from "../src/frame/toasts";
import type { MyAgent } from "../src/frame/records";
import { CatalogueProvider } from "../src/i18n";
import { STREAM_EVENT } from "../src/chat/controller";
import type { ChatEntry } from "../src/chat/records";

const MESSAGES = 10_000;
const DELTAS = 2_000;
// Deltas arrive in twos every 4 ms: about 500 a second, faster than any model writes.
const DELTA_TICK_MS = 4;
const DELTAS_PER_TICK = 2;
const SCROLL_STEPS = 100;
const AGENTS = 500;
const STATUS_CHANGES = 100;
const NEEDS = 200;
const NEEDS_REREADS = 20;

type Line = Record<string, unknown>;

function post(message: Line): void {
  const ctl = (window as { webkit?: { messageHandlers?: { ctl?: { postMessage(text: string): void } } } })
    .webkit?.messageHandlers?.ctl;
  if (ctl) ctl.postMessage(JSON.stringify(message));
  else console.log(JSON.stringify(message));
}

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const twoFrames = async () => {
  await frame();
  return frame();
};
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Frames from start to stop: how many, the longest gap between two, and how long it ran.
function frameMeter() {
  let frames = 0;
  let longest = 0;
  let running = true;
  const started = performance.now();
  let last = started;
  const tick = (t: number) => {
    if (!running) return;
    frames++;
    longest = Math.max(longest, t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return {
    stop() {
      running = false;
      const ms = performance.now() - started;
      return { frames, fps: (frames * 1000) / ms, longestFrameMs: longest, ms };
    },
  };
}

async function until(test: () => boolean, what: string, ms = 20_000): Promise<void> {
  post({ progress: `waiting for ${what}` });
  const deadline = performance.now() + ms;
  while (!test()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// Calls at most every `tick` ms, `per` items each, until `count` are done.
function pump(count: number, per: number, tick: number, each: (i: number) => void): Promise<void> {
  return new Promise((resolve) => {
    let i = 0;
    const timer = setInterval(() => {
      for (let k = 0; k < per && i < count; k++) each(i++);
      if (i >= count) {
        clearInterval(timer);
        resolve();
      }
    }, tick);
  });
}

const SIGNED_IN = { signedIn: true, baseUrl: "https://coord.test", email: "pat@example.com", name: "Pat" };
const ready = { online: true, authReady: true, transportReady: true, turnAdmitted: true };

function agent(i: number, online = true): MyAgent {
  const name = `agent-${String(i).padStart(4, "0")}`;
  return {
    name,
    displayName: `${["Ada", "Bo", "Cy", "Di", "Ed", "Flo", "Gus", "Hal"][i % 8]} ${(i * 7919) % 10_007}`,
    url: `https://cell.test/a/${name}/`,
    online,
    lifecycle: {
      phase: "running",
      readiness: { ...ready, online },
      evidence: {},
      placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
    },
    glance: { home: "own", owner: "you", os: "mac", model: "Model X", computer: "Pat’s Mac" },
  } as MyAgent;
}

function scriptedBridge(agents: MyAgent[]): MockBridge {
  const bridge = installMockBridge();
  for (const [cmd, value] of [
    ["cached_my_agents", null],
    ["coordinator_status", SIGNED_IN],
    ["list_my_agents", agents],
    ["platform_capabilities", {}],
    ["list_rooms", []],
    ["list_jobs", { jobs: [] }],
    ["start_coord_stream", null],
    ["coordinator_ui_language", null],
    ["workspace_role", "member"],
    [
      "connect_my_agent",
      { card: { name: "card", capabilities: { streaming: true, extensions: [] } }, auth: {} },
    ],
    ["mark_inbox_read", null],
    ["set_context", null],
    ["warm_agents", null],
    ["set_native_copy", null],
    ["set_ui_locale", null],
    ["me_typing", null],
    ["chat_resumable", { turns: [], stopped: [] }],
    ["plugin:notification|is_permission_granted", true],
    ["plugin:notification|notify", null],
  ] as const) {
    bridge.answer(cmd, value);
  }
  return bridge;
}

function mount(view: ComponentChildren): { root: HTMLElement; unmount(): void } {
  const root = document.createElement("div");
  root.style.cssText = "position:fixed;inset:0;display:flex";
  document.body.appendChild(root);
  render(<CatalogueProvider>{view}</CatalogueProvider>, root);
  return {
    root,
    unmount() {
      render(null, root);
      root.remove();
      setTransport(null);
    },
  };
}

function history(count: number): ChatEntry[] {
  const start = Date.now() / 1000 - count * 60;
  const rows: ChatEntry[] = [];
  for (let i = 0; i < count; i++) {
    const user = i % 2 === 0;
    rows.push({
      role: user ? "user" : "agent",
      id: `m-${i}`,
      ts: start + i * 60,
      text: user
        ? `Question ${i}: could you look at the report and tell me what changed?`
        : `Here is what changed in **part ${i}**:\n\n- the totals moved by ${i % 97} units\n- two rows were added\n\nAnything else?`,
      state: user ? undefined : "completed",
    });
  }
  return rows;
}

// ---- the transcript

async function transcript(): Promise<Line> {
  const ada = agent(1);
  const bridge = scriptedBridge([ada]);
  let settle: (value: unknown) => void = () => {};
  bridge.answer("send_message_stream", () => new Promise((resolve) => (settle = resolve)));
  const toasts = createToasts();
  const store: FrameStore = createFrameStore({ trust: createStreamTrust(), toasts });
  const view = mount(<MainFrame store={store} toasts={toasts} />);
  await until(() => store.agentsLoaded.value, "the agent list");
  await store.open(ada.url);
  await until(() => store.chat.thread(ada.url) !== null, "the thread");

  const rows = history(MESSAGES);
  let t0 = performance.now();
  store.chat.patch(ada.url, () => ({ messages: rows }));
  await twoFrames();
  const openMs = performance.now() - t0;

  const scroller = document.querySelector<HTMLElement>(".vantor-chat-scroll");
  if (!scroller) throw new Error("no transcript");
  await sleep(200);
  let meter = frameMeter();
  for (let i = 1; i <= SCROLL_STEPS; i++) {
    const max = scroller.scrollHeight - scroller.clientHeight;
    scroller.scrollTop = Math.max(0, max - (i * max) / SCROLL_STEPS);
    scroller.dispatchEvent(new Event("scroll"));
    await frame();
  }
  const scroll = meter.stop();
  scroller.scrollTop = scroller.scrollHeight;
  scroller.dispatchEvent(new Event("scroll"));
  await sleep(300);
  // Posted now: a turn that never ends still leaves these figures.
  post({ scenario: "transcript-open", openMs, scroll });

  store.chat.setDraft(ada.url, "write me a long one");
  await store.chat.submit(ada.url);
  await until(() => bridge.callsOf("send_message_stream").length > 0, "the send");
  const origin = (bridge.callsOf("send_message_stream")[0] as Record<string, unknown>)["originMessageId"];
  await twoFrames();
  meter = frameMeter();
  t0 = performance.now();
  await pump(DELTAS, DELTAS_PER_TICK, DELTA_TICK_MS, (i) => {
    if (i % 200 === 0) post({ progress: `delta ${i}` });
    bridge.inject(STREAM_EVENT, {
      agentId: ada.url,
      originMessageId: origin,
      taskId: "task-1",
      msg: { type: "chunk", text: "word " },
    });
  });
  settle({
    task_id: "task-1",
    context_id: "ctx-1",
    recovery_context_id: null,
    state: "completed",
    text: "word ".repeat(DELTAS),
    files: [],
    error: null,
  });
  await until(() => !store.chat.thread(ada.url)?.streaming, "the end of the turn");
  await twoFrames();
  const stream = meter.stop();
  const streamMs = performance.now() - t0;
  view.unmount();
  return { stream, streamMs };
}

// The same on a bare page: a plain list of the rows, scrolled, and the deltas appended to one row.
async function transcriptFloor(): Promise<Line> {
  const rows = history(MESSAGES);
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;overflow:auto";
  document.body.appendChild(host);
  let t0 = performance.now();
  const list = document.createElement("ol");
  for (const row of rows) {
    const li = document.createElement("li");
    li.textContent = row.text;
    list.appendChild(li);
  }
  const live = document.createElement("li");
  const text = document.createTextNode("");
  live.appendChild(text);
  list.appendChild(live);
  host.appendChild(list);
  host.scrollTop = host.scrollHeight;
  await twoFrames();
  const openMs = performance.now() - t0;
  await sleep(200);
  let meter = frameMeter();
  for (let i = 1; i <= SCROLL_STEPS; i++) {
    const max = host.scrollHeight - host.clientHeight;
    host.scrollTop = Math.max(0, max - (i * max) / SCROLL_STEPS);
    await frame();
  }
  const scroll = meter.stop();
  host.scrollTop = host.scrollHeight;
  await sleep(300);
  meter = frameMeter();
  t0 = performance.now();
  await pump(DELTAS, DELTAS_PER_TICK, DELTA_TICK_MS, () => {
    text.appendData("word ");
    host.scrollTop = host.scrollHeight;
  });
  await twoFrames();
  const stream = meter.stop();
  const streamMs = performance.now() - t0;
  host.remove();
  return { openMs, scroll, stream, streamMs };
}

// ---- the roster

// From the top of `el` to its bottom in SCROLL_STEPS steps, one a frame.
async function scrollThrough(el: HTMLElement): Promise<Line> {
  el.scrollTop = 0;
  await twoFrames();
  const meter = frameMeter();
  const span = el.scrollHeight - el.clientHeight;
  for (let i = 1; i <= SCROLL_STEPS; i++) {
    el.scrollTop = (span * i) / SCROLL_STEPS;
    await frame();
  }
  await twoFrames();
  return meter.stop();
}

async function roster(): Promise<Line> {
  const agents = Array.from({ length: AGENTS }, (_, i) => agent(i, i % 3 !== 0));
  const bridge = scriptedBridge(agents);
  bridge.answer("connect_my_agent", () => new Promise(() => {}));
  const toasts = createToasts();
  const store: FrameStore = createFrameStore({ trust: createStreamTrust(), toasts });
  const t0 = performance.now();
  const view = mount(<MainFrame store={store} toasts={toasts} />);
  await until(() => store.agentsLoaded.value, "the agent list", 60_000);
  const listMs = performance.now() - t0;
  // The first screenful of rows painted, then all of them.
  await until(() => view.root.querySelectorAll(".vantor-team-row").length >= 30, "the first rows", 60_000);
  await twoFrames();
  const screenMs = performance.now() - t0;
  await until(
    () => view.root.querySelectorAll(".vantor-team-row").length >= AGENTS,
    "the roster rows",
    60_000,
  );
  const rowsMs = performance.now() - t0;
  await twoFrames();
  const firstMs = performance.now() - t0;
  await sleep(200);

  // Down the whole team, a step a frame.
  const body = view.root.querySelector<HTMLElement>("[data-agent-drag-scroll]");
  if (!body) throw new Error("no sidebar body");
  const scroll = await scrollThrough(body);
  body.scrollTop = 0;
  await twoFrames();

  // Status changes as the stream reports them, one a frame: the time from the change to the
  // frame that shows it.
  const presence: number[] = [];
  for (let i = 0; i < STATUS_CHANGES; i++) {
    const a = agents[(i * 37) % AGENTS] as MyAgent;
    const s = performance.now();
    store.agentRoster.setPresence(a.name, { online: i % 2 === 0, lastSeen: Date.now() });
    await frame();
    presence.push(performance.now() - s);
  }
  // A re-read of the list in which one agent changed.
  const reread: number[] = [];
  for (let i = 0; i < 20; i++) {
    const next = agents.slice();
    next[i] = { ...agent(i, i % 2 === 0) };
    const s = performance.now();
    store.agents.value = next;
    await frame();
    reread.push(performance.now() - s);
  }
  view.unmount();
  return {
    listMs,
    screenMs,
    firstMs,
    rowsMs,
    scroll,
    statusChange: summary(presence),
    listReread: summary(reread),
  };
}

async function rosterFloor(): Promise<Line> {
  const agents = Array.from({ length: AGENTS }, (_, i) => agent(i, i % 3 !== 0));
  const host = document.createElement("ul");
  host.style.cssText = "position:fixed;inset:0;overflow:auto";
  const t0 = performance.now();
  const lines: HTMLElement[] = [];
  for (const a of agents) {
    const li = document.createElement("li");
    const name = document.createElement("span");
    name.textContent = String(a.displayName);
    const status = document.createElement("span");
    status.textContent = a.online ? "Active now" : "Offline";
    li.append(name, " ", status);
    lines.push(status);
    host.appendChild(li);
  }
  document.body.appendChild(host);
  await twoFrames();
  const firstMs = performance.now() - t0;
  await sleep(200);
  const scroll = await scrollThrough(host);
  host.scrollTop = 0;
  await twoFrames();
  const presence: number[] = [];
  for (let i = 0; i < STATUS_CHANGES; i++) {
    const s = performance.now();
    (lines[(i * 37) % AGENTS] as HTMLElement).textContent = i % 2 === 0 ? "Active now" : "Offline";
    await frame();
    presence.push(performance.now() - s);
  }
  host.remove();
  return { firstMs, scroll, statusChange: summary(presence) };
}

// ---- the needs-you queue

function needsItems(count: number): Record<string, unknown>[] {
  const kinds = ["run_approval", "teamwork_decision", "run_approval"];
  const now = Date.now() / 1000;
  return Array.from({ length: count }, (_, i) => ({
    id: `need-${i}`,
    kind: kinds[i % kinds.length],
    title: `Send the weekly report to client ${i}`,
    summary: `Draft ${i} is ready: three sections, two attachments and a cover note.`,
    agent: `agent-${String(i % 20).padStart(4, "0")}`,
    can_decide: true,
    binding_digest: `d-${i}`,
    version: 1,
    created_at: now - i * 90,
    ...(i % 5 === 0 ? { risk_class: "external_write", content_verified: true } : {}),
    changes: [`Adds row ${i}`, "Updates the totals"],
  }));
}

async function needs(): Promise<Line> {
  const agents = Array.from({ length: 20 }, (_, i) => agent(i));
  const bridge = scriptedBridge(agents);
  let items = needsItems(NEEDS);
  bridge.answer("needs_you_list", () => ({ items }));
  const toasts = createToasts();
  const store: FrameStore = createFrameStore({ trust: createStreamTrust(), toasts });
  const view = mount(<MainFrame store={store} toasts={toasts} />);
  await until(() => store.agentsLoaded.value, "the agent list");
  await until(() => store.needsQueue.loaded.value, "the needs list");
  await sleep(200);

  // A read of the whole queue as the poller does it: from the answer to the frame that shows it.
  const reads: number[] = [];
  for (let i = 0; i < NEEDS_REREADS; i++) {
    items = needsItems(NEEDS);
    const s = performance.now();
    await store.needsQueue.refresh();
    await frame();
    reads.push(performance.now() - s);
  }
  let t0 = performance.now();
  store.openNeeds(null, "full");
  await until(() => view.root.querySelector(".vantor-deck-stack") !== null, "the deck");
  await twoFrames();
  const deckOpenMs = performance.now() - t0;
  await sleep(200);
  // With the deck open, a re-read in which one item was decided elsewhere.
  const decided: number[] = [];
  for (let i = 0; i < NEEDS_REREADS; i++) {
    items = items.slice(1);
    const s = performance.now();
    await store.needsQueue.refresh();
    await frame();
    decided.push(performance.now() - s);
  }
  t0 = performance.now();
  store.closeNeeds();
  await twoFrames();
  const deckCloseMs = performance.now() - t0;
  view.unmount();
  return { read: summary(reads), deckOpenMs, decidedElsewhere: summary(decided), deckCloseMs };
}

async function needsFloor(): Promise<Line> {
  const host = document.createElement("ul");
  host.style.cssText = "position:fixed;inset:0;overflow:auto";
  document.body.appendChild(host);
  const fill = (rows: Record<string, unknown>[]) => {
    host.replaceChildren(
      ...rows.map((r) => {
        const li = document.createElement("li");
        li.textContent = `${String(r["title"])}: ${String(r["summary"])}`;
        return li;
      }),
    );
  };
  const reads: number[] = [];
  for (let i = 0; i < NEEDS_REREADS; i++) {
    const s = performance.now();
    fill(needsItems(NEEDS));
    await frame();
    reads.push(performance.now() - s);
  }
  const decided: number[] = [];
  for (let i = 0; i < NEEDS_REREADS; i++) {
    const s = performance.now();
    host.firstElementChild?.remove();
    await frame();
    decided.push(performance.now() - s);
  }
  host.remove();
  return { read: summary(reads), decidedElsewhere: summary(decided) };
}

function summary(values: number[]): Line {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)] ?? 0, max: sorted[sorted.length - 1] ?? 0 };
}

// ---- running

// The transcript goes last: a page that stops answering there still reports the others.
const SCENARIOS: Array<[string, () => Promise<Line>]> = [
  ["roster", roster],
  ["roster-floor", rosterFloor],
  ["needs", needs],
  ["needs-floor", needsFloor],
  ["transcript-floor", transcriptFloor],
  ["transcript", transcript],
];

async function main(): Promise<void> {
  // One scenario (and its floor): "?only=roster", or VITE_BENCH_ONLY=roster when the page is built.
  const only =
    new URLSearchParams(location.search).get("only") ??
    ((import.meta.env["VITE_BENCH_ONLY"] as string | undefined) || null);
  for (const [name, run] of SCENARIOS) {
    if (only && !name.startsWith(only)) continue;
    post({ progress: name });
    try {
      post({ scenario: name, ...(await run()) });
    } catch (error) {
      post({
        scenario: name,
        error: String(error instanceof Error ? (error.stack ?? error.message) : error),
      });
    }
    await sleep(300);
  }
  post({ benchDone: true });
}

void main();
