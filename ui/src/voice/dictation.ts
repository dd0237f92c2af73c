// Dictation into a message box: utterances become turns after the draft that was there, each
// final one reviewed; typing, another microphone owner or a failure ends it.
import { signal } from "@preact/signals";
import { lastOfText } from "../core/text";
import { guessPlatform } from "../frame/platform";
import { msg, t } from "../i18n";
import { VoiceAudioEngine } from "./engine";
import { claimMicrophone, onMicrophoneTaken } from "./owner";
import { voiceRequest, type VoiceRequestContext } from "./requests";
import { TranscriptionError } from "./ticket";
import { DictationStream, TRANSCRIPT_TEXT_MAX, type SocketFactory } from "./transcription";

export const REVIEW_WAIT_MS = 6_000;
export const REVIEW_CONTEXT_MAX = 2_000;
export const NOTE_MS = 10_000;
export const COUNTDOWN_S = 60;
const EDIT_TEXT_MAX = 120;

const TEXTS = {
  typed: msg("Your typed changes were kept. Review the draft before sending."),
  beforeConnected: msg("Dictation stopped before it connected, so nothing was transcribed."),
  limit: msg("Dictation stops after {minutes} minutes. Tap the microphone to keep going."),
  restarting: msg("Vantor is updating. Tap the microphone to keep dictating in a minute."),
  reconnected: msg("Listening reconnected."),
  reconnectedMissing: msg("Listening reconnected. A few words may be missing."),
};

export type DictationEdit =
  | { kind: "new_paragraph" }
  | { kind: "delete_last_sentence" }
  | { kind: "replace"; target: string; replacement: string };

interface Turn {
  text: string;
  final: boolean;
  edit: DictationEdit | null;
}

function editText(value: unknown): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= EDIT_TEXT_MAX;
}

export function readEdit(value: unknown): DictationEdit | null {
  if (typeof value !== "object" || value === null) return null;
  const e = value as Record<string, unknown>;
  if (e.kind === "new_paragraph") return { kind: "new_paragraph" };
  if (e.kind === "delete_last_sentence") return { kind: "delete_last_sentence" };
  if (e.kind === "replace" && editText(e.target) && editText(e.replacement))
    return { kind: "replace", target: e.target, replacement: e.replacement };
  return null;
}

// The text so far with one more piece: a blank between them unless it already ends in one.
export function appendTurn(so: string, text: string): string {
  if (text === "") return so;
  if (so === "" || /\s$/.test(so)) return so + text;
  return `${so} ${text}`;
}

const SENTENCE_END = /[.!?…。！？]["'”’)\]]*\s+/g;

export function applyEdit(so: string, edit: DictationEdit): string {
  switch (edit.kind) {
    case "new_paragraph":
      return so.trimEnd() === "" ? so : `${so.trimEnd()}\n\n`;
    case "delete_last_sentence": {
      const body = so.trimEnd();
      let cut = 0;
      for (const m of body.matchAll(SENTENCE_END)) cut = m.index! + m[0].trimEnd().length;
      return body.slice(0, cut);
    }
    case "replace": {
      const at = so.lastIndexOf(edit.target);
      if (at < 0) return so;
      return so.slice(0, at) + edit.replacement + so.slice(at + edit.target.length);
    }
  }
}

export type DictationPhase = "idle" | "connecting" | "listening" | "reconnecting" | "finishing";

export interface AudioCapture {
  open(): Promise<void>;
  finishCapture(): Promise<void>;
  close(): void;
}

export interface DictationDeps {
  owner: string;
  context: VoiceRequestContext | null;
  getDraft(): string;
  setDraft(text: string): void;
  // The spoken language first, the page's second.
  languages(): Promise<string[]>;
  ticket?: (payload: Record<string, unknown>) => Promise<unknown>;
  review?: (text: string, context: string) => Promise<unknown>;
  engine?: (onInput: (pcm: Int16Array) => void, onFailure: (message: string) => void) => AudioCapture;
  claim?: () => Promise<boolean>;
  socket?: SocketFactory;
  // Whether the page being hidden ends dictation (a device whose only pointer is coarse).
  coarseOnly?: () => boolean;
}

function defaultCoarseOnly(): boolean {
  if (typeof matchMedia !== "function") return false;
  return matchMedia("(pointer: coarse)").matches && !matchMedia("(any-pointer: fine)").matches;
}

export class DictationSession {
  readonly phase = signal<DictationPhase>("idle");
  // Seconds left, in the last minute only.
  readonly left = signal<number | null>(null);
  readonly note = signal<string | null>(null);
  readonly error = signal<string | null>(null);

  private stream: DictationStream | null = null;
  private capture: AudioCapture | null = null;
  private base = "";
  private turns = new Map<string, Turn>();
  private reviews = new Set<Promise<void>>();
  private written: string | null = null;
  private writes = new Set<string>();
  private run = 0;
  private noteTimer: ReturnType<typeof setTimeout> | null = null;
  private clock: ReturnType<typeof setInterval> | null = null;
  private limitTimer: ReturnType<typeof setTimeout> | null = null;
  private offOwner: (() => void) | null = null;
  private offHidden: (() => void) | null = null;

  constructor(private readonly deps: DictationDeps) {}

  get active(): boolean {
    return this.phase.value !== "idle";
  }

  // Whether dictation put this text in the box (the box may show an older one of its texts for a
  // moment); any other text there was typed.
  wrote(text: string): boolean {
    return this.writes.has(text);
  }

  async start(): Promise<void> {
    if (this.active) return;
    const run = ++this.run;
    this.writes = new Set([this.deps.getDraft()]);
    this.error.value = null;
    this.showNote(null);
    this.phase.value = "connecting";
    const claim = this.deps.claim ?? (() => claimMicrophone(this.deps.owner));
    if (!(await claim())) {
      if (run === this.run) this.phase.value = "idle";
      return;
    }
    if (run !== this.run) return;
    this.offOwner = onMicrophoneTaken(this.deps.owner, () => void this.finish());
    this.watchHidden();
    this.base = this.deps.getDraft();
    this.turns.clear();
    this.written = this.base;
    this.writes.add(this.base);

    const languages = await this.deps.languages().catch(() => [] as string[]);
    if (run !== this.run) return;
    const payload: Record<string, unknown> = { dictation: true };
    if (languages[0]) payload.language = languages[0];
    if (languages.length) payload.languages = languages;
    const ticket =
      this.deps.ticket ??
      ((p: Record<string, unknown>) =>
        voiceRequest("transcription-session", p, { context: this.deps.context }));
    const stream = new DictationStream({
      ticket: () => ticket(payload),
      socket: this.deps.socket,
      events: {
        onReady: () => this.onListening(stream),
        onText: (kind, id, text) => this.onText(kind, id, text),
        onReconnecting: () => {
          if (this.stream === stream) this.phase.value = "reconnecting";
        },
        onReconnected: (missing) => {
          if (this.stream !== stream) return;
          this.phase.value = "listening";
          this.showNote(t(missing ? TEXTS.reconnectedMissing : TEXTS.reconnected));
        },
        onEnd: (reason) => {
          if (this.stream !== stream) return;
          if (reason === "restarting") this.showNote(t(TEXTS.restarting));
          void this.finish();
        },
        onFailure: (error) => {
          if (this.stream === stream) this.failWith(error.message);
        },
      },
    });
    this.stream = stream;
    const engine =
      this.deps.engine ??
      ((onInput, onFailure) => new VoiceAudioEngine({ platform: guessPlatform().os, onInput, onFailure }));
    const capture = engine(
      (pcm) => stream.sendAudio(pcm),
      (message) => this.failWith(message),
    );
    this.capture = capture;
    try {
      await Promise.all([capture.open(), stream.start()]);
    } catch (error) {
      if (run !== this.run) return;
      const message =
        error instanceof TranscriptionError || error instanceof Error ? error.message : String(error);
      this.failWith(message);
    }
  }

  // Stops listening and writes the final draft.
  async finish(): Promise<void> {
    const stream = this.stream;
    if (this.phase.value === "finishing") return;
    if (!stream) {
      // Still taking the microphone or asking for the language: nothing was heard yet.
      if (!this.active) return;
      this.teardown();
      this.end();
      this.showNote(t(TEXTS.beforeConnected));
      return;
    }
    const run = this.run;
    this.phase.value = "finishing";
    this.stopClock();
    await this.closeCapture(true);
    if (!stream.ready) {
      stream.cancel();
      if (run !== this.run) return;
      this.end();
      this.showNote(t(TEXTS.beforeConnected));
      return;
    }
    await stream.finish();
    if (run !== this.run) return;
    await Promise.all([...this.reviews]);
    if (run !== this.run) return;
    this.keepFinal();
    this.end();
  }

  // Back to the draft as it was before dictation.
  cancel(): void {
    if (!this.active) return;
    const base = this.base;
    this.teardown();
    this.write(base);
    this.end();
  }

  // The person typed into the box: dictation stops at once and keeps what is there.
  typed(): void {
    if (!this.active) return;
    this.teardown();
    this.end();
    this.showNote(t(TEXTS.typed));
  }

  // The conversation changed: the draft stays as it stands.
  close(): void {
    if (!this.active) return;
    this.teardown();
    this.end();
    this.showNote(null);
  }

  private onListening(stream: DictationStream): void {
    if (this.stream !== stream) return;
    this.phase.value = "listening";
    const total = stream.maxSeconds;
    const started = Date.now();
    const tick = () => {
      const left = Math.max(0, Math.ceil(total - (Date.now() - started) / 1000));
      this.left.value = left <= COUNTDOWN_S ? left : null;
    };
    tick();
    this.clock = setInterval(tick, 1000);
    this.limitTimer = setTimeout(() => {
      if (this.stream !== stream) return;
      this.showNote(t(TEXTS.limit, { minutes: Math.round(total / 60) }));
      void this.finish();
    }, total * 1000);
  }

  private onText(kind: "partial" | "final", id: string, text: string): void {
    const turn = this.turns.get(id);
    if (turn?.final) return;
    if (kind === "partial") {
      if (text === "") this.turns.delete(id);
      else this.turns.set(id, { text, final: false, edit: null });
      this.render();
      return;
    }
    const final: Turn = { text, final: true, edit: null };
    this.turns.set(id, final);
    this.render();
    if (text !== "") this.review(id, final);
  }

  private review(id: string, turn: Turn): void {
    const context = lastOfText(this.compose(id), REVIEW_CONTEXT_MAX);
    const run = this.run;
    const ask =
      this.deps.review ??
      ((text: string, ctx: string) =>
        voiceRequest("review", { text, mode: "dictation", context: ctx }, { context: this.deps.context }));
    const pending = new Promise<void>((resolve) => {
      let late = false;
      const timer = setTimeout(() => {
        late = true;
        resolve();
      }, REVIEW_WAIT_MS);
      ask(turn.text, context).then(
        (answer) => {
          clearTimeout(timer);
          if (!late && run === this.run && this.turns.get(id) === turn) this.applyReview(turn, answer);
          resolve();
        },
        () => {
          clearTimeout(timer);
          resolve();
        },
      );
    });
    this.reviews.add(pending);
    void pending.finally(() => this.reviews.delete(pending));
  }

  private applyReview(turn: Turn, answer: unknown): void {
    const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
    const edit = readEdit(a.edit);
    if (edit) turn.edit = edit;
    else if (a.reviewed !== false && typeof a.text === "string" && a.text.length <= TRANSCRIPT_TEXT_MAX)
      turn.text = a.text;
    else return;
    if (this.active) this.render();
  }

  // The draft: the base and the turns in order, up to (not including) `before` when given.
  private compose(before?: string, finalOnly = false): string {
    let so = this.base;
    for (const [id, turn] of this.turns) {
      if (id === before) break;
      if (finalOnly && !turn.final) continue;
      so = turn.edit ? applyEdit(so, turn.edit) : appendTurn(so, turn.text);
    }
    return so;
  }

  private render(): void {
    this.write(this.compose());
  }

  private keepFinal(): void {
    this.write(this.compose(undefined, true));
  }

  private write(text: string): void {
    this.written = text;
    this.writes.add(text);
    this.deps.setDraft(text);
  }

  private failWith(message: string): void {
    if (!this.active) return;
    const wrote = this.written !== null;
    this.teardown();
    if (wrote && this.turns.size > 0) this.keepFinal();
    this.end();
    this.error.value = message;
  }

  private showNote(text: string | null): void {
    if (this.noteTimer !== null) clearTimeout(this.noteTimer);
    this.noteTimer = null;
    this.note.value = text;
    if (text !== null) this.noteTimer = setTimeout(() => (this.note.value = null), NOTE_MS);
  }

  private watchHidden(): void {
    if (typeof document === "undefined") return;
    const coarse = this.deps.coarseOnly ?? defaultCoarseOnly;
    const handler = () => {
      if (document.visibilityState === "hidden" && coarse()) void this.finish();
    };
    document.addEventListener("visibilitychange", handler);
    this.offHidden = () => document.removeEventListener("visibilitychange", handler);
  }

  private stopClock(): void {
    if (this.clock !== null) clearInterval(this.clock);
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.clock = this.limitTimer = null;
    this.left.value = null;
  }

  private async closeCapture(wait: boolean): Promise<void> {
    const capture = this.capture;
    this.capture = null;
    if (!capture) return;
    if (wait) await capture.finishCapture().catch(() => {});
    capture.close();
  }

  private teardown(): void {
    this.run++;
    this.stopClock();
    void this.closeCapture(false);
    this.stream?.cancel();
  }

  private end(): void {
    this.stream = null;
    this.offOwner?.();
    this.offHidden?.();
    this.offOwner = this.offHidden = null;
    this.phase.value = "idle";
  }
}
