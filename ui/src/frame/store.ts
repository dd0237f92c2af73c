// The main window's frame state: the session, the workspace lists, the open place and the
// frame-wide flags. Screens reach it through `useFrame()`.
import { batch, computed, effect, signal } from "@preact/signals";
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { clearAgendaCache } from "../agenda/read";
import { createAgentRoster, type AgentRoster } from "../agents/roster";
import { createChatController, type ChatController } from "../chat/controller";
import { invoke, invokeInShell, subscribe } from "../core/bridge";
import { startPresenceFlags } from "../core/presence";
import { startMark } from "../core/startMarks";
import { sessionEnded, signIn as signInWith, type Provider } from "../account/session";
import { describeError, isJsonObject } from "../errors/nativeErrors";
import { cellStartingRetryMs } from "../errors/retry";
import { pageStreamTrust, type StreamFrame, type StreamTrust } from "../core/streamTrust";
import { dismissJumpHint } from "./jumpHintState";
import { StreamEvents } from "./streamEvents";
import { mostRecent, noteOpened, readMru } from "./mru";
import { coalesced } from "./coalesced";
import { NO_PLACE, type DeckForm, type Place } from "./place";
import type { WorkbenchTool } from "./paletteItems";
import { guessPlatform, mergePlatform } from "./platform";
import {
  readAgents,
  readCachedRoster,
  readJobs,
  readRooms,
  readStatus,
  sidebarOf,
  type MyAgent,
  type Room,
  type RosterItem,
  type SessionStatus,
} from "./records";
import {
  clampSidebarWidth,
  readSidebarCollapsed,
  readSidebarWidth,
  writeSidebarCollapsed,
  writeSidebarWidth,
} from "./sidebarSize";
import { toasts as pageToasts, type Toasts } from "./toasts";
import { DesktopOpening } from "../desktop/opening";
import type { PopOutOptions } from "../desktop/popOut";
import { countNeeds, trayActionOf, type NeedsCounts } from "./tray";
import { NeedsStore } from "../needs/store";
import { WindowAttach } from "../attach/main";
import { AttachmentMap } from "../panels/local/attachments";
import { AgentHotkey } from "../panels/local/hotkey";
import { startPanelBridge } from "../panels/registry";
import { startRoomLinks } from "../rooms/links";
import { RoomsLive } from "../rooms/live";
import { UpdateFlow } from "../update/flow";
import { SetupManager } from "../setup/manager";

export const WORKSPACE_REFRESH_SPACING_MS = 5_000;
export const WORKSPACE_POLL_MS = 30_000;
export const AI_CONSOLE_WINDOW_MS = 30 * 60_000;
export const ROLE_SPACING_MS = 2_000;
export const CHAT_CONTEXT_POLL_MS = 300_000;

export { NO_PLACE, type DeckForm, type NeedsPlace, type Place } from "./place";

export type Sheet =
  { view: "preferences" } | { view: "new-agent" } | { view: "agent-plugins"; agentId: string };

// Where later screens plug their behaviour into the frame.
export interface FrameHooks {
  // Makes the agent reachable before its conversation opens; rejects when it cannot be.
  connectAgent(agent: RosterItem): Promise<void>;
  checkForUpdates(announce: boolean): void;
  popOut(agent: RosterItem, options?: PopOutOptions): void;
  startNewTopic(agentId: string): void;
}

export interface FrameOptions {
  trust?: StreamTrust;
  hooks?: Partial<FrameHooks>;
  now?: () => number;
  toasts?: Toasts;
}

const NO_NEEDS: NeedsCounts = { items: 0, waitingMissions: 0, stuckRuns: 0 };

export class FrameStore {
  readonly status = signal<SessionStatus | null>(null);
  readonly platform = signal(guessPlatform());
  readonly agents = signal<MyAgent[]>([]);
  // When the cached roster shown was saved (seconds); null once a live list arrived.
  readonly agentsSavedAt = signal<number | null>(null);
  readonly agentsLoaded = signal(false);
  readonly workspaceStarting = signal(false);
  readonly rooms = signal<Room[]>([]);
  // Unread messages by room id.
  readonly roomUnread = signal<Readonly<Record<string, number>>>({});
  readonly roomsFailed = signal(false);
  // The sidebar's "Show archived Rooms" toggle; the list's read follows it.
  readonly showArchivedRooms = signal(false);
  readonly jobs = signal<unknown[]>([]);
  readonly jobsError = signal<string | null>(null);
  readonly role = signal<string | null>(null);
  // The chat context's word on the workspace; decides who is an admin until a role is known.
  readonly workspaceAdmin = signal<boolean | null>(null);
  readonly needs = signal<NeedsCounts>(NO_NEEDS);
  readonly place = signal<Place>(NO_PLACE);
  readonly threads = signal<readonly string[]>([]);
  readonly connecting = signal<string | null>(null);
  readonly replying = signal<ReadonlySet<string>>(new Set());
  readonly setupUnderWay = signal(false);
  readonly drivingScreen = signal(false);
  readonly attachments = signal<Readonly<Record<string, readonly string[]>>>({});
  readonly paletteOpen = signal(false);
  readonly sheet = signal<Sheet | null>(null);
  readonly signInBusy = signal(false);
  readonly signInError = signal<string | null>(null);
  readonly appNeedsUpdate = signal(false);
  readonly sidebarWidth = signal(readSidebarWidth());
  readonly sidebarCollapsed = signal(readSidebarCollapsed());
  // The agent whose row carries the jump hint while it shows.
  readonly hinting = signal<string | null>(null);

  readonly signedIn = computed(() => this.status.value?.signedIn === true);
  readonly sidebar = computed(() => sidebarOf(this.agents.value));
  readonly roster = computed(() => [...this.sidebar.value.team, ...this.sidebar.value.computers]);
  readonly openAgent = computed(() => {
    const id = this.place.value.conversation;
    return id === null ? null : (this.roster.value.find((r) => r.id === id) ?? null);
  });
  readonly admin = computed(() => {
    const role = this.role.value;
    return role === null ? this.workspaceAdmin.value === true : role === "owner" || role === "admin";
  });
  readonly needsCount = computed(() => countNeeds(this.needs.value));

  readonly trust: StreamTrust;
  readonly hooks: FrameHooks;
  readonly agentRoster: AgentRoster;
  readonly chat: ChatController;
  readonly needsQueue: NeedsStore;
  readonly updates: UpdateFlow;
  readonly events: StreamEvents;
  readonly roomsLive: RoomsLive;
  readonly desktop: DesktopOpening;
  readonly setup: SetupManager = new SetupManager(this);
  // The native windows agents ride on.
  readonly windowAttachments = new AttachmentMap();
  readonly windowAttach: WindowAttach;
  private readonly now: () => number;
  private goGeneration = 0;
  // Bumped when the account's state is dropped, so answers for it that land later are too.
  private account = 0;
  private lastWorkspaceLoad = Number.NEGATIVE_INFINITY;
  private lastRoleAsk = Number.NEGATIVE_INFINITY;
  private aiConsoleAt: number | null = null;
  private startingRetry: ReturnType<typeof setTimeout> | null = null;
  private firstConversation = false;

  constructor(options: FrameOptions = {}) {
    this.trust = options.trust ?? pageStreamTrust;
    this.now = options.now ?? Date.now;
    this.agentRoster = createAgentRoster(this, { toasts: options.toasts, now: this.now });
    this.chat = createChatController(this, {
      toasts: options.toasts,
      now: this.now,
      setupAllows: (agentId) => this.setup.allows(agentId),
    });
    this.needsQueue = new NeedsStore({
      now: this.now,
      trust: this.trust,
      nameOf: (agent) => this.roster.value.find((r) => r.fleetName === agent || r.id === agent)?.name ?? "",
      chatReplyAfter: (agent, sinceMs) => this.chatReplyAfter(agent, sinceMs),
    });
    this.updates = new UpdateFlow(() => this.platform.value);
    this.events = new StreamEvents(this, { now: this.now });
    this.roomsLive = new RoomsLive(this, { now: this.now, toasts: options.toasts });
    this.desktop = new DesktopOpening(this, options.toasts ?? pageToasts, { now: this.now });
    this.windowAttach = new WindowAttach(
      {
        roster: this.roster,
        threads: this.threads,
        connecting: this.connecting,
        agentRoster: this.agentRoster,
        open: (agentId, openOptions) => this.open(agentId, openOptions),
        popOut: (agent) => void this.desktop.popOut(agent),
      },
      this.windowAttachments,
      options.toasts ?? pageToasts,
    );
    this.hooks = {
      connectAgent: (agent) => this.agentRoster.connect(agent),
      checkForUpdates: (announce) => void this.updates.check(announce),
      popOut: (agent, popOutOptions) => void this.desktop.popOut(agent, popOutOptions),
      startNewTopic: (agentId) => void this.chat.startNewTopic(agentId),
      ...options.hooks,
    };
  }

  // After a run approval: re-reads the agent's chat, answering whether it now holds a reply newer
  // than `sinceMs`. A chat this window never opened has nothing on screen to bring up to date.
  private async chatReplyAfter(agent: string, sinceMs: number): Promise<boolean> {
    const id = this.roster.value.find((r) => r.fleetName === agent || r.id === agent)?.id;
    if (id === undefined || !this.chat.thread(id)) return true;
    const rows = await this.chat.reReadLatest(id);
    if (rows === null) throw new Error("the chat could not be read");
    return rows.some((r) => r.role === "agent" && r.ts * 1000 > sinceMs);
  }

  // ---- running

  // Start-up of the main window: the session, then the platform facts right behind its first
  // request, the subscriptions and the presence flags. Answers the way to undo all of it.
  start(account: { start(): () => void }, shell: boolean): () => void {
    void this.go();
    this.readPlatform();
    const offs = [
      subscribe("coord://session-ended", (e) => void sessionEnded(this, e.payload)),
      account.start(),
      subscribe("coord://app-needs-update", () => (this.appNeedsUpdate.value = true)),
      subscribe("coord://stream", (e) => this.onStreamFrame(e.payload)),
      shell ? subscribe("tray://action", (e) => this.onTrayAction(e.payload)) : () => {},
      startPresenceFlags(),
      this.agentRoster.start(),
      this.chat.start(),
      this.events.start(),
      this.roomsLive.start(),
      this.setup.start(),
      startRoomLinks(this),
      startPanelBridge(this),
      shell ? new AgentHotkey(this, this.windowAttachments).start() : () => {},
      shell ? this.windowAttach.start() : () => {},
      this.watchFirstConversation(),
    ];
    return () => offs.forEach((off) => off());
  }

  private onTrayAction(payload: unknown): void {
    switch (trayActionOf(payload)) {
      case "needs":
        this.openNeeds(null, "panel");
        break;
      case "settings":
        this.openSheet({ view: "preferences" });
        break;
      case "update":
        if (!this.platform.value.storeUpdates) this.hooks.checkForUpdates(true);
        break;
    }
  }

  // ---- the session

  // Seeds the sidebar from the saved roster, then reads the status and, signed in, the workspace.
  async go(): Promise<void> {
    const generation = ++this.goGeneration;
    const cached = await invoke("cached_my_agents").then(readCachedRoster, () => null);
    startMark("read-cached-agents");
    if (generation !== this.goGeneration) return;
    if (cached && cached.agents.length && this.agents.value.length === 0) {
      batch(() => {
        this.agents.value = cached.agents;
        this.agentsSavedAt.value = cached.savedAt;
      });
    }
    let status: SessionStatus | null;
    try {
      status = readStatus(await invoke("coordinator_status"));
      startMark("read-status");
    } catch {
      // the spinner stays until the next sign-in, session end or reload
      return;
    }
    if (generation !== this.goGeneration || !status) return;
    this.setStatus(status);
    if (status.signedIn) {
      this.loadWorkspace();
      return;
    }
    batch(() => {
      this.agents.value = [];
      this.agentsSavedAt.value = null;
    });
  }

  readPlatform(): void {
    invoke("platform_capabilities").then(
      (answer) => (this.platform.value = mergePlatform(this.platform.value, answer)),
      () => {},
    );
  }

  setStatus(status: SessionStatus): void {
    const was = this.status.value;
    if (was?.signedIn && !status.signedIn) this.dropAccount();
    this.status.value = status;
  }

  signIn(provider: Provider): Promise<void> {
    return signInWith(this, provider);
  }

  // A sign-in answered with this status: the first conversation may open again.
  signedInWith(status: SessionStatus): void {
    this.setStatus(status);
    this.firstConversation = false;
    if (status.signedIn) this.loadWorkspace();
  }

  // Another account, or none: what was open belongs to the one before.
  dropOpenAccountState(): void {
    this.account++;
    clearAgendaCache();
    this.agentRoster.signedOut(this.threads.value);
    this.chat.dropAccountState();
    this.roomsLive.clear();
    batch(() => {
      this.place.value = NO_PLACE;
      this.threads.value = [];
      this.connecting.value = null;
      this.attachments.value = {};
    });
  }

  // Sign-out and session end: the account's state in this window goes.
  dropAccount(): void {
    this.account++;
    clearAgendaCache();
    this.setup.reset();
    this.agentRoster.signedOut(this.threads.value);
    this.chat.dropAccountState();
    this.roomsLive.clear();
    if (this.startingRetry !== null) clearTimeout(this.startingRetry);
    this.startingRetry = null;
    batch(() => {
      this.agents.value = [];
      this.agentsSavedAt.value = null;
      this.agentsLoaded.value = false;
      this.workspaceStarting.value = false;
      this.rooms.value = [];
      this.roomsFailed.value = false;
      this.jobs.value = [];
      this.jobsError.value = null;
      this.role.value = null;
      this.workspaceAdmin.value = null;
      this.needs.value = NO_NEEDS;
      this.place.value = NO_PLACE;
      this.threads.value = [];
      this.connecting.value = null;
      this.attachments.value = {};
      this.sheet.value = null;
      this.needsQueue.clear();
    });
  }

  // ---- the workspace lists

  // Agents, then Rooms, then jobs; each list keeps what it had when its read fails.
  loadWorkspace(): void {
    this.lastWorkspaceLoad = this.now();
    void this.loadAgents();
    void this.loadRooms();
    void this.loadJobs();
  }

  // Focus and visibility: at most every 5 s, except right after the AI console page.
  refreshOnFocus(): void {
    if (!this.signedIn.value) return;
    const at = this.now();
    const console = this.aiConsoleAt;
    this.aiConsoleAt = null;
    if (console !== null && at - console <= AI_CONSOLE_WINDOW_MS) {
      this.loadWorkspace();
      return;
    }
    if (at - this.lastWorkspaceLoad < WORKSPACE_REFRESH_SPACING_MS) return;
    this.loadWorkspace();
  }

  // The person went to the console page to choose an agent's AI: the next focus re-reads.
  noteAiConsoleOpened(): void {
    this.aiConsoleAt = this.now();
  }

  // Answers whether the list was read.
  readonly loadAgents = coalesced(async (): Promise<boolean> => {
    const account = this.account;
    try {
      const agents = readAgents(await invoke("list_my_agents"));
      if (account !== this.account || !agents) return false;
      batch(() => {
        this.agents.value = agents;
        this.agentsSavedAt.value = null;
        this.agentsLoaded.value = true;
        this.workspaceStarting.value = false;
      });
      this.agentRoster.listArrived(agents);
      return true;
    } catch (error) {
      if (account !== this.account) return false;
      if (!this.signedIn.value) {
        this.agents.value = [];
        return false;
      }
      const wait = cellStartingRetryMs(error);
      if (wait === null) return false;
      this.workspaceStarting.value = true;
      if (this.startingRetry === null) {
        this.startingRetry = setTimeout(() => {
          this.startingRetry = null;
          if (account === this.account) this.loadWorkspace();
        }, wait);
      }
      return false;
    }
  });

  readonly loadRooms = coalesced(async () => {
    const account = this.account;
    try {
      const rooms = readRooms(await invoke("list_rooms", { includeArchived: this.showArchivedRooms.peek() }));
      if (account !== this.account) return;
      batch(() => {
        if (rooms) this.rooms.value = rooms;
        this.roomsFailed.value = rooms === null;
      });
    } catch {
      if (account === this.account) this.roomsFailed.value = true;
    }
  });

  setShowArchivedRooms(shown: boolean): void {
    if (shown === this.showArchivedRooms.peek()) return;
    this.showArchivedRooms.value = shown;
    void this.loadRooms();
  }

  readonly loadJobs = coalesced(async () => {
    const account = this.account;
    try {
      const jobs = readJobs(await invoke("list_jobs"));
      if (account !== this.account || !jobs) return;
      batch(() => {
        this.jobs.value = jobs;
        this.jobsError.value = null;
      });
    } catch (error) {
      if (account === this.account) this.jobsError.value = describeError(error);
    }
  });

  // At once at sign-in; later asks are spaced 2 s.
  askRole(spaced = false): void {
    const at = this.now();
    if (spaced && at - this.lastRoleAsk < ROLE_SPACING_MS) return;
    this.lastRoleAsk = at;
    const account = this.account;
    invoke("workspace_role").then(
      (role) => {
        if (account === this.account) this.role.value = typeof role === "string" ? role : null;
      },
      () => {},
    );
  }

  readChatContext(): void {
    const account = this.account;
    invoke("chat_context_read").then(
      (answer) => {
        if (account !== this.account || !isJsonObject(answer)) return;
        const admin = answer["workspace_admin"];
        this.workspaceAdmin.value = typeof admin === "boolean" ? admin : null;
      },
      () => {},
    );
  }

  // A frame of the coordinator stream; after a gap or a resync everything is read again.
  onStreamFrame(frame: unknown): void {
    const kind = this.trust.classify(frame);
    if (kind !== null) this.events.dispatch(frame as StreamFrame, kind);
  }

  // ---- places

  private find(agentId: string): RosterItem | null {
    return this.roster.value.find((r) => r.id === agentId) ?? null;
  }

  // Opens the agent's conversation, connecting it first when it has none. `keepPanels` leaves
  // the needs panel, Agenda, Apps and the Room as they are.
  async open(agentId: string, { keepPanels = false } = {}): Promise<boolean> {
    const agent = this.find(agentId);
    if (!agent) return false;
    if (!keepPanels) this.place.value = { ...NO_PLACE, conversation: this.place.value.conversation };
    this.agentRoster.opening(agent);
    this.chat.inbox.agentRead(agent.fleetName);
    if (this.threads.value.includes(agentId)) {
      this.showConversation(agentId);
      this.agentRoster.reopened(agentId);
      return true;
    }
    if (this.connecting.value !== null) return false;
    const account = this.account;
    this.connecting.value = agentId;
    try {
      await this.hooks.connectAgent(agent);
    } catch {
      if (account === this.account) this.connecting.value = null;
      return false;
    }
    if (account !== this.account) return false;
    batch(() => {
      this.connecting.value = null;
      this.threads.value = [...this.threads.value, agentId];
      this.showConversation(agentId);
    });
    return true;
  }

  private showConversation(agentId: string): void {
    this.place.value = { ...this.place.value, conversation: agentId, tool: null };
    noteOpened(agentId, this.now());
  }

  async watch(agentId: string): Promise<void> {
    if (await this.open(agentId)) this.openTool("screen");
  }

  openTool(tool: WorkbenchTool): void {
    if (this.place.value.conversation === null) return;
    if (tool === "screen") dismissJumpHint();
    this.place.value = { ...this.place.value, tool };
  }

  // A room was opened: its unread count goes and the service hears it was read.
  markRoomRead(roomId: string): void {
    this.chat.inbox.markRoomRead(roomId);
  }

  openRoom(roomId: string): void {
    this.place.value = { ...this.place.value, room: roomId, agenda: false, apps: false, needs: null };
  }

  openAgenda(): void {
    this.place.value = { ...this.place.value, agenda: true, apps: false, needs: null };
  }

  closeAgenda(): void {
    this.place.value = { ...this.place.value, agenda: false };
  }

  openApps(): void {
    this.place.value = { ...this.place.value, apps: true, agenda: false, needs: null };
  }

  closeApps(): void {
    this.place.value = { ...this.place.value, apps: false };
  }

  // Full screen unless asked for the keyboard's side panel; `first` is the card to lead with.
  openNeeds(first: string | null = null, form: DeckForm = "full"): void {
    this.place.value = { ...this.place.value, needs: { form, first } };
  }

  closeNeeds(): void {
    this.place.value = { ...this.place.value, needs: null };
  }

  // Home: no conversation, no Room, no panel.
  openNow(): void {
    this.place.value = NO_PLACE;
  }

  async disconnect(agentId: string): Promise<void> {
    await invoke("disconnect", { agentId }).catch(() => {});
    const threads = this.threads.value.filter((id) => id !== agentId);
    batch(() => {
      this.threads.value = threads;
      if (this.place.value.conversation === agentId) {
        this.place.value = {
          ...this.place.value,
          conversation: threads[threads.length - 1] ?? null,
          tool: null,
        };
      }
    });
  }

  appendAttachments(agentId: string, paths: readonly string[]): void {
    if (!paths.length) return;
    const current = this.attachments.value[agentId] ?? [];
    this.attachments.value = { ...this.attachments.value, [agentId]: [...current, ...paths] };
  }

  openSheet(sheet: Sheet): void {
    this.sheet.value = sheet;
  }

  closeSheet(): void {
    this.sheet.value = null;
  }

  setSidebarWidth(width: number): void {
    const next = clampSidebarWidth(width);
    if (next === this.sidebarWidth.value) return;
    this.sidebarWidth.value = next;
    writeSidebarWidth(next);
  }

  setSidebarCollapsed(collapsed: boolean): void {
    if (collapsed === this.sidebarCollapsed.value) return;
    this.sidebarCollapsed.value = collapsed;
    writeSidebarCollapsed(collapsed);
  }

  // ---- the first conversation

  // Once after start-up (and again after a sign-in): the agent opened most recently on this
  // device, else the first other agent that is online.
  watchFirstConversation(): () => void {
    return effect(() => {
      if (this.firstConversation) return;
      const status = this.status.value;
      const rows = this.roster.value;
      if (status === null || this.place.value.conversation !== null || this.connecting.value !== null) return;
      if (!rows.length || (status.signedIn && !this.agentsLoaded.value)) return;
      this.firstConversation = true;
      const first = mostRecent(
        rows.map((r) => r.id),
        readMru(),
      );
      if (first === null) return;
      // Outside the effect: opening writes the state this effect reads.
      void Promise.resolve()
        .then(() => this.open(first, { keepPanels: true }))
        .then((opened) => {
          if (opened) return;
          const other = this.roster.value.find((r) => r.id !== first && r.online);
          if (other) void this.open(other.id, { keepPanels: true });
        });
    });
  }

  // ---- the window

  // A deep link asked for an agent's screen: bring the window forward.
  revealMainWindow(): void {
    invokeInShell("show_main_window").catch(() => {});
  }
}

export function createFrameStore(options?: FrameOptions): FrameStore {
  return new FrameStore(options);
}

export const FrameContext = createContext<FrameStore | null>(null);

export function useFrame(): FrameStore {
  const store = useContext(FrameContext);
  if (!store) throw new Error("useFrame outside the main frame");
  return store;
}
