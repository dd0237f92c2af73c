// The windows of this computer's panels: the this-computer panel beside the window in front,
// and an attached panel with its badge riding on a native window.
import {
  allWindowLabels,
  createWebviewWindow,
  emitTo,
  findWindow,
  invoke,
  shellWindow,
  type Position,
} from "../../core/bridge";
import { PANEL_OPEN } from "../events";
import { attachedPanelLabel, badgeLabel, localPanelLabel } from "../labels";
import { centreOf, placeFloatingPanel, scaled, screenFor, type Rect } from "./place";

export const BADGE_SIZE = 48;

const isRightToLeft = () => document.documentElement.dir === "rtl";
// Closing windows takes a few rounds of the shell's loop; the old follower's last round comes
// within this much after its windows are gone.
export const REATTACH_SETTLE_MS = 100;
const GONE_POLL_MS = 25;
const GONE_WAIT_MS = 3_000;

export interface PanelAgent {
  id: string;
  name: string;
  castId: string;
  mood?: string | null;
}

// A native window as the Host lists it; its rectangle is in physical pixels.
export interface HostWindow extends Rect {
  id: number;
  app: string;
  title: string;
  application_id: string;
  [key: string]: unknown;
}

export function readHostWindow(raw: unknown): HostWindow | null {
  if (typeof raw !== "object" || raw === null) return null;
  const w = raw as Record<string, unknown>;
  const id = w["id"];
  if (typeof id !== "number" || !Number.isSafeInteger(id) || id <= 0) return null;
  const num = (key: string) =>
    typeof w[key] === "number" && Number.isFinite(w[key]) ? (w[key] as number) : 0;
  const text = (key: string) => (typeof w[key] === "string" ? (w[key] as string) : "");
  return {
    ...w,
    id,
    app: text("app"),
    title: text("title"),
    application_id: text("application_id"),
    x: num("x"),
    y: num("y"),
    width: num("width"),
    height: num("height"),
  };
}

// The native window in front, as the Host sees it; none when it cannot say.
export async function frontWindow(): Promise<HostWindow | null> {
  return invoke("host_front_window").then(
    (answer) =>
      typeof answer === "object" && answer !== null
        ? readHostWindow((answer as Record<string, unknown>)["window"])
        : null,
    () => null,
  );
}

export const openPanel = (label: string, open: boolean) =>
  emitTo(label, PANEL_OPEN, { open, side: "floating" }).catch(() => {});

export async function openLocalPanel(
  agent: PanelAgent,
  drop: Position | null,
  focus = true,
): Promise<string> {
  const front = drop ? null : await frontWindow();
  const screen = await screenFor([drop, front ? centreOf(front) : null]);
  const rect = placeFloatingPanel(
    screen.work,
    drop ? { x: drop.x / screen.scale, y: drop.y / screen.scale } : null,
    front ? scaled(front, screen.scale) : null,
    isRightToLeft(),
  );
  const label = localPanelLabel(agent.id);
  const existing = await findWindow(label).catch(() => null);
  const panel = existing ?? shellWindow(label);
  if (existing) {
    await existing.setSize(rect.width, rect.height).catch(() => {});
  } else {
    const query = new URLSearchParams({
      anchor: "this-computer",
      name: agent.name,
      cast: agent.castId,
      mood: agent.mood ?? "",
    });
    await createWebviewWindow({
      label,
      url: `index.html?${query.toString()}#panel/${encodeURIComponent(agent.id)}`,
      title: agent.name,
      ...rect,
      decorations: false,
      transparent: true,
      shadow: false,
      resizable: false,
      skipTaskbar: true,
      alwaysOnTop: true,
      visible: false,
      focus,
    });
  }
  await panel.setPosition(rect.x, rect.y).catch(() => {});
  await panel.show().catch(() => {});
  if (focus) await panel.setFocus().catch(() => {});
  await openPanel(label, true);
  return label;
}

// The window id in binary as two zero-width characters, so each title names its window for the
// window manager's lists without showing anything.
export function titleTag(windowId: number): string {
  return windowId.toString(2).replace(/1/g, "\u200C").replace(/0/g, "\u200B");
}

export interface AttachTarget {
  window: HostWindow;
  grant?: string | null;
  reason?: string | null;
}

export interface AttachFlags {
  shared?: boolean;
  reattach?: boolean;
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Closes the old windows and waits until both are gone, and a little more: the old follower
// closes its windows by label once it sees them gone, which must not hit the new ones.
async function closeOld(labels: readonly string[]): Promise<void> {
  const open = await allWindowLabels().catch(() => [] as string[]);
  const present = labels.filter((l) => open.includes(l));
  if (!present.length) return;
  await Promise.all(
    present.map((l) =>
      shellWindow(l)
        .close()
        .catch(() => {}),
    ),
  );
  for (let waited = 0; waited < GONE_WAIT_MS; waited += GONE_POLL_MS) {
    const still = await allWindowLabels().catch(() => [] as string[]);
    if (!labels.some((l) => still.includes(l))) break;
    await delay(GONE_POLL_MS);
  }
  await delay(REATTACH_SETTLE_MS);
}

export async function attachPanel(
  agent: PanelAgent,
  target: AttachTarget,
  flags: AttachFlags = {},
): Promise<string> {
  const win = target.window;
  const screen = await screenFor([centreOf(win)]);
  const logical = scaled(win, screen.scale);
  const rect = placeFloatingPanel(screen.work, null, logical, isRightToLeft());
  const tag = titleTag(win.id);
  const label = attachedPanelLabel(agent.id, win.id);
  const badge = badgeLabel(agent.id, win.id);
  await closeOld([label, badge]);

  const mood = agent.mood ?? "";
  const what = win.app || win.title;
  const panelQuery = new URLSearchParams({
    name: agent.name,
    cast: agent.castId,
    mood,
    anchor: flags.shared ? "shared-window" : "attached-window",
    window: String(win.id),
    app: win.app,
    title: win.title,
    appid: win.application_id,
    reason: target.reason ?? "",
  });
  const badgeQuery = new URLSearchParams({
    name: agent.name,
    cast: agent.castId,
    mood,
    window: String(win.id),
    panel: label,
  });
  if (flags.reattach) badgeQuery.set("reattach", "1");
  if (flags.shared) badgeQuery.set("shared", "1");
  const id = encodeURIComponent(agent.id);
  const made = await Promise.allSettled([
    createWebviewWindow({
      label,
      url: `index.html?${panelQuery.toString()}#panel/${id}`,
      title: `${agent.name} — ${what}${tag}`,
      ...rect,
      decorations: false,
      transparent: true,
      shadow: false,
      resizable: false,
      skipTaskbar: true,
      alwaysOnTop: false,
      visible: false,
      focus: true,
      backgroundThrottling: "disabled",
    }),
    createWebviewWindow({
      label: badge,
      url: `index.html?${badgeQuery.toString()}#badge/${id}`,
      title: `${agent.name} · ${what}${tag}`,
      x: Math.round(logical.x + logical.width - 112),
      y: Math.round(logical.y - 18),
      width: BADGE_SIZE,
      height: BADGE_SIZE,
      decorations: false,
      transparent: true,
      shadow: false,
      resizable: true,
      skipTaskbar: true,
      alwaysOnTop: false,
      visible: true,
      focus: false,
    }),
  ]);
  const closeBoth = () =>
    Promise.all(
      [label, badge].map((l) =>
        shellWindow(l)
          .close()
          .catch(() => {}),
      ),
    ).then(() => {});
  const failed = made.find((m): m is PromiseRejectedResult => m.status === "rejected");
  if (failed) {
    await closeBoth();
    throw failed.reason;
  }
  const panel = shellWindow(label);
  if (!flags.reattach) {
    await panel.show().catch(() => {});
    await panel.setFocus().catch(() => {});
    await openPanel(label, true);
  }
  try {
    await invoke("attachment_follow", { agentId: agent.id, windowId: win.id });
  } catch (error) {
    await closeBoth();
    throw error;
  }
  if (!flags.reattach && !flags.shared) {
    await invoke("attachment_remember", {
      agentId: agent.id,
      name: agent.name,
      castId: agent.castId,
      window: win,
      keep: true,
    }).catch(() => {});
  }
  return label;
}
