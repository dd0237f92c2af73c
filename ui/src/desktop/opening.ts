// When main opens an agent's popped-out window: the jump-out buttons and drops, the pane's
// jump-out, panel cards naming one of the agent's windows, and pushed or linked desktop jumps.
import { effect, type ReadonlySignal, type Signal } from "@preact/signals";
import type { PendingDesktopJump } from "../account/links";
import { castIdOf } from "../agents/rows";
import { needsComputer } from "../agents/lifecycle";
import { inShell, type Position } from "../core/bridge";
import type { RosterItem } from "../frame/records";
import type { ToastRequest } from "../frame/toasts";
import { t } from "../i18n";
import { DesktopOpener, guardPopOut, HostAgent, type PopOutOptions } from "./popOut";

export const DESKTOP_JUMP_MAX_AGE_MS = 120_000;
export const LINK_NOTICE_MS = 20_000;

export interface OpeningToasts {
  show(request: ToastRequest): void;
  showError(prefix: string, error: unknown): void;
}

export interface OpeningFrame {
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
  readonly signedIn: ReadonlySignal<boolean>;
  readonly agentsLoaded: ReadonlySignal<boolean>;
  readonly platform: ReadonlySignal<{ mobile: boolean }>;
  readonly setup: { readonly flows: ReadonlySignal<ReadonlyMap<string, unknown>> };
  readonly agentRoster: {
    connectForScreen(agentId: string, name: string, label?: string): Promise<boolean>;
    rowOf(agentId: string): { castId: string; status: { mood: string; sentence: string } } | null;
  };
  revealMainWindow(): void;
}

export interface OpeningOptions {
  now?: () => number;
  // Whether this build has popped-out windows at all.
  available?: () => boolean;
}

export class DesktopOpening {
  readonly opener: DesktopOpener;
  private readonly host: HostAgent;
  private readonly now: () => number;
  private readonly available: () => boolean;

  constructor(
    private readonly frame: OpeningFrame,
    private readonly toasts: OpeningToasts,
    options: OpeningOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.available = options.available ?? (() => inShell() && !frame.platform.peek().mobile);
    this.host = new HostAgent(this.now);
    this.opener = new DesktopOpener({
      notices: toasts,
      connect: (agentId, name, label) => frame.agentRoster.connectForScreen(agentId, name, label),
    });
  }

  get popOutAvailable(): boolean {
    return this.available();
  }

  // A jump-out button, a drop (with its point) or a jump: the guards first, then the window.
  async popOut(
    agent: RosterItem,
    options: PopOutOptions = {},
    drop: Position | null = null,
  ): Promise<string | null> {
    const refusal = await guardPopOut(
      {
        id: agent.id,
        name: agent.name,
        fleetName: agent.fleetName,
        hasComputer: !needsComputer(agent.agent),
        inSetup: this.frame.setup.flows.peek().has(agent.id),
      },
      drop === null,
      this.frame.signedIn.peek(),
      this.host,
    );
    if (refusal !== null) {
      this.toasts.show({ text: refusal });
      return null;
    }
    return this.opener.open(agent.id, agent.name, drop, { castId: castIdOf(agent), ...options });
  }

  // A panel card naming one of the agent's windows; false when main's own view should open.
  openCard(agent: RosterItem, windowId: number | null): boolean {
    if (!windowId || !this.available()) return false;
    void this.popOut(agent, { view: "screen", window: windowId });
    return true;
  }

  // Pushed and linked jumps wait for the sign-in and the list, and go stale after 120 s.
  watchJumps(pending: Signal<PendingDesktopJump | null>): () => void {
    return effect(() => {
      const jump = pending.value;
      if (!jump || !this.frame.signedIn.value || !this.frame.agentsLoaded.value) return;
      pending.value = null;
      if (this.now() - jump.at > DESKTOP_JUMP_MAX_AGE_MS) return;
      // Outside the effect: opening reads and writes frame state.
      void Promise.resolve().then(() => this.jump(jump));
    });
  }

  // The face and the status line the window waits with, as the sidebar shows them now.
  private looks(agent: RosterItem): PopOutOptions {
    const row = this.frame.agentRoster.rowOf(agent.id);
    return row ? { castId: row.castId, mood: row.status.mood, status: row.status.sentence } : {};
  }

  private jump(jump: PendingDesktopJump): void {
    const wanted = jump.agent.toLowerCase();
    const agent = this.frame.roster.peek().find((r) => r.fleetName.toLowerCase() === wanted) ?? null;
    if (!agent) {
      this.toasts.show({
        text: t("{agentName} isn’t one of the Agents in the account Vantor Chat is signed in to.", {
          agentName: jump.agent,
        }),
      });
      this.frame.revealMainWindow();
      return;
    }
    if (!this.available()) {
      this.toasts.show({
        text: t("Open {agentName}’s computer from the sidebar.", { agentName: jump.agent }),
      });
      return;
    }
    if (jump.source === "stream") {
      void this.popOut(agent, this.looks(agent));
      return;
    }
    this.toasts.show({
      text: t("A link asked to open {name}’s screen here.", { name: agent.name }),
      action: { label: t("Open"), run: () => void this.popOut(agent, this.looks(agent)) },
      durationMs: LINK_NOTICE_MS,
    });
  }
}
