// The page's conversation recorder, one for every composer: it captures the microphone, cuts
// the audio into numbered chunks, uploads them one at a time for live transcription and
// finishes the recording. Audio lives only in this page's memory and goes once accepted.
import { signal } from "@preact/signals";
import { confirmDialog } from "../app/dialogs";
import { inShell, invoke } from "../core/bridge";
import { uuidV4 } from "../core/identity";
import { cutText } from "../core/text";
import { startStreamAwarePoller } from "../core/poller";
import { guessPlatform } from "../frame/platform";
import { msg, t } from "../i18n";
import { spokenLanguage } from "../voice/chooser";
import { VoiceAudioEngine } from "../voice/engine";
import { claimMicrophone, onMicrophoneTaken, setRecordingControl } from "../voice/owner";
import {
  backlogMs,
  BACKLOG_STOP_MS,
  chunkTarget,
  pcmBase64,
  RECORDING_LIMIT_MS,
  SAMPLES_PER_MS,
  shownDurationMs,
  wholeMsSamples,
} from "./chunking";
import {
  CLOSED_STATES,
  endsForGood,
  isCount,
  isUnfinished,
  readFailure,
  readRequests,
  readSnapshot,
  readSnapshots,
  recentOf,
  type RecordingFailure,
  type RecordingFile,
  type Snapshot,
} from "./snapshot";

export const OWNER = "recorder";
export const TITLE_MAX = 120;
export const PUMP_INTERVAL_MS = 500;
export const REFRESH_SPACING_MS = 2_000;
export const SILENCE_WARNING_MS = 3_000;
export const REQUESTS_INTERVAL_MS = 60_000;
export const REQUEST_EVENT = "recording.request";

export const TEXTS = {
  earlierStart: msg("An earlier start is pending. Finish its saved transcript before starting again."),
  alreadySaved: msg("This recording is already saved. Start a new recording."),
  liveUnavailable: msg(
    "Live transcription isn’t available here right now. Nothing was recorded. Try again in a few minutes.",
  ),
  silent: msg(
    "Vantor can’t hear your microphone, so nothing is being recorded. Check that it isn’t muted or in use by another app, or reload this page.",
  ),
  closedBeforeCapture: msg("Recording controls closed before capture started"),
  closed: msg("Recording controls closed"),
  behind: msg(
    "Transcription is behind. Capture stopped to keep audio only in a short memory buffer. Retry while Vantor Chat stays open.",
  ),
  limit: msg("The four-hour recording limit was reached."),
  backgroundApp: msg(
    "Recording stopped when Vantor went into the background. Keep Vantor on screen while recording.",
  ),
  backgroundBrowser: msg(
    "Recording stopped when this browser went into the background. Open the app for recording with the screen locked.",
  ),
  endedEarly: msg("This recording ended early. Only the accepted content was saved."),
  liveInterrupted: msg("Live transcription was interrupted. Finish the transcript saved in your Room."),
  stopRequested: msg("Recording stopped because your Agent or the Room ended it."),
  otherMicrophone: msg("Recording stopped because another microphone activity started."),
  invalidReceipt: msg("Invalid recording receipt"),
  notStarted: msg("Recording did not start. Retry starting before finishing."),
  stopFirst: msg("Stop the microphone before finishing the saved transcript."),
  waitUpload: msg("Wait for the current upload to finish, then try again."),
  finishConfirm: msg(
    "End this recording and keep the transcript already saved in your Room? Any untranscribed speech will be discarded, including on another device still recording.",
  ),
  finishConfirmed: msg("Discard pending audio and finish"),
  keepWaiting: msg("Keep waiting"),
  finished: msg("Finished with the transcript already saved in your Room."),
  recoveredStart: msg("Recovered an interrupted start request."),
  notClosed: msg(
    "The transcript was saved, but the recording did not finish closing. Finish the saved transcript before starting another recording.",
  ),
  recoveredInterrupted: msg(
    "Live transcription was interrupted. Finish the transcript saved in your Room, then start a new recording.",
  ),
  noLocalAudio: msg(
    "No audio is buffered here. If another device is still transcribing, return to it. Otherwise finish the transcript already saved in the Room.",
  ),
};

export type Phase = "idle" | "preparing" | "recording" | "saving" | "saved" | "interrupted";

export interface RecorderState {
  phase: Phase;
  // The panel is shown (else only the pill, while recording or saving).
  open: boolean;
  durationMs: number;
  pending: number;
  backlogMs: number;
  native: boolean;
  snapshot: Snapshot | null;
  // Why capture stopped or the start failed.
  error: string | null;
  // What the last upload, save or finish ran into; the next run retries.
  problem: string | null;
  notice: string | null;
  retryable: boolean;
  captureStarted: boolean;
  // False while no microphone frame came for 3 s.
  hearing: boolean;
  uploading: boolean;
  // The composer that opened it.
  agent: string | null;
  contextId: string | null;
  // The chat's own Room, when it has one.
  chatRoomId: string | null;
  // A Room an agent asked for; the person may turn to a new private Room instead.
  requestedRoomId: string | null;
  usePrivateRoom: boolean;
  title: string;
  consent: boolean;
  unfinished: Snapshot[];
  recent: Snapshot[];
}

export interface CaptureEngine {
  open(): Promise<void>;
  finishCapture(): Promise<void>;
  close(): void;
}

export type EngineFactory = (hooks: {
  onInput: (pcm: Int16Array) => void;
  onFailure: (message: string) => void;
}) => CaptureEngine;

export interface RecorderDeps {
  request?: (operation: string, payload: unknown, context: unknown) => Promise<unknown>;
  device?: (operation: string, payload: unknown) => Promise<unknown>;
  download?: (sessionId: string, kind: string) => Promise<unknown>;
  engine?: EngineFactory;
  now?: () => number;
  confirm?: (message: string, confirmLabel: string, cancelLabel: string) => Promise<boolean>;
  claim?: () => Promise<boolean>;
  // A device whose only pointer is coarse, where a hidden page cannot keep recording.
  touch?: () => boolean;
  inApp?: boolean;
  wakeLock?: () => Promise<{ release(): unknown } | null>;
  platform?: () => string;
  // The spoken language chosen for the account, or null to follow its language.
  language?: () => string | null;
}

interface Chunk {
  sequence: number;
  start: number;
  length: number;
  data: Int16Array;
}

// One recording's audio and counters; kept by session while this page holds audio for it.
class Capture {
  chunks: Chunk[] = [];
  nextSequence = 0;
  elapsedMs = 0;
  collected: Int16Array[] = [];
  collectedSamples = 0;
  capturing = false;
  stopping = false;
  engine: CaptureEngine | null = null;
  unwatch: () => void = () => {};

  constructor(
    readonly sessionId: string,
    readonly key: string,
  ) {}

  waitingBytes(): number {
    let bytes = 0;
    for (const c of this.chunks) bytes += c.data.length * 2;
    return bytes;
  }

  // The first `count` collected samples as one array; the rest stays collected.
  take(count: number): Int16Array {
    const out = new Int16Array(count);
    let filled = 0;
    while (filled < count) {
      const head = this.collected[0]!;
      const n = Math.min(head.length, count - filled);
      out.set(head.subarray(0, n), filled);
      filled += n;
      if (n === head.length) this.collected.shift();
      else this.collected[0] = head.subarray(n);
    }
    this.collectedSamples -= count;
    return out;
  }
}

const keyOf = (s: Snapshot) => `${s.customerId}:${s.ownerId}:${s.id}`;

function initialState(): RecorderState {
  return {
    phase: "idle",
    open: false,
    durationMs: 0,
    pending: 0,
    backlogMs: 0,
    native: false,
    snapshot: null,
    error: null,
    problem: null,
    notice: null,
    retryable: false,
    captureStarted: false,
    hearing: true,
    uploading: false,
    agent: null,
    contextId: null,
    chatRoomId: null,
    requestedRoomId: null,
    usePrivateRoom: false,
    title: "",
    consent: false,
    unfinished: [],
    recent: [],
  };
}

class StartRefused extends Error {}

// Why capture must stop now: too much audio waits in memory, or the recording is too long.
export function captureLimit(backlog: number, duration: number): string | null {
  if (backlog >= BACKLOG_STOP_MS) return t(TEXTS.behind);
  if (duration >= RECORDING_LIMIT_MS) return t(TEXTS.limit);
  return null;
}

export class Recorder {
  readonly state = signal<RecorderState>(initialState());
  private readonly deps: Required<Omit<RecorderDeps, "wakeLock">> & Pick<RecorderDeps, "wakeLock">;
  private readonly captures = new Map<string, Capture>();
  // Start payloads not yet followed by an open microphone, as JSON by request id.
  private readonly startPayloads = new Map<string, string>();
  private readonly seenRequests = new Set<string>();
  private requestId = uuidV4();
  private current: Capture | null = null;
  private starting = false;
  private viewClosed = false;
  private running = false;
  private rerun = false;
  private pumpTimer: ReturnType<typeof setTimeout> | null = null;
  private lastGetAt = Number.NEGATIVE_INFINITY;
  private refreshing = false;
  private lastFrameAt = 0;

  constructor(deps: RecorderDeps = {}) {
    this.deps = {
      request: (operation, payload, context) =>
        invoke("recording_request_status", { operation, payload, context }),
      device: (operation, payload) => invoke("recording_device", { operation, payload }),
      download: (sessionId, kind) => invoke("recording_download", { sessionId, kind }),
      engine: (hooks) => new VoiceAudioEngine({ inRoom: true, platform: this.deps.platform(), ...hooks }),
      now: Date.now,
      confirm: (message, confirmLabel, cancelLabel) => confirmDialog({ message, confirmLabel, cancelLabel }),
      claim: () => claimMicrophone(OWNER, { recording: true }),
      touch: () =>
        typeof window.matchMedia === "function" &&
        window.matchMedia("(pointer: coarse)").matches &&
        !window.matchMedia("(any-pointer: fine)").matches,
      inApp: inShell(),
      wakeLock: defaultWakeLock,
      platform: () => guessPlatform().os,
      language: () => spokenLanguage().choices.peek()?.language ?? null,
      ...deps,
    };
  }

  private patch(change: Partial<RecorderState>): void {
    const before = this.state.peek();
    const next = { ...before, ...change };
    // A stop with a reason shows itself even when the panel was put away.
    if ((next.error && next.error !== before.error) || (next.notice && next.notice !== before.notice))
      next.open = true;
    this.state.value = next;
  }

  // ---- the composer and the panel

  // The composer's agent and conversation; what a start records for.
  bind(agent: string | null, contextId: string | null, chatRoomId: string | null = null): void {
    const s = this.state.peek();
    if (s.agent === agent && s.contextId === contextId && s.chatRoomId === chatRoomId) return;
    if (this.underWay()) return;
    this.patch({ agent, contextId, chatRoomId });
  }

  openPanel(): void {
    this.patch({ open: true });
    void this.refreshLists();
  }

  minimize(): void {
    this.patch({ open: false });
  }

  // The recorder's view went away: capture stops, the recording stays resumable from the list.
  closeView(): void {
    this.patch({ open: false });
    const phase = this.state.peek().phase;
    if (phase === "preparing") this.viewClosed = true;
    else if (phase === "recording") void this.stopCapture(t(TEXTS.closed));
  }

  setTitle(title: string): void {
    this.patch({ title: cutText(title, TITLE_MAX) });
  }

  setConsent(consent: boolean): void {
    this.patch({ consent });
  }

  usePrivateRoom(): void {
    this.patch({ usePrivateRoom: true });
  }

  // A fresh recorder for the next conversation.
  reset(): void {
    if (this.underWay()) return;
    const s = this.state.peek();
    this.current = null;
    this.state.value = {
      ...initialState(),
      open: true,
      agent: s.agent,
      contextId: s.contextId,
      chatRoomId: s.chatRoomId,
      unfinished: s.unfinished,
      recent: s.recent,
    };
  }

  underWay(): boolean {
    const phase = this.state.peek().phase;
    return phase === "preparing" || phase === "recording" || phase === "saving";
  }

  capturing(): boolean {
    const phase = this.state.peek().phase;
    return phase === "preparing" || (phase === "recording" && !!this.current?.capturing);
  }

  blocked(): boolean {
    return this.state.peek().unfinished.length > 0;
  }

  canStart(): boolean {
    const s = this.state.peek();
    return s.consent && !!s.agent && !this.blocked() && !this.underWay() && !this.starting;
  }

  roomId(): string | null {
    const s = this.state.peek();
    if (s.requestedRoomId && !s.usePrivateRoom) return s.requestedRoomId;
    return s.chatRoomId;
  }

  private context(roomId: string | null = this.state.peek().snapshot?.roomId ?? this.roomId()): unknown {
    const agent = this.state.peek().agent;
    return roomId ? { agent, room: roomId } : { agent };
  }

  // ---- starting

  async start(): Promise<void> {
    if (!this.canStart()) return;
    this.starting = true;
    this.viewClosed = false;
    try {
      await this.runStart();
    } finally {
      this.starting = false;
    }
  }

  private startPayload(): Record<string, unknown> {
    const s = this.state.peek();
    const payload: Record<string, unknown> = {
      request_id: this.requestId,
      agent: s.agent,
      context_id: s.contextId,
      room_id: this.roomId(),
      title: cutText(s.title.trim(), TITLE_MAX),
      recording_mode: "off",
      live_transcription: true,
      consent: s.consent,
    };
    const language = this.deps.language();
    if (language) payload["language"] = language;
    return payload;
  }

  private async runStart(): Promise<void> {
    if (!(await this.deps.claim())) return;
    this.patch({
      phase: "preparing",
      error: null,
      problem: null,
      notice: null,
      retryable: false,
      captureStarted: false,
      snapshot: null,
      hearing: true,
      durationMs: 0,
      pending: 0,
      backlogMs: 0,
    });
    // The native recorder would keep recording with the screen locked; this build has none.
    const native = await this.deps.device("available", {}).then(
      (a) => (a as { available?: unknown } | null)?.available === true,
      () => false,
    );
    this.patch({ native });

    const payload = this.startPayload();
    const requestId = String(payload["request_id"]);
    const text = JSON.stringify(payload);
    const remembered = this.startPayloads.get(requestId);
    if (remembered !== undefined && remembered !== text) {
      this.patch({ phase: "idle", error: t(TEXTS.earlierStart), retryable: false });
      return;
    }
    this.startPayloads.set(requestId, text);

    let capture: Capture | null = null;
    let snapshot: Snapshot | null = null;
    let engine: CaptureEngine | null = null;
    try {
      const answer = await this.deps.request("create", payload, this.context(this.roomId()));
      snapshot = readSnapshot(answer);
      if (!snapshot) throw new Error(t(TEXTS.invalidReceipt));
      if (snapshot.finalSequence !== null) throw new StartRefused(t(TEXTS.alreadySaved));
      if (!snapshot.liveTranscription) throw new StartRefused(t(TEXTS.liveUnavailable));
      if (this.viewClosed) throw new StartRefused(t(TEXTS.closedBeforeCapture));
      capture = new Capture(snapshot.id, keyOf(snapshot));
      capture.nextSequence = snapshot.nextSequence;
      const owned = capture;
      engine = this.deps.engine({
        onInput: (pcm) => this.onFrame(owned, pcm),
        onFailure: (message) => void this.stopCapture(message, owned),
      });
      capture.engine = engine;
      this.patch({ snapshot });
      await engine.open();
    } catch (error) {
      engine?.close();
      await this.startFailed(error, snapshot);
      return;
    }
    this.startPayloads.delete(requestId);
    this.requestId = uuidV4();
    this.captures.set(capture.key, capture);
    this.current = capture;
    capture.capturing = true;
    this.lastFrameAt = this.deps.now();
    this.lastGetAt = this.deps.now();
    capture.unwatch = this.watch(capture);
    this.patch({ phase: "recording", captureStarted: true, snapshot });
    if (this.viewClosed) void this.stopCapture(t(TEXTS.closed), capture);
    this.requestPump();
  }

  private async startFailed(error: unknown, snapshot: Snapshot | null): Promise<void> {
    const failure = readFailure(error);
    const refused = error instanceof StartRefused;
    const finalFailure =
      endsForGood(failure) ||
      (snapshot === null && failure.status !== null && failure.status >= 400 && failure.status < 500);
    // Only a failure that may pass keeps its payload for "Retry starting".
    if (refused || finalFailure || snapshot !== null) {
      this.startPayloads.delete(this.requestId);
      this.requestId = uuidV4();
    }
    if (finalFailure) {
      this.patch({ phase: "idle", error: failure.message, retryable: false, snapshot });
      return;
    }
    this.patch({ phase: "interrupted", error: failure.message, retryable: true, snapshot });
    if (snapshot && snapshot.finalSequence === null && snapshot.nextSequence === 0) {
      // An empty session is closed at once, so that it does not block the next start.
      try {
        const answer = await this.deps.request(
          "stop",
          { session_id: snapshot.id, final_sequence: 0, duration_ms: 0 },
          this.context(snapshot.roomId),
        );
        this.patch({ phase: "saved", snapshot: readSnapshot(answer) ?? snapshot });
      } catch (stopError) {
        this.patch({ problem: readFailure(stopError).message });
      }
      void this.refreshLists();
    }
  }

  retryStart(): Promise<void> {
    const s = this.state.peek();
    if (s.phase !== "interrupted" && s.phase !== "idle" && s.phase !== "saved") return Promise.resolve();
    this.patch({ phase: "idle" });
    return this.start();
  }

  // ---- capture

  private watch(capture: Capture): () => void {
    const onVisibility = () => {
      if (document.visibilityState !== "hidden" || !this.deps.touch()) return;
      void this.stopCapture(t(this.deps.inApp ? TEXTS.backgroundApp : TEXTS.backgroundBrowser), capture);
    };
    const onPageHide = () => void this.stopCapture(null, capture);
    const onOnline = () => this.requestPump();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("online", onOnline);
    const offOwner = onMicrophoneTaken(OWNER, () => void this.stopCapture(t(TEXTS.otherMicrophone), capture));
    const silence = setInterval(() => {
      if (this.deps.now() - this.lastFrameAt >= SILENCE_WARNING_MS && this.state.peek().hearing)
        this.patch({ hearing: false });
    }, SILENCE_WARNING_MS / 6);
    let lock: { release(): unknown } | null = null;
    let released = false;
    void this.deps.wakeLock?.().then(
      (l) => {
        if (released) void l?.release();
        else lock = l;
      },
      () => {},
    );
    return () => {
      released = true;
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
      window.removeEventListener("online", onOnline);
      offOwner();
      clearInterval(silence);
      void Promise.resolve(lock?.release()).catch(() => {});
    };
  }

  private onFrame(capture: Capture, pcm: Int16Array): void {
    if (!capture.capturing) return;
    this.lastFrameAt = this.deps.now();
    if (!this.state.peek().hearing) this.patch({ hearing: true });
    capture.collected.push(pcm);
    capture.collectedSamples += pcm.length;
    this.cut(capture, false);
    this.measure(capture);
    if (capture.stopping) return;
    const s = this.state.peek();
    const reason = captureLimit(s.backlogMs, s.durationMs);
    if (reason) void this.stopCapture(reason, capture);
  }

  private cut(capture: Capture, last: boolean): void {
    for (;;) {
      const target = chunkTarget({
        uploading: this.state.peek().uploading,
        waitingBytes: capture.waitingBytes(),
        liveFrameMaxBytes: this.state.peek().snapshot?.liveFrameMaxBytes,
      });
      if (capture.collectedSamples < target) break;
      this.addChunk(capture, capture.take(target));
    }
    if (!last) return;
    const rest = wholeMsSamples(capture.collectedSamples);
    if (rest > 0) this.addChunk(capture, capture.take(rest));
    capture.collected = [];
    capture.collectedSamples = 0;
  }

  private addChunk(capture: Capture, data: Int16Array): void {
    const length = data.length / SAMPLES_PER_MS;
    capture.chunks.push({ sequence: capture.nextSequence++, start: capture.elapsedMs, length, data });
    capture.elapsedMs += length;
    this.requestPump();
  }

  private measure(capture: Capture): void {
    if (capture !== this.current) return;
    this.patch({
      durationMs: shownDurationMs(capture.elapsedMs, capture.collectedSamples),
      backlogMs: backlogMs(capture.waitingBytes(), capture.collectedSamples),
      pending: capture.chunks.length,
    });
  }

  // "Stop and save", or capture ending for `reason`: the last audio is flushed and saving runs.
  async stopCapture(reason: string | null = null, capture: Capture | null = this.current): Promise<void> {
    if (!capture || !capture.capturing || capture.stopping) return;
    capture.stopping = true;
    capture.unwatch();
    if (reason && capture === this.current) this.patch({ error: reason });
    await capture.engine?.finishCapture().catch(() => {});
    capture.engine?.close();
    capture.engine = null;
    capture.capturing = false;
    capture.stopping = false;
    this.cut(capture, true);
    this.measure(capture);
    if (capture === this.current && this.state.peek().phase === "recording") this.patch({ phase: "saving" });
    this.requestPump();
  }

  // ---- the upload pump

  requestPump(): void {
    if (this.running) {
      this.rerun = true;
      return;
    }
    if (this.pumpTimer !== null) clearTimeout(this.pumpTimer);
    this.pumpTimer = null;
    void this.pump();
  }

  retrySaving(): void {
    this.patch({ problem: null });
    this.requestPump();
  }

  private async pump(): Promise<void> {
    this.running = true;
    try {
      do {
        this.rerun = false;
        await this.pumpOnce();
      } while (this.rerun);
    } finally {
      this.running = false;
    }
    const phase = this.state.peek().phase;
    if ((phase === "recording" || phase === "saving") && this.pumpTimer === null)
      this.pumpTimer = setTimeout(() => {
        this.pumpTimer = null;
        this.requestPump();
      }, PUMP_INTERVAL_MS);
  }

  private get(sessionId: string, roomId: string | null): Promise<Snapshot | null> {
    this.lastGetAt = this.deps.now();
    return this.deps.request("get", { session_id: sessionId }, this.context(roomId)).then(readSnapshot);
  }

  // The held snapshot, refreshed in the background at most every 2 s while recording or saving.
  private refresh(capture: Capture, held: Snapshot): void {
    if (this.refreshing || this.deps.now() - this.lastGetAt < REFRESH_SPACING_MS) return;
    this.refreshing = true;
    this.get(capture.sessionId, held.roomId)
      .then((got) => {
        const now = this.state.peek().snapshot;
        if (!got || capture !== this.current || !now || now.id !== got.id) return;
        this.patch({ snapshot: { ...got, nextSequence: Math.max(now.nextSequence, got.nextSequence) } });
        if (got.finalSequence !== null || got.liveInterrupted || got.stopRequested) this.requestPump();
      })
      .catch(() => {})
      .finally(() => {
        this.refreshing = false;
      });
  }

  private async pumpOnce(): Promise<void> {
    const capture = this.current;
    const s = this.state.peek();
    if (!capture || !s.snapshot || s.snapshot.id !== capture.sessionId) return;
    if (s.phase !== "recording" && s.phase !== "saving") return;
    try {
      let snap: Snapshot = s.snapshot;
      this.refresh(capture, snap);
      if (this.settle(capture, snap)) return;
      for (;;) {
        capture.chunks = capture.chunks.filter((c) => c.sequence >= snap.nextSequence);
        const chunk = capture.chunks[0];
        if (!chunk) break;
        this.patch({ uploading: true });
        let receipt: unknown;
        try {
          receipt = await this.deps.request(
            "audio",
            {
              session_id: capture.sessionId,
              sequence: chunk.sequence,
              started_at_ms: chunk.start,
              pcm_base64: pcmBase64(chunk.data),
            },
            this.context(snap.roomId),
          );
        } finally {
          this.patch({ uploading: false });
        }
        const next = (receipt as { next_sequence?: unknown } | null)?.next_sequence;
        if (!isCount(next)) throw new Error(t(TEXTS.invalidReceipt));
        const duration = (receipt as { duration_ms?: unknown }).duration_ms;
        const latest: Snapshot = this.state.peek().snapshot ?? snap;
        snap = {
          ...latest,
          nextSequence: Math.max(latest.nextSequence, next),
          durationMs: isCount(duration) ? duration : Math.max(latest.durationMs, chunk.start + chunk.length),
        };
        capture.chunks = capture.chunks.filter((c) => c.sequence >= snap.nextSequence);
        this.patch({ snapshot: snap, problem: null });
        this.measure(capture);
        if (next <= chunk.sequence) break; // not taken: the next run offers it again
        if (this.settle(capture, this.state.peek().snapshot ?? snap)) return;
      }
      if (capture.capturing || capture.chunks.length > 0) return;
      if (snap.nextSequence !== capture.nextSequence) {
        const reread = await this.get(capture.sessionId, snap.roomId);
        if (!reread) return;
        snap = reread;
        this.patch({ snapshot: snap });
        if (this.settle(capture, snap) || snap.nextSequence !== capture.nextSequence) return;
      }
      const answer = await this.deps.request(
        "stop",
        {
          session_id: capture.sessionId,
          final_sequence: capture.nextSequence,
          duration_ms: Math.max(snap.durationMs, capture.elapsedMs),
        },
        this.context(snap.roomId),
      );
      this.saved(capture, readSnapshot(answer) ?? snap, null);
    } catch (error) {
      this.failed(capture, readFailure(error));
    }
  }

  private failed(capture: Capture, failure: RecordingFailure): void {
    if (capture !== this.current) return;
    if (!endsForGood(failure)) {
      this.patch({ problem: failure.message });
      return;
    }
    void this.stopCapture(null, capture);
    this.patch({ phase: "interrupted", error: failure.message, retryable: false });
  }

  // What a snapshot itself decides; true when the pump has nothing more to do.
  private settle(capture: Capture, snap: Snapshot): boolean {
    if (snap.finalSequence !== null) {
      this.saved(capture, snap, snap.state === "ended" ? null : t(TEXTS.endedEarly));
      return true;
    }
    if (snap.liveInterrupted) {
      void this.stopCapture(null, capture);
      this.patch({ phase: "interrupted", error: t(TEXTS.liveInterrupted), retryable: false });
      return true;
    }
    if (snap.stopRequested && capture.capturing && !capture.stopping) {
      this.patch({ notice: t(TEXTS.stopRequested) });
      void this.stopCapture(null, capture);
    }
    return false;
  }

  private saved(capture: Capture, snap: Snapshot, notice: string | null): void {
    capture.unwatch();
    capture.engine?.close();
    capture.engine = null;
    capture.capturing = false;
    capture.chunks = [];
    capture.collected = [];
    capture.collectedSamples = 0;
    this.captures.delete(capture.key);
    const change: Partial<RecorderState> = { phase: "saved", snapshot: snap, pending: 0, backlogMs: 0 };
    if (notice) change.notice = notice;
    this.patch(change);
    void this.refreshLists();
  }

  // ---- finishing with what was accepted

  async finishAccepted(): Promise<void> {
    const s = this.state.peek();
    const capture = this.current;
    let refusal: string | null = null;
    if (!s.snapshot) refusal = t(TEXTS.notStarted);
    else if (capture?.capturing || capture?.stopping || s.phase === "preparing") refusal = t(TEXTS.stopFirst);
    else if (s.uploading) refusal = t(TEXTS.waitUpload);
    if (refusal || !s.snapshot) {
      this.patch({ problem: refusal });
      return;
    }
    const snapshot = s.snapshot;
    const confirmed = await this.deps.confirm(
      t(TEXTS.finishConfirm),
      t(TEXTS.finishConfirmed),
      t(TEXTS.keepWaiting),
    );
    if (!confirmed) return;
    try {
      const answer = await this.deps.request(
        "finish-accepted",
        { session_id: snapshot.id },
        this.context(snapshot.roomId),
      );
      const finished = readSnapshot(answer) ?? snapshot;
      if (capture && capture.sessionId === snapshot.id) this.saved(capture, finished, t(TEXTS.finished));
      else {
        this.patch({ phase: "saved", snapshot: finished, notice: t(TEXTS.finished) });
        void this.refreshLists();
      }
      this.patch({ error: null, problem: null });
    } catch (error) {
      this.patch({ problem: readFailure(error).message });
    }
  }

  // ---- recovery of an unfinished recording

  async resume(sessionId: string): Promise<void> {
    if (this.starting) return;
    const listed = this.state.peek().unfinished.find((u) => u.id === sessionId) ?? null;
    let snap: Snapshot | null;
    try {
      snap = await this.get(sessionId, listed?.roomId ?? null);
    } catch (error) {
      this.patch({ problem: readFailure(error).message });
      return;
    }
    if (!snap) return;
    const held = this.captures.get(keyOf(snap)) ?? null;
    // Another recording's capture of this page stops first; its counters carry on here.
    if (held?.capturing) await this.stopCapture(null, held);
    if (this.current && this.current !== held && this.current.capturing) await this.stopCapture(null);
    let notice: string | null = null;
    const payload = snap.requestId ? this.startPayloads.get(snap.requestId) : undefined;
    if (payload !== undefined && snap.requestId) {
      try {
        snap =
          readSnapshot(await this.deps.request("create", JSON.parse(payload), this.context(snap.roomId))) ??
          snap;
        this.startPayloads.delete(snap.requestId ?? "");
        notice = t(TEXTS.recoveredStart);
      } catch (error) {
        this.patch({ problem: readFailure(error).message });
      }
    }
    const capture = held ?? new Capture(snap.id, keyOf(snap));
    this.current = capture;
    const base: Partial<RecorderState> = {
      open: true,
      snapshot: snap,
      error: null,
      problem: null,
      notice,
      retryable: false,
      captureStarted: true,
      title: snap.title,
    };
    if (snap.finalSequence !== null) {
      if (!CLOSED_STATES.has(snap.state)) {
        this.patch({ ...base, phase: "interrupted", error: t(TEXTS.notClosed) });
        return;
      }
      this.patch(base);
      this.saved(capture, snap, snap.state === "ended" ? notice : t(TEXTS.endedEarly));
      return;
    }
    if (snap.liveInterrupted) {
      this.patch({ ...base, phase: "interrupted", error: t(TEXTS.recoveredInterrupted) });
      return;
    }
    if (!held) {
      this.patch({ ...base, phase: "interrupted", error: t(TEXTS.noLocalAudio) });
      return;
    }
    const highest = held.chunks.reduce((m, c) => Math.max(m, c.sequence), -1);
    held.nextSequence = Math.max(snap.nextSequence, highest + 1);
    this.patch({ ...base, phase: "saving" });
    this.measure(held);
    this.requestPump();
  }

  // ---- lists, requests and downloads

  async refreshLists(): Promise<void> {
    try {
      const all = readSnapshots(await this.deps.request("list", {}, this.context(null)));
      this.patch({ unfinished: all.filter(isUnfinished), recent: recentOf(all) });
    } catch {
      // the lists keep what they showed
    }
  }

  async readRequests(agent: string, contextId: string | null): Promise<void> {
    const answer = await this.deps.request("requests", { agent, context_id: contextId }, { agent });
    for (const request of readRequests(answer)) {
      if (this.seenRequests.has(request.id)) continue;
      this.seenRequests.add(request.id);
      if (this.underWay()) continue;
      if (this.state.peek().phase === "saved" || this.state.peek().phase === "interrupted") this.reset();
      this.patch({
        open: true,
        title: cutText(request.title, TITLE_MAX),
        requestedRoomId: request.roomId,
        usePrivateRoom: false,
      });
      void this.refreshLists();
    }
  }

  // Reads the agent's recording requests at once, every minute while visible and on each
  // "recording.request" event, until the returned function is called.
  watchRequests(agent: string, contextId: string | null): () => void {
    return startStreamAwarePoller({
      read: () => this.readRequests(agent, contextId),
      intervalMs: REQUESTS_INTERVAL_MS,
      matcher: (frame) => frame.type === REQUEST_EVENT,
      refreshDelayMs: 0,
      now: this.deps.now,
    });
  }

  async download(file: RecordingFile): Promise<void> {
    const snap = this.state.peek().snapshot;
    if (!snap) return;
    try {
      await this.deps.download(snap.id, file.kind);
    } catch (error) {
      this.patch({ problem: readFailure(error).message });
    }
  }
}

function defaultWakeLock(): Promise<{ release(): unknown } | null> {
  const lock = (navigator as { wakeLock?: { request(kind: string): Promise<{ release(): unknown }> } })
    .wakeLock;
  return lock ? lock.request("screen") : Promise.resolve(null);
}

let pageRecorder: Recorder | null = null;

// The one recorder of this page; other voice surfaces ask it before taking the microphone.
export function recorder(): Recorder {
  if (!pageRecorder) {
    const created = new Recorder();
    pageRecorder = created;
    setRecordingControl({ recording: () => created.capturing(), stop: () => created.stopCapture() });
  }
  return pageRecorder;
}
