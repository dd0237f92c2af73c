// One chat's connection setup: pausing and resuming the agent, continuing, cancelling, the help
// style, the status reads and the health watch. Every failure leaves the setup paused with its
// stored state, so "Continue setup" can pick it up.
import { batch, signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import {
  cleanErrorText,
  errorCode,
  errorText,
  isJsonObject,
  nativeErrorMessage,
} from "../errors/nativeErrors";
import { t } from "../i18n";
import { connectionRequest, readSetupStatus } from "./requests";
import {
  isActive,
  isConnecting,
  readAccountStatus,
  workspaceStatus,
  type AccountStatus,
  type SetupBusy,
  type WorkspaceStatus,
} from "./status";
import { clearSetup, recordOutcome, saveSetup, type Outcome } from "./storage";
import {
  accountPath,
  activityPath,
  cancelPath,
  connectPath,
  continuePath,
  guidePath,
  labelOf,
  workspaceStatusPath,
  type HelpMode,
  type SetupTarget,
} from "./targets";

export const TASK_ID_WAIT_MS = 12_000;
export const TASK_ID_STEP_MS = 100;
export const ACTIVITY_WAIT_MS = 12_000;
export const ACTIVITY_STEP_MS = 300;
export const SCREEN_WAIT_MS = 10_000;
export const SCREEN_STEP_MS = 250;
export const STATUS_POLL_MS = 3_000;
export const HEALTH_MS = 3_000;

// The presence record the service reads while a setup runs; exactly these members.
export interface SetupPresence {
  provider: string;
  kind: string;
  mode: HelpMode;
  paused: boolean;
  window_id: number;
  screen_connected: boolean;
  human_controlling: boolean;
  interaction_seq: number;
}

// What the flow needs of its chat and frame.
export interface FlowHost {
  readonly agent: string;
  displayName(): string;
  // The chat's connection: its context while the agent's thread is there, else undefined.
  connection(): string | null | undefined;
  // The running turn: null when none runs, else its task id once known.
  runningTask(): { taskId: string | null } | null;
  agentWorking(): boolean;
  screenConnected(): boolean;
  // The window of the agent's screen shown here, 0 when none is.
  windowId(): number;
  // The screen viewers' part: someone controls the screen there, and their inputs so far.
  screenControl(): { controlling: boolean; seq: number };
  // Sends "me_presence" with this setup field; rejects when it fails.
  report(setup: SetupPresence | null): Promise<void>;
  // Setting or clearing the field: the heartbeat reports at once.
  presenceChanged(): void;
  post(text: string): void;
  showScreen(): void;
  finished(outcome: Outcome): void;
  now(): number;
}

export interface SetupAlert {
  text: string;
  details: string | null;
}

export interface FlowState {
  target: SetupTarget;
  mode: HelpMode;
  started: boolean;
  paused: boolean;
  // Whether the field goes with the presence reports.
  present: boolean;
  humanControlling: boolean;
  interactionSeq: number;
  busy: SetupBusy;
  // A pause confirmed since the agent last resumed.
  pauseConfirmed: boolean;
  // undefined: not read yet; "unreadable": the last read failed; null: no entry.
  account: AccountStatus | null | "unreadable" | undefined;
  workspace: WorkspaceStatus | null | undefined;
  alert: SetupAlert | null;
  // The conversation changed under the setup; its main button reconnects.
  connectionChanged: boolean;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A failed step, with the sentence to show.
class StepFailure extends Error {
  constructor(
    readonly sentence: string,
    override readonly cause?: unknown,
  ) {
    super(sentence);
  }
}

// A setup.* code reads as its own sentence; other failures read as the step's.
function stepFailure(sentence: string, cause: unknown): StepFailure {
  const code = errorCode(cause);
  const known = code?.startsWith("setup.") ? nativeErrorMessage(code) : null;
  return new StepFailure(known ? t(known) : sentence, cause);
}

const detailsOf = (cause: unknown) => (cause === undefined ? null : cleanErrorText(errorText(cause)) || null);

export class SetupFlow {
  readonly state;
  readonly context: string | null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private healthTimer: ReturnType<typeof setInterval> | null = null;
  private ended = false;

  constructor(
    private readonly host: FlowHost,
    readonly key: string,
    target: SetupTarget,
    options: { mode: HelpMode; started: boolean; paused?: boolean; context: string | null },
  ) {
    this.context = options.context;
    const restored = options.paused === true;
    this.state = signal<FlowState>({
      target,
      mode: options.mode,
      started: options.started,
      paused: restored || !options.started,
      present: restored,
      humanControlling: false,
      interactionSeq: 0,
      busy: null,
      pauseConfirmed: false,
      account: undefined,
      workspace: undefined,
      alert: null,
      connectionChanged: false,
    });
  }

  get label(): string {
    return labelOf(this.state.peek().target) ?? this.state.peek().target.provider;
  }

  private set(change: Partial<FlowState>): void {
    this.state.value = { ...this.state.peek(), ...change };
  }

  // The presence field as reported now, or null while the setup reports none.
  presence(): SetupPresence | null {
    const s = this.state.peek();
    if (!s.present || this.ended) return null;
    const screen = this.host.screenControl();
    return {
      provider: s.target.provider,
      kind: s.target.kind,
      mode: s.mode,
      paused: s.paused,
      window_id: this.host.windowId(),
      screen_connected: this.host.screenConnected(),
      human_controlling: s.humanControlling || screen.controlling,
      interaction_seq: s.interactionSeq + screen.seq,
    };
  }

  private changePresence(change: Partial<FlowState>): void {
    const before = this.state.peek().present;
    this.set({ ...change, interactionSeq: this.state.peek().interactionSeq + 1 });
    if (before !== this.state.peek().present) this.host.presenceChanged();
  }

  private save(): void {
    const s = this.state.peek();
    saveSetup(this.key, { ...s.target, mode: s.mode, started: s.started });
  }

  get connected(): boolean {
    const s = this.state.peek();
    return s.target.kind === "account"
      ? s.account !== "unreadable" && isActive(s.account ?? null)
      : s.workspace?.level === "verified";
  }

  // ---- reads

  private accountOf(s: FlowState): AccountStatus | null {
    return s.account === "unreadable" ? null : (s.account ?? null);
  }

  // Reads the account or workspace status; rejects with the step's sentence.
  private async readStatus(): Promise<void> {
    const { target } = this.state.peek();
    if (target.kind === "account") {
      let answer: unknown;
      try {
        answer = await connectionRequest(accountPath(this.host.agent, target.provider));
      } catch (error) {
        this.set({ account: "unreadable" });
        throw stepFailure(t("I couldn’t check this connection. Try checking again."), error);
      }
      const account = readAccountStatus(target.provider, answer);
      this.set({ account });
      if (!account) throw new StepFailure(t("Connection status is unavailable. Try checking again."));
      return;
    }
    const path = workspaceStatusPath(target.provider);
    const unreadable = t(
      "I couldn’t read the workspace connection status. An Owner or Admin can check Connection settings, then try again.",
    );
    if (!path) {
      this.set({ workspace: workspaceStatus(target.provider, null) });
      throw new StepFailure(unreadable);
    }
    try {
      const workspace = workspaceStatus(target.provider, await connectionRequest(path));
      this.set({ workspace });
      if (workspace.level === "unavailable") throw new StepFailure(unreadable);
    } catch (error) {
      if (error instanceof StepFailure) throw error;
      this.set({ workspace: null });
      throw stepFailure(unreadable, error);
    }
  }

  // "Check connection" and the card's poll: failures show as the card's alert state only.
  async check(): Promise<void> {
    await this.readStatus().catch(() => {});
  }

  // ---- pausing

  // Answers null once the agent confirmed, else the alert to show.
  private async pauseAgent(): Promise<SetupAlert | null> {
    this.changePresence({ present: true, paused: true });
    const unconfirmed = t("The pause hasn’t been confirmed. Screen control is still held. Try Pause again.");
    let running = this.host.runningTask();
    if (running) {
      const deadline = this.host.now() + TASK_ID_WAIT_MS;
      while (running && running.taskId === null && this.host.now() < deadline) {
        await sleep(TASK_ID_STEP_MS);
        running = this.host.runningTask();
      }
      if (running) {
        if (running.taskId === null) return { text: unconfirmed, details: null };
        try {
          await invoke("cancel_connection_task", { agentName: this.host.agent, taskId: running.taskId });
        } catch (error) {
          return { text: unconfirmed, details: detailsOf(error) };
        }
      }
    }
    const deadline = this.host.now() + ACTIVITY_WAIT_MS;
    for (;;) {
      let answer: unknown;
      try {
        answer = await connectionRequest(activityPath(this.host.agent));
      } catch (error) {
        return {
          text: t("The pause couldn’t be confirmed. Reconnect and try again."),
          details: detailsOf(error),
        };
      }
      if (isJsonObject(answer) && answer["active_tasks"] === 0) return null;
      if (this.host.now() + ACTIVITY_STEP_MS > deadline) return { text: unconfirmed, details: null };
      await sleep(ACTIVITY_STEP_MS);
    }
  }

  private async confirmPause(): Promise<SetupAlert | null> {
    const alert = await this.pauseAgent();
    this.set({ pauseConfirmed: alert === null });
    return alert;
  }

  // The "Pause" button.
  async pause(): Promise<void> {
    if (this.state.peek().busy) return;
    this.set({ busy: "pausing", alert: null });
    const alert = await this.confirmPause();
    this.set({ busy: null, alert });
  }

  // ---- continuing

  private checkConnection(context: string | null | undefined): void {
    const now = this.host.connection();
    if (now === undefined)
      throw new StepFailure(t("Reconnect to this conversation before continuing setup."));
    if (now !== context) {
      this.set({ connectionChanged: true });
      throw new StepFailure(t("The conversation connection changed. Reconnect setup here to continue."));
    }
  }

  private fail(error: unknown): void {
    const alert =
      error instanceof StepFailure
        ? { text: error.sentence, details: detailsOf(error.cause) }
        : {
            text: t("The connection couldn’t complete this step. Setup is paused; try again."),
            details: detailsOf(error),
          };
    this.changePresence({ present: true, paused: true });
    this.set({ alert, busy: null });
  }

  private async reportPaused(): Promise<void> {
    try {
      await this.host.report(this.presence());
    } catch (error) {
      throw new StepFailure(t("The shared session couldn’t reconnect. Try again."), error);
    }
  }

  private async waitForScreen(): Promise<void> {
    const deadline = this.host.now() + SCREEN_WAIT_MS;
    while (!this.host.screenConnected()) {
      if (this.host.now() >= deadline)
        throw new StepFailure(t("The shared screen isn’t connected yet. Open it, then continue setup."));
      await sleep(SCREEN_STEP_MS);
    }
  }

  // "Continue setup", "Reconnect setup", "Check connection together", "Ask for next step" and
  // "Connect {label}".
  async continueSetup(): Promise<void> {
    if (this.state.peek().busy || this.ended) return;
    const context = this.context;
    this.set({ busy: "pausing", alert: null });
    try {
      if (this.host.connection() === undefined)
        throw new StepFailure(t("Reconnect to this conversation before continuing setup."));
      const alert = await this.confirmPause();
      if (alert)
        throw new StepFailure(
          t("{displayName} hasn’t confirmed a pause yet. Try again in a moment.", {
            displayName: this.host.displayName(),
          }),
          alert.details ?? undefined,
        );
      this.checkConnection(context);
      this.set({ busy: "preparing" });
      await this.readStatus();
      const s = this.state.peek();
      const account = this.accountOf(s);
      if (s.target.kind === "account" && isConnecting(account) && !account!.canContinue)
        throw new StepFailure(
          t("Someone else is finishing this connection. They can finish or cancel their setup first."),
        );
      this.checkConnection(context);
      await this.reportPaused();
      const googleAccountPending =
        s.target.kind === "account" && s.target.provider === "google" && !isActive(account);
      const screenWasUp = this.host.screenConnected();
      await this.step(s, account);
      this.host.showScreen();
      if (!googleAccountPending) await this.waitForScreen();
      this.checkConnection(context);
      const wasStarted = s.started;
      this.changePresence({ paused: false });
      try {
        await this.host.report(this.presence());
      } catch (error) {
        throw new StepFailure(t("The shared session couldn’t resume. Your setup is still paused."), error);
      }
      batch(() => this.set({ started: true, busy: null, pauseConfirmed: false, connectionChanged: false }));
      this.save();
      this.host.post(this.message(s, account, wasStarted, googleAccountPending && !screenWasUp));
      this.watchHealth();
    } catch (error) {
      this.fail(error);
    }
  }

  private async step(s: FlowState, account: AccountStatus | null): Promise<void> {
    const agent = this.host.agent;
    const provider = s.target.provider;
    try {
      if (s.target.kind === "workspace") {
        await connectionRequest(guidePath(provider), "POST", { agent_name: agent, chat_handoff: true });
      } else if (isConnecting(account)) {
        await connectionRequest(continuePath(agent, provider), "POST", {
          chat_handoff: true,
          attempt_id: account!.attemptId,
        });
      } else if (!isActive(account)) {
        await connectionRequest(connectPath(agent, provider), "POST", { chat_handoff: true });
      }
    } catch (error) {
      throw stepFailure(t("The connection couldn’t complete this step. Setup is paused; try again."), error);
    }
  }

  // The instruction posted into the chat. It is for the agent, so it stays in English.
  private message(s: FlowState, account: AccountStatus | null, again: boolean, screenFirst: boolean): string {
    const label = this.label;
    if (s.target.kind === "account") {
      if (isActive(account)) return `Setup card: Check that ${label} is connected.`;
      const ask = again ? `Continue helping me connect ${label}.` : `Help me connect ${label}.`;
      if (screenFirst)
        return `Setup card: ${ask} Prepare the setup screen first, and wait for it to connect before guiding sign-in.`;
      return again ? `Setup card: ${ask} Continue from the page that is already open.` : `Setup card: ${ask}`;
    }
    const what =
      s.target.provider === "google"
        ? `configure ${label}’s OAuth app for this workspace.`
        : `configure ${label} for this workspace.`;
    const ask = again ? `Continue helping me ${what}` : `Help me ${what}`;
    const level = s.workspace?.level;
    const next =
      level === "attention"
        ? "Help me resolve the saved connection’s error."
        : level === "configured" || level === "verified" || level === "google_ready"
          ? "Review the existing configuration and the next access or verification step with me."
          : again
            ? "Continue from the page that is already open; do not reopen it."
            : "Work through the next setup step with me.";
    return `Setup card: ${ask} ${next}`;
  }

  // ---- the Google app, then its account

  // "Connect Google account" of a workspace Google setup; answers the account target to hand
  // over to, or null when it failed.
  async toGoogleAccount(): Promise<SetupTarget | null> {
    if (this.state.peek().busy) return null;
    this.set({ busy: "pausing", alert: null });
    try {
      const alert = await this.confirmPause();
      if (alert)
        throw new StepFailure(
          t("{displayName} hasn’t confirmed a pause yet. Try again in a moment.", {
            displayName: this.host.displayName(),
          }),
          alert.details ?? undefined,
        );
      await this.readStatus().catch(() => {});
      if (this.state.peek().workspace?.level !== "google_ready")
        throw new StepFailure(
          t("The Google app is not ready for account sign-in. Finish its configuration first."),
        );
      await this.reportPaused();
      this.set({ busy: null });
      return { provider: "google", kind: "account" };
    } catch (error) {
      this.fail(error);
      return null;
    }
  }

  // ---- cancelling

  async cancel(): Promise<void> {
    if (this.state.peek().busy || this.ended) return;
    this.set({ busy: "cancelling", alert: null });
    try {
      const alert = await this.confirmPause();
      if (alert)
        throw new StepFailure(
          t("The Agent has not stopped yet. Try pausing again before canceling setup."),
          alert.details ?? undefined,
        );
      await this.readStatus();
      const s = this.state.peek();
      const account = this.accountOf(s);
      if (s.target.kind === "account" && isConnecting(account)) {
        try {
          await connectionRequest(cancelPath(this.host.agent, s.target.provider), "POST", {
            attempt_id: account!.attemptId,
          });
        } catch (error) {
          throw stepFailure(
            t("The connection couldn’t complete this step. Setup is paused; try again."),
            error,
          );
        }
      }
      const outcome: Outcome = this.connected ? "finished" : "cancelled";
      this.stopTimers();
      this.ended = true;
      this.changePresence({ present: false });
      await this.host.report(null).catch(() => {});
      clearSetup(this.key);
      this.set({ busy: null });
      this.host.finished(outcome);
    } catch (error) {
      this.fail(error);
    }
  }

  // The outcome goes into the chat's history with the invitations.
  static record(key: string, target: SetupTarget, outcome: Outcome, invitations: string[]): void {
    recordOutcome(key, { target, outcome, invitations });
  }

  // ---- the help style

  async changeMode(mode: HelpMode): Promise<void> {
    const s = this.state.peek();
    if (s.busy || mode === s.mode) return;
    if (s.started && !s.pauseConfirmed) {
      this.set({
        alert: {
          text: t("The pause hasn’t been confirmed. Try again before changing the help style."),
          details: null,
        },
      });
      return;
    }
    this.set({ busy: "changing", alert: null });
    this.changePresence({ mode });
    this.save();
    if (this.state.peek().present) await this.host.report(this.presence()).catch(() => {});
    this.set({ busy: null });
  }

  // ---- the screen

  async takeControl(): Promise<void> {
    if (this.state.peek().busy) return;
    this.set({ busy: "pausing", alert: null });
    const alert = await this.confirmPause();
    this.set({ busy: null, alert });
    if (alert) return;
    this.changePresence({ humanControlling: true });
    await this.host.report(this.presence()).catch(() => {});
  }

  async giveBack(): Promise<void> {
    this.changePresence({ humanControlling: false });
    await this.host.report(this.presence()).catch(() => {});
  }

  // ---- timers

  // The card's status poll while it shows; answers how to stop it.
  poll(): () => void {
    void this.check();
    const timer = setInterval(() => {
      if (!this.state.peek().busy) void this.check();
    }, STATUS_POLL_MS);
    this.pollTimer = timer;
    return () => {
      clearInterval(timer);
      if (this.pollTimer === timer) this.pollTimer = null;
    };
  }

  // While started and not paused, the service must agree the setup runs as this card thinks.
  watchHealth(): void {
    if (this.healthTimer !== null) return;
    this.healthTimer = setInterval(() => void this.healthCheck(), HEALTH_MS);
  }

  private stopHealth(): void {
    if (this.healthTimer !== null) clearInterval(this.healthTimer);
    this.healthTimer = null;
  }

  async healthCheck(): Promise<void> {
    const s = this.state.peek();
    if (this.ended || !s.started || s.paused || s.busy) {
      if (this.ended || s.paused) this.stopHealth();
      return;
    }
    if (this.host.connection() !== this.context) {
      this.changePresence({ paused: true });
      this.stopHealth();
      return;
    }
    let healthy = false;
    let unavailable = true;
    if (this.context !== null) {
      try {
        const st = await readSetupStatus(this.host.agent, this.context);
        unavailable = !st.available;
        healthy =
          st.available &&
          !st.paused &&
          st.provider === s.target.provider &&
          st.kind === s.target.kind &&
          st.mode === s.mode &&
          !st.humanControlling;
      } catch {
        unavailable = true;
      }
    }
    const now = this.state.peek();
    if (healthy || this.ended || now.paused || now.busy) return;
    this.changePresence({ paused: true });
    this.stopHealth();
    if (unavailable)
      this.set({
        alert: {
          text: t(
            "The shared setup session stopped responding or is no longer current. Reconnect setup here to continue.",
          ),
          details: null,
        },
      });
  }

  private stopTimers(): void {
    this.stopHealth();
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  // The chat went away or the account did: nothing keeps running.
  dispose(): void {
    this.stopTimers();
    this.ended = true;
  }
}
