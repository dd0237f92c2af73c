// The main window's connection setups: at most one per agent's chat, started from help cards, the
// deck and role plans, kept in session storage and reported with the person's presence.
import { effect, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import type { AgentRoster } from "../agents/roster";
import type { ChatThread } from "../chat/records";
import { invoke } from "../core/bridge";
import { deviceId } from "../core/identity";
import { accountScope } from "../core/storage";
import type { WorkbenchTool } from "../frame/paletteItems";
import type { Place } from "../frame/place";
import type { PlatformFacts } from "../frame/platform";
import type { RosterItem, SessionStatus } from "../frame/records";
import { SETUP_PRESENCE_EVENT, type StreamEvents } from "../frame/streamEvents";
import { t } from "../i18n";
import { viewerInteractions } from "../live/viewer/interactions";
import type { ViewerInteraction } from "../live/viewer/viewer";
import { SetupFlow, type FlowHost, type SetupPresence } from "./flow";
import {
  clearSetup,
  loadHistory,
  loadSetup,
  saveSetup,
  setupKey,
  withInvitation,
  type Outcome,
  type SetupOutcome,
} from "./storage";
import { DEFAULT_MODE, sameTarget, type SetupTarget } from "./targets";

interface Entry {
  flow: SetupFlow;
  agentId: string;
  invitations: string[];
}

// What the setups read and use of the main window's frame.
export interface SetupFrame {
  readonly status: ReadonlySignal<SessionStatus | null>;
  readonly place: ReadonlySignal<Place>;
  readonly setupUnderWay: Signal<boolean>;
  readonly openAgent: ReadonlySignal<RosterItem | null>;
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
  readonly platform: ReadonlySignal<PlatformFacts>;
  readonly agentRoster: AgentRoster;
  readonly events: Pick<StreamEvents, "handle">;
  readonly chat: { resend(agentId: string, text: string): void };
  open(agentId: string): Promise<boolean>;
  openTool(tool: WorkbenchTool): void;
}

export class SetupManager {
  // By agent id.
  readonly flows = signal<ReadonlyMap<string, Entry>>(new Map());
  // What the agent's screen viewers report, wherever they show.
  screen: (agentId: string) => ViewerInteraction = (id) => viewerInteractions.of({ kind: "agent", id });
  screenConnected: (agentId: string) => boolean = (id) => this.screen(id).screen_connected;

  constructor(private readonly store: SetupFrame) {}

  start(): () => void {
    const offPresence = this.store.events.handle("setupPresence", (agent, contextId) =>
      this.presenceOf(agent, contextId),
    );
    const offReports = viewerInteractions.listen();
    // A screen that connects, goes or changes hands is reported at once; inputs wait for the beat.
    const seen = new Map<string, string>();
    const offScreen = effect(() => {
      for (const [agentId, entry] of this.flows.value) {
        const s = this.screen(agentId);
        const key = `${s.window_id}:${s.screen_connected}:${s.human_controlling}`;
        const before = seen.get(agentId);
        seen.set(agentId, key);
        if (before !== undefined && before !== key && entry.flow.presence() !== null)
          window.dispatchEvent(new Event(SETUP_PRESENCE_EVENT));
      }
    });
    // The composer and the frame's hints hold back while a setup step of the open chat runs.
    const offBusy = effect(() => {
      const open = this.store.place.value.conversation;
      const entry = open === null ? undefined : this.flows.value.get(open);
      this.store.setupUnderWay.value = entry ? entry.flow.state.value.busy !== null : false;
    });
    // A setup stored for the open chat comes back paused.
    const offRestore = effect(() => {
      const open = this.store.openAgent.value;
      if (!open) return;
      const context = this.store.agentRoster.threadState.value[open.id]?.contextId ?? null;
      if (context !== null) this.restore(open, context);
    });
    return () => {
      offPresence();
      offReports();
      offScreen();
      offBusy();
      offRestore();
    };
  }

  private scope(): string | null {
    const status = this.store.status.peek();
    return accountScope(status?.baseUrl, status?.email);
  }

  private row(agent: string): RosterItem | null {
    return this.store.roster.peek().find((r) => r.id === agent || r.fleetName === agent) ?? null;
  }

  private keyOf(row: RosterItem, context: string | null): string {
    return setupKey(this.scope(), row.fleetName, context);
  }

  flowOf(agentId: string): SetupFlow | null {
    return this.flows.value.get(agentId)?.flow ?? null;
  }

  private put(agentId: string, entry: Entry | null): void {
    const next = new Map(this.flows.peek());
    const before = next.get(agentId);
    if (before && before.flow !== entry?.flow) before.flow.dispose();
    if (entry) next.set(agentId, entry);
    else next.delete(agentId);
    this.flows.value = next;
  }

  private presenceOf(agent: string, contextId: string | null): SetupPresence | null {
    for (const entry of this.flows.peek().values()) {
      const row = this.row(entry.agentId);
      if (row?.fleetName === agent && entry.flow.context === contextId) return entry.flow.presence();
    }
    return null;
  }

  private host(row: RosterItem, context: string | null): FlowHost {
    const store = this.store;
    const agentId = row.id;
    const thread = () => store.agentRoster.threadOf(agentId) as ChatThread | null;
    return {
      agent: row.fleetName,
      displayName: () => this.row(agentId)?.name || t("Your Agent"),
      connection: () => {
        const th = thread();
        return th ? th.contextId : undefined;
      },
      runningTask: () => {
        const th = thread();
        if (!th || !(th.streaming || th.mirror)) return null;
        return { taskId: th.activeTaskId ?? th.mirrorTaskId ?? null };
      },
      agentWorking: () => thread()?.streaming === true,
      screenConnected: () => this.screenConnected(agentId),
      windowId: () => this.screen(agentId).window_id,
      screenControl: () => {
        const s = this.screen(agentId);
        return { controlling: s.human_controlling, seq: s.interaction_seq };
      },
      report: async (setup) => {
        await invoke("me_presence", {
          deviceId: deviceId(),
          focused: typeof document !== "undefined" && document.hasFocus(),
          agent: row.fleetName,
          contextId: context,
          platform: store.platform.peek().os,
          view: "chat",
          setup,
        });
      },
      presenceChanged: () => window.dispatchEvent(new Event(SETUP_PRESENCE_EVENT)),
      post: (text) => store.chat.resend(agentId, text),
      showScreen: () => {
        if (store.place.peek().conversation === agentId) store.openTool("screen");
      },
      finished: (outcome) => this.finished(agentId, outcome),
      now: () => Date.now(),
    };
  }

  private restore(row: RosterItem, context: string): void {
    const current = this.flows.peek().get(row.id);
    if (current && current.flow.context === context) return;
    const key = this.keyOf(row, context);
    const stored = loadSetup(key);
    if (!stored) return;
    const flow = new SetupFlow(this.host(row, context), key, stored, {
      mode: stored.mode,
      started: stored.started,
      paused: true,
      context,
    });
    this.put(row.id, { flow, agentId: row.id, invitations: [] });
    window.dispatchEvent(new Event(SETUP_PRESENCE_EVENT));
  }

  // Shows the setup card for `target` in the agent's chat (the chat must be there); a later
  // invitation for the same target takes the earlier one's place.
  startSetup(
    agent: string,
    context: string | null,
    target: SetupTarget,
    invitation?: string,
  ): SetupFlow | null {
    const row = this.row(agent);
    if (!row) return null;
    const ctx = context ?? this.store.agentRoster.threadOf(row.id)?.contextId ?? null;
    const current = this.flows.peek().get(row.id);
    if (current && current.flow.context === ctx) {
      if (sameTarget(current.flow.state.peek().target, target)) {
        this.put(row.id, { ...current, invitations: withInvitation(current.invitations, invitation) });
        return current.flow;
      }
      // A setup under way stays until it is cancelled.
      if (current.flow.state.peek().started) return current.flow;
    }
    const key = this.keyOf(row, ctx);
    const flow = new SetupFlow(this.host(row, ctx), key, target, {
      mode: DEFAULT_MODE,
      started: false,
      context: ctx,
    });
    saveSetup(key, { ...target, mode: DEFAULT_MODE, started: false });
    this.put(row.id, { flow, agentId: row.id, invitations: withInvitation([], invitation) });
    return flow;
  }

  // The deck's and the role plan's "Connect": the agent's chat opens on the setup.
  async openSetup(agent: string, target: SetupTarget): Promise<SetupFlow | null> {
    const row = this.row(agent);
    if (!row) return null;
    const opened = await this.store.open(row.id);
    if (!opened) return null;
    return this.startSetup(row.id, null, target);
  }

  // A Google workspace setup whose app is ready hands over to the agent's Google account.
  async toGoogleAccount(agentId: string): Promise<void> {
    const entry = this.flows.peek().get(agentId);
    const row = this.row(agentId);
    if (!entry || !row) return;
    const target = await entry.flow.toGoogleAccount();
    if (!target) return;
    const mode = entry.flow.state.peek().mode;
    const flow = new SetupFlow(this.host(row, entry.flow.context), entry.flow.key, target, {
      mode,
      started: false,
      context: entry.flow.context,
    });
    saveSetup(entry.flow.key, { ...target, mode, started: false });
    this.put(agentId, { flow, agentId, invitations: entry.invitations });
    flow.state.value = { ...flow.state.peek(), present: true, paused: true, pauseConfirmed: true };
  }

  // "Reconnect setup": the chat's conversation changed under the setup, which carries on in the
  // conversation shown now.
  async reconnect(agentId: string): Promise<void> {
    const entry = this.flows.peek().get(agentId);
    const row = this.row(agentId);
    const context = this.store.agentRoster.threadOf(agentId)?.contextId ?? null;
    if (!entry || !row) return;
    if (context === entry.flow.context) {
      await entry.flow.continueSetup();
      return;
    }
    const before = entry.flow.state.peek();
    const key = this.keyOf(row, context);
    const flow = new SetupFlow(this.host(row, context), key, before.target, {
      mode: before.mode,
      started: before.started,
      paused: true,
      context,
    });
    clearSetup(entry.flow.key);
    saveSetup(key, { ...before.target, mode: before.mode, started: before.started });
    this.put(agentId, { flow, agentId, invitations: entry.invitations });
    window.dispatchEvent(new Event(SETUP_PRESENCE_EVENT));
    await flow.continueSetup();
  }

  private finished(agentId: string, outcome: Outcome): void {
    const entry = this.flows.peek().get(agentId);
    if (!entry) return;
    SetupFlow.record(entry.flow.key, entry.flow.state.peek().target, outcome, entry.invitations);
    this.put(agentId, null);
  }

  // The send veto of the chat: nothing goes while a setup step runs.
  async allows(agentId: string): Promise<boolean> {
    const flow = this.flowOf(agentId);
    return !flow || flow.state.peek().busy === null;
  }

  // Outcomes of this chat's earlier setups, oldest first.
  historyOf(agent: string, context: string | null = null): SetupOutcome[] {
    const row = this.row(agent);
    if (!row) return [];
    const ctx = context ?? this.store.agentRoster.threadOf(row.id)?.contextId ?? null;
    return loadHistory(this.keyOf(row, ctx));
  }

  // A help card's outcome: only the latest invitation of a setup shows it.
  outcomeOf(
    agent: string,
    target: SetupTarget,
    cardId: string,
    context: string | null = null,
  ): Outcome | null {
    const history = this.historyOf(agent, context);
    for (let i = history.length - 1; i >= 0; i--) {
      const h = history[i]!;
      if (h.invitations.includes(cardId))
        return h.invitations.at(-1) === cardId && sameTarget(h.target, target) ? h.outcome : null;
    }
    return null;
  }

  // The account went away: nothing of its setups keeps running here.
  reset(): void {
    for (const entry of this.flows.peek().values()) entry.flow.dispose();
    this.flows.value = new Map();
  }
}
