// Live voice: one duplex socket per conversation in which the service hears and speaks itself.
// The page streams the microphone, plays what comes back, and relays the chat's side of each
// dispatched turn. Tickets, relay assertions and session refs stay out of every log line.
import { batch, signal } from "@preact/signals";
import { cutText, lastOfText } from "../../core/text";
import { errorBody, isJsonObject, machineCode } from "../../errors/readers";
import { msg, t } from "../../i18n";
import type { ReplyText } from "../chunker";
import type { LoopAudio, LoopAudioHooks, Requester } from "../conversation/loop";
import { liveSessionErrorSentence, unavailableSentence, type LiveEngine } from "../conversation/mode";
import { browserSocket, type SocketFactory, type VoiceSocket } from "../transcription";

export const LIVE_PROTOCOL = "cell-v1";
export const LIVE_CAPABILITIES = [
  "turn_ended_v1",
  "interrupt_v1",
  "mid_task_v1",
  "withdraw_v1",
  "engine_note_v1",
  "private_live_v1",
] as const;
export const RECAP_LIMIT = 1_500;
export const HELD_SAMPLES = 480_000;
export const HELD_PIECE = 16_000;
export const BUFFER_LIMIT = 256_000;
export const REPLY_TEXT_LIMIT = 1_500;
export const PARTIAL_DELTA_LIMIT = 2_000;
export const PARTIAL_SPACING_MS = 200;
export const PARTIAL_REPLY_LIMIT = 6_000;
export const TURN_IDLE_MS = 20_000;
export const WATCH_MS = 1_500;
export const WATCH_WORKING_MS = 1_000;
export const AFTER_INTERRUPT_MS = 750;

const SENTENCES = {
  unavailable: msg("Live voice is unavailable."),
  notNow: msg("Live voice is unavailable right now."),
  tooSlow: msg("Your connection is too slow for live voice."),
  ended: msg("The live voice session ended."),
  inChat: msg("The answer is in the chat."),
  away: msg("Voice paused while the app was away. Tap Resume to continue."),
  google: msg("Using Google live voice here."),
  openai: msg("Using OpenAI live voice here."),
};

// Reasons of session.closed that have a sentence of their own.
const CLOSED_REASONS = new Set(["google_unmanaged_home", "google_choice_unmanaged_home"]);

const FINAL = Symbol("final");

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The loop's phase words, so the voice panel shows either; "paused" once the session ended.
export type LivePhase = "connecting" | "listening" | "working" | "speaking" | "paused";

export interface LiveVoiceContext {
  mode: "live";
  last_heard: "";
  talker_said: "";
  interrupted: false;
  [key: string]: unknown;
}

export type TurnOutcome = "answered" | "failed" | "canceled" | "input_required";

export interface LiveReply {
  replyId: string;
  text: string;
  final: boolean;
  front?: boolean;
  ackOnly?: boolean;
  late?: boolean;
}

export interface LiveSessionDeps {
  engine: LiveEngine;
  agent?: string | null;
  room?: string | null;
  audio(hooks: LoopAudioHooks): LoopAudio;
  request: Requester;
  // Sends a dispatched text as the user's message; rejects when it could not go. `onFront` gets
  // the turn's front events (where the agent routes its answer).
  send(
    text: string,
    context: LiveVoiceContext,
    originId: string | null,
    onFront?: (front: Record<string, unknown>) => void,
  ): Promise<void>;
  withdraw?(messageId: string): void;
  // "warm_voice" for a chat with a known context; its errors do not matter.
  warm?(): Promise<unknown>;
  socket?: SocketFactory;
  zone?: () => string;
  language?: () => string;
  now?: () => number;
  onEnd?(message: string | null): void;
}

interface Turn {
  lastWork: number;
}

interface PartialState {
  sent: number;
  lastAt: number;
  pending: string | null;
  timer: ReturnType<typeof setTimeout> | null;
}

type Frame = Record<string, unknown>;

// Types that wait for the socket only as their latest message; replies and routes all wait.
const KEPT_ONE = new Set(["session.agent_working", "session.agent_progress", "session.audio_health"]);
const KEPT_ALL = new Set(["session.agent_reply", "session.agent_route"]);

function defaultZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

function defaultLanguage(): string {
  return typeof navigator !== "undefined" && navigator.language ? navigator.language : "en";
}

// The last whole lines that fit.
export function recapOf(lines: readonly string[], limit = RECAP_LIMIT): string {
  const kept: string[] = [];
  let size = 0;
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i]!;
    const add = line.length + (kept.length ? 1 : 0);
    if (size + add > limit) {
      if (kept.length === 0) kept.unshift(lastOfText(line, limit));
      break;
    }
    kept.unshift(line);
    size += add;
  }
  return kept.join("\n");
}

function hasMessage(error: unknown): boolean {
  if (machineCode(error)) return true;
  if (error instanceof Error) return error.message.trim() !== "";
  if (typeof error === "string") return error.trim() !== "";
  const body = errorBody(error);
  return isJsonObject(body) && typeof body["message"] === "string" && body["message"].trim() !== "";
}

// Whether a heartbeat's answer says the session is gone.
function sessionGone(answer: unknown): boolean {
  if (!isJsonObject(answer)) return false;
  if (answer["ended"] === true || answer["active"] === false) return true;
  const status = answer["status"] ?? answer["state"];
  return typeof status === "string" && /^(ended|unknown|closed|expired)$/i.test(status);
}

export class LiveVoiceSession {
  readonly phase = signal<LivePhase>("connecting");
  readonly caption = signal<string | null>(null);
  readonly you = signal<string | null>(null);
  readonly level = signal(0);
  readonly muted = signal(false);
  readonly speaker = signal<string | null>(null);
  readonly roomStatus = signal<string | null>(null);
  readonly notice = signal<string | null>(null);
  readonly failure = signal<string | null>(null);
  // The panel reads a run's error here.
  readonly error = this.failure;
  readonly working = signal(false);

  private audio: LoopAudio | null = null;
  private socket: VoiceSocket | null = null;
  private open = false;
  private sessionRef: string | null = null;
  private held: Int16Array<ArrayBuffer>[] = [];
  private heldSamples = 0;
  private queued: Frame[] = [];
  private flushedAt = 0;
  private drops = 0;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private watch: ReturnType<typeof setTimeout> | null = null;
  private turns = new Map<string, Turn>();
  private partials = new Map<string, PartialState>();
  private lines: string[] = [];
  private heardLine = "";
  private saidLine = "";
  private quietUntil = 0;
  private playId = 0;
  private underruns = 0;
  private buffered = 0;
  private ended = false;
  private lastProgress: string | null = null;
  private seenReplies = new Map<string, string | typeof FINAL>();

  constructor(private readonly deps: LiveSessionDeps) {}

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  async start(): Promise<void> {
    const audio = this.deps.audio({
      onInput: (pcm) => this.microphone(pcm),
      onBuffered: (seconds) => {
        if (this.buffered > 0 && seconds === 0) this.underruns++;
        this.buffered = seconds;
        if (seconds === 0 && this.phase.peek() === "speaking")
          this.phase.value = this.working.peek() ? "working" : "listening";
      },
      onFailure: (message) => this.end(message),
      onRefused: (message) => this.end(message),
    });
    this.audio = audio;
    try {
      await audio.open();
    } catch (error) {
      return this.end(error instanceof Error && error.message ? error.message : t(SENTENCES.unavailable));
    }
    if (this.ended) return;
    if (this.deps.warm) void this.deps.warm().catch(() => undefined);
    await this.connect(false);
  }

  private payload(recap: boolean): Frame {
    const p: Frame = {
      engine: this.deps.engine,
      protocol: LIVE_PROTOCOL,
      zone: (this.deps.zone ?? defaultZone)(),
      language: (this.deps.language ?? defaultLanguage)(),
      capabilities: [...LIVE_CAPABILITIES],
    };
    if (this.deps.agent) p["agent"] = this.deps.agent;
    if (this.deps.room) p["room"] = this.deps.room;
    if (recap) {
      const text = recapOf(this.allLines());
      if (text) p["recap"] = text;
    }
    return p;
  }

  private allLines(): string[] {
    const lines = [...this.lines];
    if (this.heardLine) lines.push(`Person: ${this.heardLine}`);
    if (this.saidLine) lines.push(`Agent: ${this.saidLine}`);
    return lines;
  }

  private async connect(again: boolean): Promise<void> {
    this.phase.value = "connecting";
    let answer: unknown;
    try {
      answer = await this.deps.request("live-session", this.payload(again));
    } catch (error) {
      if (this.ended) return;
      return this.end(hasMessage(error) ? liveSessionErrorSentence(error) : t(SENTENCES.unavailable));
    }
    if (this.ended) return;
    const a = isJsonObject(answer) ? answer : {};
    const url = a["websocket_url"];
    const ticket = a["ticket"];
    if (a["protocol"] !== LIVE_PROTOCOL || typeof url !== "string" || typeof ticket !== "string" || !ticket)
      return this.end(t(SENTENCES.notNow));
    if (typeof a["session_ref"] === "string") this.sessionRef = a["session_ref"];
    const relay = a["relay_assertion"];
    let socket: VoiceSocket;
    try {
      socket = (this.deps.socket ?? browserSocket)(url);
    } catch {
      return this.end(t(SENTENCES.notNow));
    }
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      if (this.socket !== socket) return;
      socket.send(
        JSON.stringify(typeof relay === "string" ? { ticket, relay_assertion: relay } : { ticket }),
      );
      this.open = true;
      const held = this.held;
      this.held = [];
      this.heldSamples = 0;
      for (const piece of held) socket.send(piece);
      const queued = this.queued;
      this.queued = [];
      for (const frame of queued) socket.send(JSON.stringify(frame));
      this.flushedAt = socket.bufferedAmount;
      this.phase.value = "listening";
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.receive(event.data);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.dropped();
    };
    socket.onerror = () => undefined;
    this.startHeartbeat(a["heartbeat_seconds"]);
  }

  private startHeartbeat(seconds: unknown): void {
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : 15;
    this.heartbeat = setInterval(() => this.beat(), Math.max(5, s) * 1000);
  }

  private beat(): void {
    if (this.ended) return;
    const ref = this.sessionRef;
    if (ref)
      void this.deps.request("live-heartbeat", { session_ref: ref }).then(
        (answer) => {
          if (!this.ended && sessionGone(answer)) this.end(t(SENTENCES.ended));
        },
        () => undefined,
      );
    this.emit({ type: "session.audio_health", underruns: this.underruns, gap_ms: 0 });
  }

  private dropped(): void {
    if (this.ended) return;
    this.open = false;
    this.socket = null;
    this.drops++;
    if (this.drops > 1) return this.end(t(SENTENCES.ended));
    this.audio?.clear();
    this.playId++;
    void this.connect(true);
  }

  // ---- microphone

  private microphone(pcm: Int16Array): void {
    if (this.ended) return;
    const socket = this.socket;
    if (socket && this.open) {
      socket.send(pcm as Int16Array<ArrayBuffer>);
      if (socket.bufferedAmount - this.flushedAt > BUFFER_LIMIT) this.end(t(SENTENCES.tooSlow));
      return;
    }
    let rest = pcm;
    while (rest.length) {
      const last = this.held[this.held.length - 1];
      if (last && last.length < HELD_PIECE) {
        const take = Math.min(HELD_PIECE - last.length, rest.length);
        const grown = new Int16Array(last.length + take);
        grown.set(last);
        grown.set(rest.subarray(0, take), last.length);
        this.held[this.held.length - 1] = grown;
        rest = rest.subarray(take);
        this.heldSamples += take;
      } else {
        const take = Math.min(HELD_PIECE, rest.length);
        this.held.push(rest.slice(0, take));
        rest = rest.subarray(take);
        this.heldSamples += take;
      }
    }
    while (this.heldSamples > HELD_SAMPLES && this.held.length) this.heldSamples -= this.held.shift()!.length;
  }

  // ---- from the service

  private receive(data: unknown): void {
    if (this.ended) return;
    if (data instanceof ArrayBuffer) return this.playback(data);
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (isJsonObject(frame)) this.event(frame);
  }

  private playback(data: ArrayBuffer): void {
    if (this.now() < this.quietUntil || data.byteLength < 2) return;
    const pcm = new Int16Array(data, 0, data.byteLength >> 1);
    const samples = new Float32Array(pcm.length);
    for (let i = 0; i < pcm.length; i++) samples[i] = pcm[i]! / 32768;
    this.audio?.play(`live-${this.playId}`, samples);
    if (this.phase.peek() === "listening" || this.phase.peek() === "working") this.phase.value = "speaking";
  }

  private event(f: Frame): void {
    const text = (key: string) => (typeof f[key] === "string" ? (f[key] as string) : "");
    switch (f["type"]) {
      case "session.started": {
        const engine = text("engine");
        if (engine && engine !== this.deps.engine && (engine === "google" || engine === "openai"))
          this.notice.value = t(engine === "google" ? SENTENCES.google : SENTENCES.openai);
        return;
      }
      case "session.input_transcript.delta": {
        if (this.saidLine) {
          this.pushLine(`Agent: ${this.saidLine}`);
          this.saidLine = "";
        }
        this.heardLine += text("delta") || text("text");
        this.you.value = this.heardLine;
        return;
      }
      case "session.output_transcript.delta": {
        if (this.heardLine) {
          this.pushLine(`Person: ${this.heardLine}`);
          this.heardLine = "";
        }
        this.saidLine += text("delta") || text("text");
        this.caption.value = this.saidLine;
        return;
      }
      case "session.speaker":
        this.speaker.value = text("speaker") || text("name") || null;
        return;
      case "session.interrupted":
        this.audio?.clear();
        this.playId++;
        return;
      case "session.room_status":
        this.roomStatus.value = text("status") || null;
        return;
      case "session.dispatch":
        return this.dispatch(f);
      case "session.withdraw": {
        const id = text("message_id");
        if (id) {
          this.turns.delete(id);
          this.deps.withdraw?.(id);
        }
        return;
      }
      case "session.closed": {
        const reason = text("reason");
        const known = CLOSED_REASONS.has(reason) || reason.startsWith("private_voice_");
        return this.end(known ? unavailableSentence(reason) : t(SENTENCES.ended));
      }
    }
  }

  private pushLine(line: string): void {
    this.lines.push(line);
    if (this.lines.length > 64) this.lines.shift();
  }

  private dispatch(f: Frame): void {
    const id = typeof f["message_id"] === "string" ? f["message_id"] : "";
    const text = typeof f["text"] === "string" ? f["text"] : "";
    if (!text.trim()) return;
    const extra = isJsonObject(f["voice_context"]) ? f["voice_context"] : {};
    const context: LiveVoiceContext = {
      ...extra,
      mode: "live",
      last_heard: "",
      talker_said: "",
      interrupted: false,
    };
    if (id) this.turns.set(id, { lastWork: this.now() });
    this.armWatch();
    const onFront = (front: Record<string, unknown>) => {
      const route = front["route"];
      if (!id || this.ended || typeof route !== "string" || !route) return;
      const options: { ackOnly?: boolean; farewell?: boolean } = {};
      if (typeof front["ack_only"] === "boolean") options.ackOnly = front["ack_only"];
      if (typeof front["farewell"] === "boolean") options.farewell = front["farewell"];
      this.agentRoute(id, route, options);
    };
    this.deps.send(text, context, UUID.test(id) ? id : null, onFront).catch(() => {
      if (this.ended) return;
      if (id) this.turns.delete(id);
      if (id) this.emit({ type: "session.dispatch_failed", message_id: id, reason: "send_failed" });
    });
  }

  // ---- to the service

  private emit(frame: Frame): void {
    if (this.ended) return;
    const socket = this.socket;
    if (socket && this.open) {
      socket.send(JSON.stringify(frame));
      return;
    }
    const type = frame["type"] as string;
    if (KEPT_ALL.has(type)) this.queued.push(frame);
    else if (KEPT_ONE.has(type)) this.queued = [...this.queued.filter((q) => q["type"] !== type), frame];
  }

  private worked(): void {
    const at = this.now();
    for (const turn of this.turns.values()) turn.lastWork = at;
  }

  agentWorking(working: boolean): void {
    if (working !== this.working.peek()) this.worked();
    this.working.value = working;
    const phase = this.phase.peek();
    if (phase === "listening" || phase === "working") this.phase.value = working ? "working" : "listening";
    this.emit({ type: "session.agent_working", working });
  }

  agentProgress(text: string): void {
    this.worked();
    this.emit({ type: "session.agent_progress", text: cutText(text, REPLY_TEXT_LIMIT) });
  }

  agentReply(reply: LiveReply): void {
    this.worked();
    const flags: Frame = {};
    if (reply.front !== undefined) flags["front"] = reply.front;
    if (reply.ackOnly !== undefined) flags["ack_only"] = reply.ackOnly;
    if (reply.late !== undefined) flags["late"] = reply.late;
    if (reply.final) {
      const state = this.partials.get(reply.replyId);
      if (state?.timer) clearTimeout(state.timer);
      this.partials.delete(reply.replyId);
      const speakable = reply.text.trim() ? cutText(reply.text, REPLY_TEXT_LIMIT) : t(SENTENCES.inChat);
      this.emit({
        type: "session.agent_reply",
        reply_id: reply.replyId,
        final: true,
        text: speakable,
        ...flags,
      });
      return;
    }
    let state = this.partials.get(reply.replyId);
    if (!state) {
      state = { sent: 0, lastAt: -Infinity, pending: null, timer: null };
      this.partials.set(reply.replyId, state);
    }
    state.pending = cutText(reply.text, PARTIAL_REPLY_LIMIT);
    this.sendPartial(reply.replyId, state, flags);
  }

  private sendPartial(id: string, state: PartialState, flags: Frame): void {
    if (state.timer || state.pending === null) return;
    const wait = state.lastAt + PARTIAL_SPACING_MS - this.now();
    if (wait > 0) {
      state.timer = setTimeout(() => {
        state.timer = null;
        if (this.partials.get(id) === state) this.sendPartial(id, state, flags);
      }, wait);
      return;
    }
    const text = state.pending;
    if (text.length <= state.sent) {
      state.pending = null;
      return;
    }
    const delta = cutText(text.slice(state.sent), PARTIAL_DELTA_LIMIT);
    this.emit({
      type: "session.agent_reply",
      reply_id: id,
      final: false,
      text: cutText(text, REPLY_TEXT_LIMIT),
      offset: state.sent,
      delta,
      ...flags,
    });
    state.sent += delta.length;
    state.lastAt = this.now();
    if (state.sent < text.length) this.sendPartial(id, state, flags);
    else state.pending = null;
  }

  agentRoute(
    messageId: string,
    route: string,
    options: { ackOnly?: boolean; farewell?: boolean } = {},
  ): void {
    this.worked();
    const frame: Frame = { type: "session.agent_route", message_id: messageId, route };
    if (options.ackOnly !== undefined) frame["ack_only"] = options.ackOnly;
    if (options.farewell !== undefined) frame["farewell"] = options.farewell;
    this.emit(frame);
  }

  turnEnded(messageId: string, outcome: TurnOutcome): void {
    if (!this.turns.delete(messageId)) return;
    this.emit({ type: "session.turn_ended", message_id: messageId, outcome });
  }

  // The user stops the agent speaking; its work goes on.
  interrupt(): void {
    if (this.ended) return;
    this.audio?.clear();
    this.playId++;
    this.quietUntil = this.now() + AFTER_INTERRUPT_MS;
    this.emit({ type: "session.interrupt" });
  }

  setMuted(muted: boolean): void {
    this.muted.value = muted;
    this.audio?.mute(muted);
  }

  stopTalking(): void {
    this.interrupt();
  }

  close(): void {
    this.end();
  }

  pauseAway(): void {
    this.end(t(SENTENCES.away));
  }

  // The chat's replies as the conversation watches them: each change goes to the service, and a
  // final answer to a dispatched turn ends that turn.
  replies(replies: readonly ReplyText[], working: boolean, progress: string | null = null): void {
    if (this.ended) return;
    if (working !== this.working.peek()) this.agentWorking(working);
    if (progress && progress !== this.lastProgress) this.agentProgress(progress);
    this.lastProgress = progress;
    for (const reply of replies) {
      const seen = this.seenReplies.get(reply.id);
      if (seen !== undefined && (seen === FINAL || (!reply.final && seen === reply.text))) continue;
      this.seenReplies.set(reply.id, reply.final ? FINAL : reply.text);
      this.agentReply({ replyId: reply.id, text: reply.text, final: reply.final });
      if (reply.final && reply.id.startsWith("turn:")) this.turnEnded(reply.id.slice(5), "answered");
    }
  }

  // ---- the turn watchdog

  private armWatch(): void {
    if (this.watch !== null || this.ended) return;
    this.watch = setTimeout(
      () => {
        this.watch = null;
        this.checkTurns();
      },
      this.working.peek() ? WATCH_WORKING_MS : WATCH_MS,
    );
  }

  private checkTurns(): void {
    if (this.ended) return;
    const at = this.now();
    for (const [id, turn] of [...this.turns])
      if (at - turn.lastWork >= TURN_IDLE_MS) this.turnEnded(id, "failed");
    if (this.turns.size) this.armWatch();
  }

  // ---- the end

  // Ends the session; `message` says why when it ended by itself.
  end(message: string | null = null): void {
    if (this.ended) return;
    this.ended = true;
    if (this.socket && this.open) {
      try {
        this.socket.send(JSON.stringify({ type: "session.close" }));
      } catch {
        // The socket is going anyway.
      }
    }
    const socket = this.socket;
    this.socket = null;
    this.open = false;
    socket?.close();
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    if (this.watch !== null) clearTimeout(this.watch);
    this.heartbeat = this.watch = null;
    for (const p of this.partials.values()) if (p.timer) clearTimeout(p.timer);
    this.partials.clear();
    this.held = [];
    this.queued = [];
    this.audio?.close();
    const ref = this.sessionRef;
    if (ref) void this.deps.request("live-end", { session_ref: ref }).catch(() => undefined);
    batch(() => {
      this.failure.value = message;
      this.phase.value = "paused";
    });
    this.deps.onEnd?.(message);
  }
}
