// Main's side of the popped-out agent windows: the label rule, opening or refocusing the one
// window of an agent, and the guards that keep it from opening where it makes no sense.
import {
  createWebviewWindow,
  currentWindow,
  emitTo,
  findWindow,
  fireAndForget,
  invoke,
  type Position,
} from "../core/bridge";
import { t } from "../i18n";
import { desktopLabel } from "../panels/labels";

export const DESKTOP_WIDTH = 1100;
export const DESKTOP_HEIGHT = 700;
export const DESKTOP_MIN_WIDTH = 200;
export const DESKTOP_MIN_HEIGHT = 120;
export const DESKTOP_VIEW_EVENT = "desktop-window-view";
export const SHOW_IF_HIDDEN_MS = 1_500;
export const HOST_AGENT_CACHE_MS = 30_000;
export const HOST_AGENT_WAIT_MS = 2_500;

export interface PopOutOptions {
  castId?: string | null;
  mood?: string | null;
  status?: string | null;
  view?: string | null;
  window?: number | null;
  app?: string | null;
}

export { desktopLabel };

export function desktopAddress(agentId: string, name: string, options: PopOutOptions): string {
  const query = new URLSearchParams({
    name,
    cast: options.castId ?? "",
    mood: options.mood ?? "",
    status: options.status ?? "",
    view: options.view ?? "",
    window: options.window ? String(options.window) : "",
    app: options.app ?? "",
  });
  return `index.html?${query.toString()}#desktop/${encodeURIComponent(agentId)}`;
}

export interface Notices {
  show(request: { text: string }): void;
  showError(prefix: string, error: unknown): void;
}

export interface DesktopOpenerDeps {
  notices: Notices;
  // Makes sure the agent gets connected; tells the window when it cannot be.
  connect(agentId: string, name: string, label: string): Promise<unknown>;
}

export class DesktopOpener {
  // Which agent each window this main window opened belongs to: the label rule maps some
  // different ids to one label, and one agent's window must never be shown as another's.
  private readonly owners = new Map<string, string>();

  constructor(private readonly deps: DesktopOpenerDeps) {}

  async open(
    agentId: string,
    name: string,
    drop: Position | null,
    options: PopOutOptions = {},
  ): Promise<string | null> {
    const label = desktopLabel(agentId);
    const existing = await findWindow(label).catch(() => null);
    const owner = this.owners.get(label);
    if (existing && owner !== undefined && owner !== agentId) {
      this.deps.notices.show({ text: t("Couldn’t open {name}’s screen.", { name }) });
      return null;
    }
    if (existing) {
      this.owners.set(label, agentId);
      await invoke("plugin:window|unminimize", { label }).catch(() => {});
      await existing.show().catch(() => {});
      await existing.setFocus().catch(() => {});
      if (options.view) {
        await emitTo(label, DESKTOP_VIEW_EVENT, {
          view: options.view,
          window: options.window ?? null,
          app: options.app ?? null,
        }).catch(() => {});
      }
      return label;
    }
    this.owners.delete(label);

    let place: Position | null = null;
    if (drop) {
      const scale = await currentWindow()
        .scaleFactor()
        .then((s) => (s > 0 ? s : 1))
        .catch(() => 1);
      place = { x: Math.round(drop.x / scale - DESKTOP_WIDTH / 2), y: Math.round(drop.y / scale - 12) };
    }
    try {
      await createWebviewWindow({
        label,
        url: desktopAddress(agentId, name, options),
        title: t("{name} — Desktop", { name }),
        width: DESKTOP_WIDTH,
        height: DESKTOP_HEIGHT,
        minWidth: DESKTOP_MIN_WIDTH,
        minHeight: DESKTOP_MIN_HEIGHT,
        resizable: true,
        decorations: false,
        visible: false,
        focus: true,
        ...(place ?? {}),
      });
    } catch (error) {
      fireAndForget("show_main_window");
      this.deps.notices.showError(t("Couldn’t open {name}’s screen.", { name }), error);
      return null;
    }
    this.owners.set(label, agentId);
    setTimeout(() => {
      void invoke<unknown>("plugin:window|is_visible", { label }).then(
        (visible) => (visible === false ? invoke("plugin:window|show", { label }) : undefined),
        () => {},
      );
    }, SHOW_IF_HIDDEN_MS);
    await this.deps.connect(agentId, name, label);
    return label;
  }
}

// The name of the agent that runs on this computer, asked at most every 30 s; an answer that
// takes longer than 2.5 s counts as none. Only answers are kept: a slow or failed ask says nothing
// about this computer, so the next one asks again.
export class HostAgent {
  private cached: { name: string | null; at: number } | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  async name(): Promise<string | null> {
    const cached = this.cached;
    if (cached && this.now() - cached.at < HOST_AGENT_CACHE_MS) return cached.name;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<undefined>(
      (resolve) => (timer = setTimeout(() => resolve(undefined), HOST_AGENT_WAIT_MS)),
    );
    const asked = invoke("local_host_agent").then(
      (answer) => {
        const name = typeof answer === "string" && answer.trim() ? answer.trim() : null;
        this.cached = { name, at: this.now() };
        return name;
      },
      () => undefined,
    );
    const name = await Promise.race([asked, late]);
    clearTimeout(timer);
    return name ?? null;
  }
}

export interface GuardSubject {
  id: string;
  name: string;
  fleetName: string;
  hasComputer: boolean;
  inSetup: boolean;
}

// The notice that keeps a window from opening, or null when it may open.
export async function guardPopOut(
  agent: GuardSubject,
  explicit: boolean,
  signedIn: boolean,
  host: HostAgent,
): Promise<string | null> {
  const name = agent.name;
  if (!agent.hasComputer)
    return t("{name} doesn’t have a computer. Choose one in their chat first.", { name });
  if (agent.inSetup)
    return t("{name}’s screen is part of a setup with you. Finish it, or take control here first.", { name });
  if (explicit && signedIn) {
    const hostName = await host.name();
    if (hostName !== null && hostName.toLowerCase() === agent.fleetName.toLowerCase())
      return t("{name} runs on this computer — their desktop is the screen you’re looking at.", { name });
  }
  return null;
}
