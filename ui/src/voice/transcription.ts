// The voice-talk sockets the page opens itself: one utterance, dictation with its reconnections,
// and the continuous listener. Tickets and relay assertions go on the socket only.
import { describeError } from "../errors/nativeErrors";
import { msg, t, type MessageDescriptor } from "../i18n";
import { checkTicket, TranscriptionError, type VoiceTicket } from "./ticket";

export const FRAME_TEXT_MAX = 32_000;
export const TEXT_TOTAL_MAX = 256_000;
export const TRANSCRIPT_TEXT_MAX = 12_000;

export const UTTERANCE_LIMIT_MS = 60_000;
export const UTTERANCE_AUDIO_MAX = 960_000;
export const WAITING_MAX = 256_000;
export const AUDIO_FRAME_MAX = 32_000;

export const DICTATION_SECONDS_DEFAULT = 1_800;
export const DICTATION_PING_MS = 15_000;
export const FIRST_READY_MS = 60_000;
export const REREADY_MS = 30_000;
export const RECONNECT_STEP_MS = 500;
export const RECONNECT_ATTEMPTS = 3;
export const HEALTHY_MS = 60_000;
export const KEPT_AUDIO_MAX = 960_000;
export const KEPT_AUDIO_FIRST_MAX = 1_920_000;
export const FINISH_WAIT_MS = 90_000;

export const CONTINUOUS_PING_MS = 30_000;

const TEXTS = {
  interrupted: msg("Voice transcription was interrupted"),
  timedOut: msg("Voice transcription timed out"),
  tooSlow: msg("Voice input connection is too slow"),
  noDictation: msg("Dictation isn't available here right now. Try again in a few minutes."),
  disconnected: msg("Voice transcription disconnected"),
  neverConnected: msg("Dictation couldn't connect, so nothing was transcribed. Try again in a moment."),
  couldNotConnect: msg("Voice transcription could not connect"),
  endedEarly: msg("Voice transcription ended before the final transcript"),
  cancelled: msg("Voice input cancelled"),
};

const CODES: Record<string, MessageDescriptor> = {
  connection_timeout: msg("Voice took too long to connect or finish. Resume voice and try again."),
  authorization_changed: msg("Your voice access changed. End voice, then start it again."),
  provider_unavailable: msg(
    "The selected listening service is unavailable. Check Voice settings for your workspace on the web, then try again.",
  ),
  connection_interrupted: msg(
    "The voice connection was lost. What you just said was not sent. Resume voice and try again.",
  ),
  empty_turn: msg("No speech was detected. Try again."),
  transcription_session_ended: msg("Dictation stopped. Start it again to keep going."),
  speech_interrupted: msg("The spoken reply was interrupted. Try again."),
  budget_unavailable: msg(
    "This workspace has no voice credits left. An Owner can add credits in Billing settings for your workspace on the web.",
  ),
};

const RECONNECTING_CODES = new Set(["connection_interrupted", "connection_timeout", "provider_unavailable"]);

// The sentence of an error frame's code; an unknown or missing code reads as a lost connection.
export function codeSentence(code: unknown): string {
  const known = typeof code === "string" && Object.hasOwn(CODES, code) ? code : "connection_interrupted";
  return t(CODES[known]!);
}

export function codeError(code: unknown): TranscriptionError {
  const known = typeof code === "string" && Object.hasOwn(CODES, code) ? code : "connection_interrupted";
  return new TranscriptionError(codeSentence(known), known);
}

export function sentence(key: keyof typeof TEXTS): string {
  return t(TEXTS[key]);
}

// What the streams need of a WebSocket; the browser's by default, a scripted one in tests.
export interface VoiceSocket {
  binaryType: BinaryType;
  readonly bufferedAmount: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string | ArrayBufferView<ArrayBuffer>): void;
  close(code?: number, reason?: string): void;
}
export type SocketFactory = (url: string) => VoiceSocket;
export const browserSocket: SocketFactory = (url) => new WebSocket(url);

// A fresh ticket for each connection: they are used once.
export type TicketSource = () => Promise<unknown>;

type Frame = Record<string, unknown>;

// One connection: the ticket message on open, the text-frame caps, frames read as JSON.
class Connection {
  private socket: VoiceSocket | null = null;
  private text = 0;
  private done = false;

  constructor(
    private readonly hooks: {
      onOpen(): void;
      onFrame(frame: Frame): void;
      // Closed or broken; `error` when the socket reported an error or a frame broke the rules.
      onLost(error: TranscriptionError | null): void;
    },
  ) {}

  open(ticket: VoiceTicket, factory: SocketFactory): void {
    let socket: VoiceSocket;
    try {
      socket = factory(ticket.websocket_url);
    } catch {
      queueMicrotask(() => this.lose(new TranscriptionError(sentence("couldNotConnect"))));
      return;
    }
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      if (this.done) return;
      const hello: Frame = { ticket: ticket.ticket };
      if (ticket.relay_assertion) hello.relay_assertion = ticket.relay_assertion;
      socket.send(JSON.stringify(hello));
      this.hooks.onOpen();
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onerror = () => this.lose(new TranscriptionError(sentence("disconnected")));
    socket.onclose = () => this.lose(null);
  }

  get waiting(): number {
    return this.socket?.bufferedAmount ?? 0;
  }

  send(data: string | Int16Array): void {
    if (this.done || !this.socket) return;
    this.socket.send(data as string | Int16Array<ArrayBuffer>);
  }

  close(): void {
    if (this.done) return;
    this.done = true;
    this.detach();
  }

  private detach(): void {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    try {
      socket.close(1000);
    } catch {
      // Already closing.
    }
  }

  private lose(error: TranscriptionError | null): void {
    if (this.done) return;
    this.done = true;
    this.detach();
    this.hooks.onLost(error);
  }

  private receive(data: unknown): void {
    if (this.done) return;
    if (typeof data !== "string") return;
    this.text += data.length;
    if (data.length > FRAME_TEXT_MAX || this.text > TEXT_TOTAL_MAX)
      return this.lose(new TranscriptionError(sentence("interrupted"), "protocol"));
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return this.lose(new TranscriptionError(sentence("interrupted"), "protocol"));
    }
    if (typeof frame !== "object" || frame === null || Array.isArray(frame)) return;
    this.hooks.onFrame(frame as Frame);
  }
}

function transcriptText(frame: Frame): string | null {
  const text = frame.text;
  return typeof text === "string" && text.length <= TRANSCRIPT_TEXT_MAX ? text : null;
}

async function fetchTicket(source: TicketSource): Promise<VoiceTicket> {
  let answer: unknown;
  try {
    answer = await source();
  } catch (error) {
    if (error instanceof TranscriptionError) throw error;
    // A refusal (a 409 among them) reads as its own sentence.
    const message = error === null || error === undefined ? "" : describeError(error);
    throw new TranscriptionError(message || sentence("couldNotConnect"));
  }
  return checkTicket(answer);
}

function pcmBytes(pcm: Int16Array): number {
  return pcm.byteLength;
}

// One utterance: audio in, its final text out.
export class TranscriptionStream {
  private connection: Connection | null = null;
  private sent = 0;
  private opened = false;
  private pending: Int16Array[] = [];
  private ended = false;
  private settled = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private resolve!: (text: string) => void;
  private reject!: (error: TranscriptionError) => void;
  // The final text; rejects with the failure's sentence.
  readonly result: Promise<string>;

  constructor(
    private readonly options: {
      ticket: TicketSource;
      socket?: SocketFactory;
      onPartial?: (text: string) => void;
    },
  ) {
    this.result = new Promise<string>((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
    this.result.catch(() => {});
  }

  async start(): Promise<void> {
    this.timer = setTimeout(
      () => this.fail(new TranscriptionError(sentence("timedOut"))),
      UTTERANCE_LIMIT_MS,
    );
    let ticket: VoiceTicket;
    try {
      ticket = await fetchTicket(this.options.ticket);
    } catch (error) {
      return this.fail(error as TranscriptionError);
    }
    if (this.settled) return;
    const connection = new Connection({
      onOpen: () => {
        this.opened = true;
        for (const pcm of this.pending) connection.send(pcm);
        this.pending = [];
        if (this.ended) connection.send(JSON.stringify({ type: "end" }));
      },
      onFrame: (frame) => this.onFrame(frame),
      onLost: (error) => this.fail(error ?? new TranscriptionError(sentence("endedEarly"))),
    });
    this.connection = connection;
    connection.open(ticket, this.options.socket ?? browserSocket);
  }

  sendAudio(pcm: Int16Array): void {
    if (this.settled || this.ended) return;
    this.sent += pcmBytes(pcm);
    const waiting = (this.connection?.waiting ?? 0) + this.pending.reduce((n, p) => n + p.byteLength, 0);
    if (pcm.byteLength > AUDIO_FRAME_MAX || this.sent > UTTERANCE_AUDIO_MAX || waiting > WAITING_MAX)
      return this.fail(new TranscriptionError(sentence("tooSlow")));
    if (this.opened) this.connection?.send(pcm);
    else this.pending.push(pcm);
  }

  // No more audio; the final text follows.
  end(): void {
    if (this.settled || this.ended) return;
    this.ended = true;
    if (this.opened) this.connection?.send(JSON.stringify({ type: "end" }));
  }

  cancel(): void {
    this.fail(new TranscriptionError(sentence("cancelled"), "cancelled"));
  }

  private onFrame(frame: Frame): void {
    const text = transcriptText(frame);
    if (frame.type === "partial" && text !== null) this.options.onPartial?.(text);
    else if (frame.type === "final" && text !== null) this.settle(() => this.resolve(text));
    else if (frame.type === "error") this.fail(codeError(frame.code));
    else if (frame.type === "end") this.fail(new TranscriptionError(sentence("endedEarly")));
  }

  private settle(run: () => void): void {
    if (this.settled) return;
    this.settled = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.connection?.close();
    run();
  }

  private fail(error: TranscriptionError): void {
    this.settle(() => this.reject(error));
  }
}

export interface DictationEvents {
  // The first connection is ready: what is said now is transcribed.
  onReady?(): void;
  onText?(kind: "partial" | "final", utteranceId: string, text: string): void;
  onReconnecting?(): void;
  // `wordsMissing`: some audio could not be kept for the new connection.
  onReconnected?(wordsMissing: boolean): void;
  // The server ended the stream (reason as sent); the stream is over.
  onEnd?(reason: string): void;
  // The stream failed with this error; it is over.
  onFailure?(error: TranscriptionError): void;
}

type DictationState = "connecting" | "ready" | "waiting" | "finishing" | "over";

// Dictation: one stream over as many connections as it takes, with kept audio replayed.
export class DictationStream {
  private connection: Connection | null = null;
  private state: DictationState = "connecting";
  private everReady = false;
  private attempt = 0;
  private kept: Int16Array[] = [];
  private keptBytes = 0;
  private trimmed = false;
  private finishing = false;
  private ticket: VoiceTicket | null = null;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private ping: ReturnType<typeof setInterval> | null = null;
  private readyTimer: ReturnType<typeof setTimeout> | null = null;
  private healthyTimer: ReturnType<typeof setTimeout> | null = null;
  private finishTimer: ReturnType<typeof setTimeout> | null = null;
  private finished: (() => void) | null = null;

  constructor(
    private readonly options: {
      ticket: TicketSource;
      socket?: SocketFactory;
      events: DictationEvents;
    },
  ) {}

  // The seconds this dictation may run, from the first ticket.
  get maxSeconds(): number {
    return this.ticket?.max_seconds ?? DICTATION_SECONDS_DEFAULT;
  }

  get ready(): boolean {
    return this.everReady;
  }

  get over(): boolean {
    return this.state === "over";
  }

  // Resolves once the first connection is under way; rejects when no ticket can be had.
  async start(): Promise<void> {
    await this.connect();
  }

  sendAudio(pcm: Int16Array): void {
    if (this.state === "over" || this.finishing) return;
    this.keep(pcm);
    if (this.state === "ready") this.connection?.send(pcm);
  }

  // No more audio: waits for the stream's end, at most FINISH_WAIT_MS.
  finish(): Promise<void> {
    if (this.state === "over") return Promise.resolve();
    this.finishing = true;
    return new Promise<void>((resolve) => {
      this.finished = resolve;
      this.finishTimer = setTimeout(() => this.fail(codeError("connection_timeout")), FINISH_WAIT_MS);
      if (this.state === "ready") this.connection?.send(JSON.stringify({ type: "end" }));
    });
  }

  cancel(): void {
    this.stop();
  }

  private keep(pcm: Int16Array): void {
    this.kept.push(pcm);
    this.keptBytes += pcm.byteLength;
    const max = this.everReady ? KEPT_AUDIO_MAX : KEPT_AUDIO_FIRST_MAX;
    while (this.keptBytes > max && this.kept.length > 0) {
      this.keptBytes -= this.kept.shift()!.byteLength;
      this.trimmed = true;
    }
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  private async connect(): Promise<void> {
    const first = this.ticket === null;
    let ticket: VoiceTicket;
    try {
      ticket = await fetchTicket(this.options.ticket);
      if (ticket.dictation !== 1) throw new TranscriptionError(t(TEXTS.noDictation), "dictation_unavailable");
    } catch (error) {
      if (this.state === "over") return;
      if (first) {
        this.stop();
        throw error;
      }
      return this.lost(error as TranscriptionError);
    }
    if (this.state === "over") return;
    if (first) this.ticket = ticket;
    this.state = "waiting";
    const connection = new Connection({
      onOpen: () => {},
      onFrame: (frame) => this.onFrame(connection, frame),
      onLost: (error) => {
        if (this.connection !== connection) return;
        this.connection = null;
        this.lost(error);
      },
    });
    this.connection = connection;
    this.readyTimer = setTimeout(
      () => {
        if (this.connection !== connection) return;
        this.connection = null;
        connection.close();
        this.lost(codeError("connection_timeout"));
      },
      this.everReady ? REREADY_MS : FIRST_READY_MS,
    );
    connection.open(ticket, this.options.socket ?? browserSocket);
  }

  private onFrame(connection: Connection, frame: Frame): void {
    if (this.connection !== connection) return;
    switch (frame.type) {
      case "ready":
        return this.onReady(connection);
      case "partial":
      case "final": {
        const text = transcriptText(frame);
        const id = frame.utterance_id;
        if (text === null || typeof id !== "string" || id === "" || id.length > 64) return;
        if (frame.type === "final") {
          // What is kept was heard by now: a later connection must not hear it twice.
          this.kept = [];
          this.keptBytes = 0;
          this.trimmed = false;
        }
        this.options.events.onText?.(frame.type, id, text);
        return;
      }
      case "end": {
        const reason = typeof frame.reason === "string" ? frame.reason : "";
        const finishing = this.finished !== null;
        this.stop();
        if (!finishing) this.options.events.onEnd?.(reason);
        return;
      }
      case "error": {
        this.connection = null;
        connection.close();
        return this.lost(codeError(frame.code));
      }
    }
  }

  private onReady(connection: Connection): void {
    if (this.state !== "waiting") return;
    if (this.readyTimer !== null) clearTimeout(this.readyTimer);
    this.readyTimer = null;
    const reconnected = this.everReady;
    const wordsMissing = this.trimmed;
    this.state = "ready";
    this.everReady = true;
    for (const pcm of this.kept) connection.send(pcm);
    this.trimmed = false;
    if (this.finishing) connection.send(JSON.stringify({ type: "end" }));
    if (this.ping === null)
      this.ping = setInterval(
        () => this.connection?.send(JSON.stringify({ type: "ping" })),
        DICTATION_PING_MS,
      );
    this.healthyTimer = setTimeout(() => (this.attempt = 0), HEALTHY_MS);
    if (reconnected) this.options.events.onReconnected?.(wordsMissing);
    else this.options.events.onReady?.();
  }

  // A connection went; a close, a socket error or a reconnecting code tries again, within the
  // attempts (unknown codes read as connection_interrupted).
  private lost(error: TranscriptionError | null): void {
    if (this.state === "over") return;
    if (this.healthyTimer !== null) clearTimeout(this.healthyTimer);
    this.healthyTimer = null;
    if (this.readyTimer !== null) clearTimeout(this.readyTimer);
    this.readyTimer = null;
    if (error !== null && error.code !== null && !RECONNECTING_CODES.has(error.code)) return this.fail(error);
    if (this.attempt >= RECONNECT_ATTEMPTS)
      return this.fail(new TranscriptionError(sentence(this.everReady ? "disconnected" : "neverConnected")));
    this.attempt += 1;
    const wasReady = this.state === "ready";
    this.state = "connecting";
    if (wasReady) this.options.events.onReconnecting?.();
    this.later(RECONNECT_STEP_MS * this.attempt, () => {
      if (this.state === "over") return;
      void this.connect();
    });
  }

  private fail(error: TranscriptionError): void {
    if (this.state === "over") return;
    this.stop();
    this.options.events.onFailure?.(error);
  }

  private stop(): void {
    this.state = "over";
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.ping !== null) clearInterval(this.ping);
    for (const timer of [this.readyTimer, this.healthyTimer, this.finishTimer])
      if (timer !== null) clearTimeout(timer);
    this.ping = this.readyTimer = this.healthyTimer = this.finishTimer = null;
    this.connection?.close();
    this.connection = null;
    const finished = this.finished;
    this.finished = null;
    finished?.();
    this.kept = [];
    this.keptBytes = 0;
  }
}

export interface ContinuousEvents {
  onText?(kind: "partial" | "final", id: string, text: string): void;
  onFlushed?(id: string, error: string | null): void;
  onFailure?(error: TranscriptionError): void;
}

// Listening for as long as a conversation lasts: utterances begun, flushed or cancelled by id.
export class ContinuousListener {
  private connection: Connection | null = null;
  private ping: ReturnType<typeof setInterval> | null = null;
  private over = false;
  private isReady = false;

  constructor(
    private readonly options: { ticket: TicketSource; socket?: SocketFactory; events: ContinuousEvents },
  ) {}

  get ready(): boolean {
    return this.isReady;
  }

  async start(): Promise<void> {
    const ticket = await fetchTicket(this.options.ticket);
    if (ticket.continuous !== true) throw new TranscriptionError(sentence("couldNotConnect"));
    if (this.over) return;
    const connection = new Connection({
      onOpen: () => {},
      onFrame: (frame) => this.onFrame(frame),
      onLost: (error) => this.fail(error ?? new TranscriptionError(sentence("disconnected"))),
    });
    this.connection = connection;
    this.ping = setInterval(() => connection.send(JSON.stringify({ type: "ping" })), CONTINUOUS_PING_MS);
    connection.open(ticket, this.options.socket ?? browserSocket);
  }

  begin(id: string): void {
    this.connection?.send(JSON.stringify({ type: "begin", id }));
  }

  sendAudio(pcm: Int16Array): void {
    if (this.over || !this.connection) return;
    if (this.connection.waiting + pcm.byteLength > WAITING_MAX)
      return this.fail(new TranscriptionError(sentence("tooSlow")));
    this.connection.send(pcm);
  }

  flush(id: string): void {
    this.connection?.send(JSON.stringify({ type: "flush", id }));
  }

  cancelUtterance(id: string): void {
    this.connection?.send(JSON.stringify({ type: "cancel", id }));
  }

  close(): void {
    this.stop();
  }

  private onFrame(frame: Frame): void {
    if (frame.type === "ready") this.isReady = true;
    else if (frame.type === "partial" || frame.type === "final") {
      const text = transcriptText(frame);
      if (text !== null && typeof frame.id === "string")
        this.options.events.onText?.(frame.type, frame.id, text);
    } else if (frame.type === "flushed" && typeof frame.id === "string") {
      this.options.events.onFlushed?.(frame.id, typeof frame.error === "string" ? frame.error : null);
    } else if (frame.type === "error") this.fail(codeError(frame.code));
    else if (frame.type === "end") this.fail(new TranscriptionError(sentence("endedEarly")));
  }

  private fail(error: TranscriptionError): void {
    if (this.over) return;
    this.stop();
    this.options.events.onFailure?.(error);
  }

  private stop(): void {
    this.over = true;
    if (this.ping !== null) clearInterval(this.ping);
    this.ping = null;
    this.connection?.close();
    this.connection = null;
  }
}
