// One voice conversation of a chat or a Room: the mode chosen when it starts, then the loop. Only
// one voice surface holds the microphone per page; another taking it ends this one.
import { batch, signal } from "@preact/signals";
import { guessPlatform } from "../../frame/platform";
import { VoiceAudioEngine } from "../engine";
import { claimMicrophone, onMicrophoneTaken } from "../owner";
import { voiceRequest, type VoiceRequestContext } from "../requests";
import { invoke } from "../../core/bridge";
import { LiveVoiceSession, type LiveSessionDeps } from "../live/session";
import {
  ConversationLoop,
  type LoopAudio,
  type LoopAudioHooks,
  type LoopDeps,
  type VoiceContext,
} from "./loop";
import { noteClosed, noteEnded, noteOpened, noteRunning } from "./active";
import { liveAnswers, planOf, unavailableSentence, type LiveAnswers } from "./mode";

// What runs once the mode is chosen; the panel reads either the same way.
export type VoiceRun = ConversationLoop | LiveVoiceSession;

export type ConversationState = "idle" | "choosing" | "loop" | "stopped";

export interface ConversationOptions {
  owner: string;
  context: VoiceRequestContext | null;
  inRoom: boolean;
  send: LoopDeps["send"];
  // Feeds the run the replies; returns how to stop.
  watch?: (run: Pick<VoiceRun, "replies">) => () => void;
  // Live voice: a dispatched text with the service's message id, and a withdrawn one.
  sendLive?: LiveSessionDeps["send"];
  withdraw?: LiveSessionDeps["withdraw"];
  // The chat's context, for warming the voice of a live session.
  contextId?: () => string | null;
  // Stand-in for tests.
  socket?: LiveSessionDeps["socket"];
  speakerOf?: LoopDeps["speakerOf"];
  language?: () => string | null;
  // Stand-ins for tests.
  request?: LoopDeps["request"];
  audio?: LoopDeps["audio"];
  answers?: LiveAnswers;
  claim?: () => Promise<boolean>;
  coarseOnly?: () => boolean;
}

function defaultCoarseOnly(): boolean {
  if (typeof matchMedia !== "function") return false;
  return matchMedia("(pointer: coarse)").matches && !matchMedia("(any-pointer: fine)").matches;
}

function engineAudio(inRoom: boolean) {
  return (hooks: LoopAudioHooks): LoopAudio => {
    const engine = new VoiceAudioEngine({
      inRoom,
      platform: guessPlatform().os,
      onInput: hooks.onInput,
      onPlayed: (report) => hooks.onBuffered(report.buffered),
      onFailure: hooks.onFailure,
      onRefused: (_id, message) => hooks.onRefused?.(message),
    });
    return engine;
  };
}

export { endVoiceConversations } from "./active";

export class VoiceConversation {
  readonly state = signal<ConversationState>("idle");
  readonly loop = signal<VoiceRun | null>(null);
  // Why voice could not start, when no loop runs.
  readonly failure = signal<string | null>(null);
  readonly privateVoice = signal(false);
  private stopWatch: (() => void) | null = null;
  private offTaken: (() => void) | null = null;
  private offHidden: (() => void) | null = null;
  private run = 0;

  constructor(private readonly options: ConversationOptions) {}

  get active(): boolean {
    return this.state.peek() === "choosing" || this.state.peek() === "loop";
  }

  async start(): Promise<void> {
    const run = ++this.run;
    this.endLoop();
    noteRunning(this);
    batch(() => {
      this.state.value = "choosing";
      this.failure.value = null;
    });
    const claimed = await (this.options.claim ?? (() => claimMicrophone(this.options.owner)))();
    if (run !== this.run) return;
    if (!claimed) {
      this.state.value = "idle";
      return;
    }
    this.offTaken ??= onMicrophoneTaken(this.options.owner, () => this.end());
    this.watchHidden();
    const { context, inRoom } = this.options;
    const request =
      this.options.request ?? ((op, payload, o) => voiceRequest(op, payload, { ...o, context }));
    const answers = this.options.answers ?? liveAnswers;
    const live = await answers.read(context);
    let requireCustomer = false;
    if (live?.reason === "not_on_cell") {
      const caps = await request("capabilities", {}).catch(() => null);
      requireCustomer =
        typeof caps === "object" &&
        caps !== null &&
        (caps as Record<string, unknown>)["require_customer"] === true;
    }
    if (run !== this.run) return;
    const plan = planOf({ live, requireCustomer, inRoom });
    if (plan.kind === "unavailable") return this.stop(unavailableSentence(plan.reason));
    if (plan.kind === "live") return this.startLive(plan.engine, request);
    const loop = new ConversationLoop({
      audio: this.options.audio ?? engineAudio(inRoom),
      send: this.options.send,
      request,
      ...(this.options.language ? { language: this.options.language } : {}),
      ...(this.options.speakerOf ? { speakerOf: this.options.speakerOf } : {}),
    });
    batch(() => {
      this.privateVoice.value = plan.private;
      this.loop.value = loop;
      this.state.value = "loop";
    });
    noteOpened(this.options.owner, Date.now() / 1000);
    this.stopWatch = this.options.watch?.(loop) ?? null;
    if (this.hidden()) loop.pauseAway();
    else await loop.start();
  }

  private async startLive(
    engine: LiveSessionDeps["engine"],
    request: LiveSessionDeps["request"],
  ): Promise<void> {
    const { context, inRoom } = this.options;
    const agent = context && "agent" in context ? context.agent : null;
    const room = context && "room" in context ? context.room : null;
    const contextId = this.options.contextId?.() ?? null;
    // A Room posts the text alone, so its send takes any voice context.
    const send: LiveSessionDeps["send"] =
      this.options.sendLive ?? ((text, voice) => this.options.send(text, voice as unknown as VoiceContext));
    const session = new LiveVoiceSession({
      engine,
      agent,
      room,
      audio: this.options.audio ?? engineAudio(inRoom),
      request,
      send,
      ...(this.options.withdraw ? { withdraw: this.options.withdraw } : {}),
      ...(this.options.socket ? { socket: this.options.socket } : {}),
      ...(agent && contextId && !room ? { warm: () => invoke("warm_voice", { agent, contextId }) } : {}),
    });
    batch(() => {
      this.privateVoice.value = engine === "private";
      this.loop.value = session;
      this.state.value = "loop";
    });
    noteOpened(this.options.owner, Date.now() / 1000);
    this.stopWatch = this.options.watch?.(session) ?? null;
    if (this.hidden()) session.pauseAway();
    else await session.start();
  }

  private stop(message: string): void {
    noteClosed(this.options.owner);
    batch(() => {
      this.failure.value = message;
      this.state.value = "stopped";
    });
  }

  private hidden(): boolean {
    const coarse = this.options.coarseOnly ?? defaultCoarseOnly;
    return typeof document !== "undefined" && document.visibilityState === "hidden" && coarse();
  }

  private watchHidden(): void {
    if (this.offHidden || typeof document === "undefined") return;
    const handler = () => {
      if (this.hidden()) this.loop.peek()?.pauseAway();
    };
    document.addEventListener("visibilitychange", handler);
    this.offHidden = () => document.removeEventListener("visibilitychange", handler);
  }

  private endLoop(): void {
    this.stopWatch?.();
    this.stopWatch = null;
    this.loop.peek()?.close();
    this.loop.value = null;
  }

  // Ends the voice; the agent's work and the chat go on.
  end(): void {
    noteEnded(this);
    noteClosed(this.options.owner);
    this.run++;
    this.endLoop();
    this.offTaken?.();
    this.offTaken = null;
    this.offHidden?.();
    this.offHidden = null;
    batch(() => {
      this.state.value = "idle";
      this.failure.value = null;
    });
  }
}
