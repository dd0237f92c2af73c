// The open Room's live transcript: its transcript events, the partial utterances still being
// spoken, and the catch-up reads that fill what the stream missed.
import { signal } from "@preact/signals";
import { invoke } from "../../core/bridge";
import { isJsonObject, type JsonObject } from "../../errors/nativeErrors";
import { t } from "../../i18n";
import { TRANSCRIPT_EVENT } from "../live";

export const EVENTS_MAX = 200;
export const FINISHED_MAX = 1_000;
export const PAGES_MAX = 20;
export const READ_EVERY_MS = 15_000;
export const PARTIAL_MAX_AGE_MS = 30_000;
export const LIVE_PATH = "live?after_revision=";

export interface Partial {
  key: string;
  sessionId: string;
  utteranceId: string;
  revision: number;
  text: string;
  speaker: string;
  // When it arrived on this page: the service's clock may differ from this one.
  at: number;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const int = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function liveTranscriptOf(event: unknown): JsonObject | null {
  if (!isJsonObject(event) || !isJsonObject(event["meta"])) return null;
  const live = event["meta"]["live_transcript"];
  return isJsonObject(live) && Number.isInteger(live["version"]) ? live : null;
}

const versionOf = (event: JsonObject): number => (liveTranscriptOf(event)?.["version"] as number) ?? -1;
const idOf = (event: JsonObject): string => {
  const id = event["id"];
  return typeof id === "string" || typeof id === "number" ? String(id) : "";
};

export interface ReaderOptions {
  now?: () => number;
  request?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  // Each transcript event the reader takes in, for the Room's message list.
  onEvent?: (event: JsonObject) => void;
}

export class LiveTranscriptReader {
  // Oldest first.
  readonly events = signal<readonly JsonObject[]>([]);
  readonly partials = signal<readonly Partial[]>([]);
  readonly notice = signal<string | null>(null);
  private readonly finished = new Set<string>();
  private after = 0;
  private reading = false;
  private stopped = false;
  private readonly now: () => number;
  private readonly request: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

  constructor(
    readonly roomId: string,
    private readonly options: ReaderOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.request = options.request ?? (invoke as (c: string, a: Record<string, unknown>) => Promise<unknown>);
  }

  get cursor(): number {
    return this.after;
  }

  start(): () => void {
    const read = () => void this.catchUp();
    const onFrame = (e: Event) => {
      const frame = (e as CustomEvent<unknown>).detail;
      if (!isJsonObject(frame)) return;
      if (str(frame["room_id"]) !== this.roomId && str(frame["conversation_id"]) !== this.roomId) return;
      this.handleFrame(frame);
    };
    const tick = setInterval(() => {
      this.dropStale();
      if (document.visibilityState !== "hidden") read();
    }, READ_EVERY_MS);
    window.addEventListener(TRANSCRIPT_EVENT, onFrame);
    window.addEventListener("online", read);
    window.addEventListener("focus", read);
    read();
    return () => {
      this.stopped = true;
      clearInterval(tick);
      window.removeEventListener(TRANSCRIPT_EVENT, onFrame);
      window.removeEventListener("online", read);
      window.removeEventListener("focus", read);
    };
  }

  // Up to PAGES_MAX pages while the service has more; one read at a time, failures ignored.
  async catchUp(): Promise<void> {
    if (this.reading || this.stopped) return;
    this.reading = true;
    try {
      for (let page = 0; page < PAGES_MAX; page++) {
        let answer: unknown;
        try {
          answer = await this.request("transcript_request", {
            roomId: this.roomId,
            path: LIVE_PATH + String(this.after),
          });
        } catch {
          return;
        }
        if (this.stopped || !isJsonObject(answer)) return;
        if (Array.isArray(answer["events"]))
          for (const event of answer["events"]) if (isJsonObject(event)) this.takeEvent(event);
        if (Array.isArray(answer["partials"]))
          for (const partial of answer["partials"]) if (isJsonObject(partial)) this.takePartial(partial);
        const cursor = int(answer["cursor"]);
        if (cursor !== null) this.after = Math.max(this.after, cursor);
        if (answer["has_more"] !== true) return;
      }
    } finally {
      this.reading = false;
    }
  }

  handleFrame(frame: JsonObject): void {
    switch (str(frame["type"])) {
      case "room.transcript.gap":
        this.notice.value = str(frame["message"]) || null;
        return;
      case "room.transcript.review":
        if (frame["state"] === "unavailable")
          this.notice.value = t(
            "Live transcription continues. Transcript review is temporarily unavailable.",
          );
        return;
      case "room.transcript.revised":
        this.notice.value = null;
        if (isJsonObject(frame["event"])) this.takeEvent(frame["event"]);
        return;
      case "room.transcript.partial":
        this.takePartial(frame);
        return;
      case "room.message":
        this.takeEvent(frame);
        return;
    }
  }

  private finish(key: string): void {
    this.finished.delete(key);
    this.finished.add(key);
    while (this.finished.size > FINISHED_MAX) {
      const oldest = this.finished.values().next().value as string;
      this.finished.delete(oldest);
    }
    const partials = this.partials.peek();
    if (partials.some((p) => p.key === key)) this.partials.value = partials.filter((p) => p.key !== key);
  }

  private takeEvent(event: JsonObject): void {
    const live = liveTranscriptOf(event);
    const id = idOf(event);
    if (!live || !id) return;
    const source = isJsonObject(event["meta"]) ? event["meta"]["source"] : null;
    if (isJsonObject(source)) {
      const session = str(source["session_id"]);
      const utterance = str(source["source_utterance_id"]);
      if (session && utterance) this.finish(`${session}:${utterance}`);
    }
    const events = this.events.peek();
    const at = events.findIndex((e) => idOf(e) === id);
    if (at >= 0) {
      if (versionOf(events[at] as JsonObject) >= (live["version"] as number)) return;
      const next = [...events];
      next[at] = event;
      this.events.value = next;
    } else {
      this.events.value = [...events, event].slice(-EVENTS_MAX);
    }
    this.options.onEvent?.(event);
  }

  private takePartial(frame: JsonObject): void {
    const sessionId = str(frame["session_id"]);
    const utteranceId = str(frame["utterance_id"]);
    if (!sessionId || !utteranceId) return;
    const key = `${sessionId}:${utteranceId}`;
    if (this.finished.has(key)) return;
    const text = str(frame["text"]);
    if (!text.trim()) {
      this.finish(key);
      return;
    }
    const revision = int(frame["revision"]) ?? 0;
    const partials = this.partials.peek();
    const was = partials.find((p) => p.key === key);
    if (was && was.revision >= revision) return;
    const partial: Partial = {
      key,
      sessionId,
      utteranceId,
      revision,
      text,
      speaker: str(frame["speaker"]),
      at: this.now(),
    };
    this.partials.value = was ? partials.map((p) => (p.key === key ? partial : p)) : [...partials, partial];
  }

  dropStale(): void {
    const now = this.now();
    const partials = this.partials.peek();
    const kept = partials.filter((p) => now - p.at <= PARTIAL_MAX_AGE_MS);
    if (kept.length !== partials.length) this.partials.value = kept;
  }
}
