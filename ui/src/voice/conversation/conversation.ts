// One voice conversation of a chat or a Room: the mode chosen when it starts, then the loop. Only
// one voice surface holds the microphone per page; another taking it ends this one.
import { batch, signal } from "@preact/signals";
import { guessPlatform } from "../../frame/platform";
import { VoiceAudioEngine } from "../engine";
import { claimMicrophone, onMicrophoneTaken } from "../owner";
import { voiceRequest, type VoiceRequestContext } from "../requests";
import { ConversationLoop, type LoopAudio, type LoopAudioHooks, type LoopDeps } from "./loop";
import { liveAnswers, liveCouldNotStart, planOf, unavailableSentence, type LiveAnswers } from "./mode";

export type ConversationState = "idle" | "choosing" | "loop" | "stopped";

export interface ConversationOptions {
  owner: string;
  context: VoiceRequestContext | null;
  inRoom: boolean;
  send: LoopDeps["send"];
  // Feeds the loop the replies; returns how to stop.
  watch?: (loop: ConversationLoop) => () => void;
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
    });
    return engine;
  };
}

export class VoiceConversation {
  readonly state = signal<ConversationState>("idle");
  readonly loop = signal<ConversationLoop | null>(null);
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
    // Live sessions are not built into this page yet.
    if (plan.kind === "live") return this.stop(liveCouldNotStart());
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
    this.stopWatch = this.options.watch?.(loop) ?? null;
    if (this.hidden()) loop.pauseAway();
    else await loop.start();
  }

  private stop(message: string): void {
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
