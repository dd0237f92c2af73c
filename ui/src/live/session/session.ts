// One viewer's live media session with an agent's (or a host's) computer: token, room,
// publisher and track choice, the H.264 fallback, the stall watchdog, diagnostics and notices.
import { signal } from "@preact/signals";
import { invoke } from "../../core/bridge";
import { t } from "../../i18n";
import type { MessageDescriptor } from "../../i18n/types";
import type { StorageArea } from "../../core/storage";
import type { LiveCaps } from "../caps";
import type {
  RefusedReason,
  ScreenCryptoOptions,
  ScreenCryptoSession,
  ScreenCryptoState,
} from "../e2ee/session";
import { directSetting, livePlan, type DirectSetting } from "../plan";
import type { DirectPath, DirectPrep } from "./directHooks";
import {
  DESKTOP_TOPIC,
  FILES_TOPIC,
  nextDecodedFrame,
  roomOptions,
  SCREEN_TOPIC,
  type ByteStreamHandler,
  type OutgoingByteStream,
  type Room,
  type RoomEvents,
  type RoomFactory,
  type RoomParticipant,
  type RoomVideoTrack,
  type StreamBytesOptions,
  type TrackView,
} from "./room";
import { NOTICE, STATUS } from "./texts";

export const TOKEN_ATTEMPTS = 15;
export const TOKEN_RETRY_MS = 2_000;
export const STALL_MS = 15_000;
export const LIST_MS = 10_000;
export const FOLLOW_LIST_MS = 1_500;
export const SAMPLE_MS = 15_000;
export const CODEC_WAIT_MS = 2_500;
export const STATUS_HOLD_MS = 60_000;
// A track name ending so comes from a publisher that encrypts its screen.
export const E2EE_SUFFIX = "+e2ee";
// The track name of a publisher with one track per capture target.
export const TARGET_TRACK = "desktop-target-v1";

const baseName = (name: string) => (name.endsWith(E2EE_SUFFIX) ? name.slice(0, -E2EE_SUFFIX.length) : name);

export type LiveTarget = { kind: "agent"; id: string } | { kind: "host"; id: string };

export interface ScreenNotice {
  kind: "upgrade" | "replaced";
  message: string;
  upgradeAvailable: boolean;
}

export interface LiveSessionOptions {
  target: LiveTarget;
  caps: () => Promise<LiveCaps>;
  // Loads the media library on first use.
  rooms: () => Promise<RoomFactory>;
  requireEncryption?: boolean;
  // The stored direct setting when not given.
  direct?: DirectSetting;
  // Loads the direct path on first use; without it the media server is always used.
  directPath?: () => Promise<DirectPath | null>;
  // Makes the screen encryption session; null where this runtime cannot.
  crypto?: (options: ScreenCryptoOptions) => Promise<ScreenCryptoSession | null>;
  storage?: StorageArea;
  // The input layer lets go of held keys and buttons; the publisher is told by the session.
  onReleaseAll?: (reason: string) => void;
  // File transfer and clipboard let go of this connection's state: on a new connection, a new
  // publisher and a disconnect.
  onReset?: () => void;
  // Byte streams on the files topic, with the sender's identity.
  onFileStream?: ByteStreamHandler;
  // A publisher message for the viewer (windows, pointer, clipboard, control…).
  onPublisherMessage?: (message: Record<string, unknown>) => void;
  log?: (line: string) => void;
}

interface Attached {
  track: RoomVideoTrack;
  detach(): void;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function parseJson(payload: Uint8Array): unknown {
  try {
    return JSON.parse(new TextDecoder().decode(payload));
  } catch {
    return null;
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error["message"] === "string") return error["message"];
  return String(error);
}

// The four live-media commands reject with {code, reason, retryable}; only a non-empty reason
// makes it one of them.
function desktopError(error: unknown): { code: string; reason: string; retryable: boolean } | null {
  if (!isRecord(error) || typeof error["reason"] !== "string" || error["reason"] === "") return null;
  return {
    code: typeof error["code"] === "string" ? error["code"] : "",
    reason: error["reason"],
    retryable: error["retryable"] === true,
  };
}

export function liveCodecName(codec: string): string {
  const name = codec.replace(/^video\//i, "").toUpperCase();
  return name === "" ? "video" : name;
}

export function screenNotice(raw: unknown): ScreenNotice | null {
  if (!isRecord(raw) || raw["kind"] !== "replaced") return null;
  const code = raw["code"];
  const params = isRecord(raw["params"]) ? raw["params"] : {};
  const name = typeof params["name"] === "string" ? params["name"].trim() : "";
  const given = typeof raw["message"] === "string" && raw["message"] !== "" ? raw["message"] : null;
  let first: string | null = null;
  if (code === "screen_opened_in_another_window") first = t(NOTICE.anotherWindow);
  else if (code === "screen_opened_by_person" && name !== "") first = t(NOTICE.byPerson, { name });
  else if (code === "screen_opened_by_someone") first = t(NOTICE.bySomeone);
  const message =
    first === null
      ? (given ?? t(NOTICE.elsewhere))
      : `${first} ${raw["reason"] === "one_screen" ? t(NOTICE.oneScreen) : t(NOTICE.allInUse)}`;
  return { kind: "replaced", message, upgradeAvailable: raw["upgrade_available"] === true };
}

export class LiveSession {
  readonly status = signal("");
  readonly stalled = signal(false);
  readonly live = signal(false);
  readonly notice = signal<ScreenNotice | null>(null);
  // The screen is encrypted and this viewer may not show it.
  readonly refused = signal<RefusedReason | null>(null);
  readonly encryption = signal<ScreenCryptoState>({ state: "off" });
  // The track shown, for the viewer's picture.
  readonly view = signal<TrackView | null>(null);
  // The publisher's tracks are one per capture target.
  readonly captureTargets = signal(false);
  // This webview cannot show a live screen at all: nothing to recover.
  readonly noLiveView = signal(false);
  // Counts connection attempts; the recovery card is kept per attempt.
  readonly attempts = signal(0);
  // Settings from the token answer the viewer's input and files read.
  readonly access = signal({
    inputEnabled: true,
    clipboard: false,
    filesPlanBlocked: false,
    viewOnlyReason: "",
  });

  // The sid of the track being shown, for the viewer's capture targets and pointers.
  readonly shownSid = signal<string | null>(null);

  readonly opts: LiveSessionOptions;
  private video: HTMLVideoElement | null = null;
  // The track the viewer asked for; taken as soon as it arrives, before any other choice.
  private wantedSid: string | null = null;
  private attempt = 0;
  private room: Room | null = null;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private stallTimer: ReturnType<typeof setTimeout> | null = null;
  private codecTimer: ReturnType<typeof setTimeout> | null = null;
  private listTimer: ReturnType<typeof setInterval> | null = null;
  private sampleTimer: ReturnType<typeof setInterval> | null = null;
  private followTimer: ReturnType<typeof setInterval> | null = null;
  private following = false;
  private begun = 0;
  private diagnosticId: string | null = null;
  private offered: string[] = [];
  private encrypted = false;
  private crypto: ScreenCryptoSession | null = null;
  private groupKeys = new Map<number, Uint8Array>();
  private directFailed = false;
  private onDirect = false;
  private targetTrack: string | null = null;
  private fellBack = false;
  private publisher: RoomParticipant | null = null;
  private attached: Attached | null = null;
  private codec = "";
  private statusSenders = new Set<string>();
  private heldStatus: { message: Record<string, unknown>; from: string; until: number } | null = null;
  private publisherStatus: Record<string, unknown> | null = null;
  private figures: Record<string, number | string> = {};
  private disposed = false;

  constructor(options: LiveSessionOptions) {
    this.opts = options;
  }

  get attemptCount(): number {
    return this.attempt;
  }

  // Connects; a running attempt is torn down first.
  async start(): Promise<void> {
    await this.teardown();
    if (this.disposed) return;
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt && !this.disposed;
    this.attempts.value = attempt;
    this.notice.value = null;
    this.refused.value = null;
    this.encryption.value = { state: "off" };
    this.fellBack = false;
    this.onDirect = false;
    this.targetTrack = null;
    this.captureTargets.value = false;
    this.groupKeys.clear();
    this.figures = {};
    this.begun = Date.now();
    const caps = await this.opts.caps().catch(() => null);
    if (!current()) return;
    const require = this.opts.requireEncryption ?? false;
    const setting = this.opts.direct ?? directSetting();
    const plan = caps
      ? livePlan(caps, { requireEncryption: require, direct: setting, directFailed: this.directFailed })
      : null;
    if (!plan || plan.kind === "unavailable") {
      // Nothing here can show the screen; asking for a token would still close another viewer's.
      this.status.value = t(plan?.message ?? STATUS.unavailable);
      this.stalled.value = true;
      this.noLiveView.value = plan !== null;
      return;
    }
    this.setStatus(STATUS.connecting);
    this.stalled.value = false;
    this.restartStall();
    if (plan.encryption === "unsupported") return this.refuse("unsupported");

    let videoCodecs = plan.videoCodecs;
    let crypto: ScreenCryptoSession | null = null;
    if (plan.encryption === "on") {
      crypto = await this.makeCrypto(attempt, require);
      if (!current()) return crypto?.dispose();
      if (!crypto) {
        if (require) return this.refuse("unsupported");
        videoCodecs = caps?.receivableCodecs.length ? [...caps.receivableCodecs] : ["h264"];
      }
    }
    this.crypto = crypto;
    this.encrypted = crypto !== null;
    this.offered = videoCodecs;

    let path: DirectPath | null = null;
    let prep: DirectPrep | null = null;
    if (crypto && plan.direct && this.opts.directPath) {
      path = await this.opts.directPath().catch(() => null);
      prep = path ? await path.prepare().catch(() => null) : null;
      if (!current()) return;
    }

    let answer: Record<string, unknown> | null = null;
    for (let n = 1; n <= TOKEN_ATTEMPTS && answer === null; n++) {
      try {
        const got = await this.token(videoCodecs, crypto, prep);
        answer = isRecord(got) ? got : {};
      } catch (error) {
        if (!current()) return;
        const known = desktopError(error);
        const text = known ? t(STATUS.unavailable) : errorText(error);
        if (!known?.retryable || n === TOKEN_ATTEMPTS) return this.fail(error, text);
        this.status.value = t(STATUS.repairing, { reason: text });
        await this.sleep(TOKEN_RETRY_MS);
      }
      if (!current()) return;
    }
    if (!answer) return;
    this.figures["token_ms"] = Date.now() - this.begun;
    this.diagnosticId =
      typeof answer["diagnostic_id"] === "string" && answer["diagnostic_id"] ? answer["diagnostic_id"] : null;
    const inputEnabled = answer["input_enabled"] !== false;
    this.access.value = {
      inputEnabled,
      clipboard: answer["clipboard"] === true && inputEnabled,
      filesPlanBlocked: answer["files_plan_blocked"] === true,
      viewOnlyReason: typeof answer["view_only_reason"] === "string" ? answer["view_only_reason"] : "",
    };
    if (typeof answer["codec"] === "string") this.figures["selected_codec"] = answer["codec"];
    if (typeof answer["publisher_count"] === "number")
      this.figures["publisher_count"] = answer["publisher_count"];
    crypto?.configure(answer);

    const events = this.handlers(attempt);
    const direct = answer["direct"];
    if (
      crypto &&
      path &&
      prep &&
      isRecord(direct) &&
      typeof direct["grant"] === "string" &&
      direct["grant"]
    ) {
      const room = await this.tryDirect(attempt, path, prep, answer, crypto, events).catch(() => null);
      if (!current()) return void room?.disconnect().catch(() => {});
      if (room) {
        this.onDirect = true;
        this.room = room;
      }
    }

    try {
      if (!this.room) {
        const factory = await this.opts.rooms();
        if (!current()) return;
        this.room = factory(roomOptions(this.encrypted), events);
      }
      const room = this.room;
      const onFile = this.opts.onFileStream;
      if (onFile) room.onByteStream(FILES_TOPIC, (stream, sender) => current() && onFile(stream, sender));
      for (const [index, key] of this.groupKeys) void room.setGroupKey(key, index).catch(() => {});
      await room.connect(String(answer["url"] ?? ""), String(answer["token"] ?? ""));
      if (!current()) return;
    } catch (error) {
      if (current()) this.fail(error, errorText(error));
      return;
    }
    this.figures["connect_ms"] = Date.now() - this.begun;
    this.diagnose("connected");
    if (!this.live.value) this.setStatus(STATUS.waiting);
    this.choosePublisher();
    this.askListAndKeyframe();
    this.listTimer = setInterval(() => this.send({ kind: "list" }, true), LIST_MS);
    this.sampleTimer = setInterval(() => void this.sample(), SAMPLE_MS);
  }

  restart(): void {
    void this.start();
  }

  // The person trusts a changed security code.
  trust(): void {
    this.crypto?.trust();
  }

  // The popped-out window's follow toggle: the window list is asked for more often meanwhile.
  follow(on: boolean, controlling = false): void {
    this.following = on;
    if (this.followTimer) clearInterval(this.followTimer);
    this.followTimer = null;
    if (on && !controlling) {
      this.followTimer = setInterval(() => {
        if (this.access.value.inputEnabled && this.live.value) this.send({ kind: "list" }, true);
      }, FOLLOW_LIST_MS);
    }
  }

  // Connected with a known publisher: what input needs before anything goes out.
  get canSend(): boolean {
    return this.room !== null && this.publisher !== null;
  }

  get followMode(): boolean {
    return this.following;
  }

  send(message: Record<string, unknown>, reliable: boolean, topic = DESKTOP_TOPIC): void {
    const room = this.room;
    if (!room) return;
    const transmit = (payload: Uint8Array) =>
      room.send(payload, { reliable, topic }).catch((e) => this.log(`send failed: ${errorText(e)}`));
    const crypto = this.crypto;
    if (crypto) {
      // An encrypting publisher gets only sealed records; a refused session sends nothing.
      const to = this.publisher?.identity ?? "";
      if (!crypto.maySend(to)) return;
      if (to && crypto.send(to, message, transmit, !reliable)) return;
      if (to && crypto.encrypts(to)) return;
    }
    void transmit(new TextEncoder().encode(JSON.stringify(message)));
  }

  // The publisher's identity, for file streams addressed to it and checked from it.
  get publisherId(): string | null {
    return this.publisher?.identity ?? null;
  }

  // The screen encryption session, which seals file streams for an encrypting publisher.
  get fileCrypto(): ScreenCryptoSession | null {
    return this.crypto;
  }

  streamBytes(options: StreamBytesOptions): Promise<OutgoingByteStream> {
    const room = this.room;
    return room ? room.streamBytes(options) : Promise.reject(new Error("not connected"));
  }

  // Where the viewer draws the picture; a track shown later goes into it.
  setVideo(element: HTMLVideoElement | null): void {
    this.video = element;
  }

  get videoElement(): HTMLVideoElement | null {
    return this.video;
  }

  // Shows the current publisher's track `sid`, now or once it arrives; false while it has not.
  showTrack(sid: string): boolean {
    this.wantedSid = sid;
    if (this.attached?.track.sid === sid) return true;
    const track = this.publisher?.videoTracks().find((x) => x.sid === sid);
    if (!track || !this.room) return false;
    this.attach(track);
    return true;
  }

  // The shown track now carries another picture (one track for every window): wait for its next
  // frame as for a new track's first one.
  rewatch(): void {
    const attached = this.attached;
    const view = this.view.peek();
    if (!attached || !view) return;
    this.restartStall();
    this.setStatus(STATUS.decoding);
    this.send({ kind: "keyframe" }, true);
    const turn = ++this.rewatches;
    const next = view.nextFrame?.() ?? (view.element ? nextDecodedFrame(view.element) : Promise.resolve());
    next.then(
      () => this.attached === attached && this.rewatches === turn && this.shownAgain(),
      () => {},
    );
  }

  private rewatches = 0;

  private shownAgain(): void {
    if (this.stallTimer) clearTimeout(this.stallTimer);
    this.stallTimer = null;
    this.live.value = true;
    this.stalled.value = false;
    this.status.value = t(STATUS.live, { liveCodec: liveCodecName(this.codec) });
  }

  releaseAll(reason: string): void {
    this.send({ kind: "release_all", reason }, true);
    this.opts.onReleaseAll?.(reason);
  }

  async dispose(): Promise<void> {
    this.disposed = true;
    this.attempt++;
    await this.teardown();
    if (this.followTimer) clearInterval(this.followTimer);
    this.followTimer = null;
  }

  // ---- connecting

  private token(
    videoCodecs: string[],
    crypto: ScreenCryptoSession | null,
    prep: DirectPrep | null,
    directRenew?: string,
  ): Promise<unknown> {
    const args: { videoCodecs: string[]; e2eeEpk?: string; directDtls?: string; directRenew?: string } = {
      videoCodecs,
    };
    if (crypto) args.e2eeEpk = crypto.epk;
    if (prep) args.directDtls = prep.fingerprint;
    if (directRenew !== undefined) args.directRenew = directRenew;
    const target = this.opts.target;
    return target.kind === "agent"
      ? invoke("livekit_token", { agentId: target.id, ...args })
      : invoke("livekit_host_token", { hostId: target.id, ...args });
  }

  private async makeCrypto(attempt: number, require: boolean): Promise<ScreenCryptoSession | null> {
    const make = this.opts.crypto ?? ((o) => import("../e2ee/session").then((m) => m.createScreenCrypto(o)));
    const mine = () => attempt === this.attempt && !this.disposed;
    return make({
      ...(this.opts.storage ? { storage: this.opts.storage } : {}),
      requireEncryption: require,
      onGroupKey: (key, index) => {
        if (!mine()) return;
        this.groupKeys.set(index, key);
        void this.room?.setGroupKey(key, index).catch(() => {});
      },
      onState: (state) => {
        if (!mine()) return;
        this.encryption.value = state;
        if (state.state === "refused") this.refused.value = state.reason;
        // Keyed now: a track held back until then may show.
        if (state.state === "on" && !this.attached && this.publisher) {
          const track = this.pickTrack(this.publisher);
          if (track) this.attach(track);
        }
      },
      onRestart: () => mine() && this.restart(),
      log: (line) => this.warn(line),
    }).catch(() => null);
  }

  private async tryDirect(
    attempt: number,
    path: DirectPath,
    prep: DirectPrep,
    answer: Record<string, unknown>,
    crypto: ScreenCryptoSession,
    events: RoomEvents,
  ) {
    const target = this.opts.target;
    const mine = () => attempt === this.attempt && !this.disposed;
    return path.attempt(
      {
        answer,
        prep,
        signal: ({ grant, offer }) =>
          target.kind === "agent"
            ? invoke("livekit_direct", { agentId: target.id, grant, offer })
            : invoke("livekit_host_direct", { hostId: target.id, grant, offer }),
        renew: async (grant) => {
          // Only the grant is renewed: no new key or certificate goes with it.
          const got = await this.token(["h264"], null, null, grant);
          const direct = isRecord(got) ? got["direct"] : null;
          return isRecord(direct) && typeof direct["grant"] === "string" && direct["grant"]
            ? direct["grant"]
            : null;
        },
        sendRenewal: (grant) => mine() && this.send({ kind: "direct_grant", grant }, true),
        bind: (identity, viewer, publisher) => crypto.bindDirect(identity, viewer, publisher),
        unbind: () => crypto.unbindDirect(),
        onLost: (reason) => {
          if (!mine()) return;
          this.directFailed = true;
          this.releaseAll("viewer_reconnect");
          // A revoked screen stays disconnected until the person reconnects.
          if (reason !== "revoked") this.restart();
        },
        // Only the listed fields of each event, never a grant or a key.
        log: (event, fields) => console.info(`live screen: ${event}`, fields),
      },
      events,
    );
  }

  private refuse(reason: RefusedReason): void {
    this.refused.value = reason;
    this.encryption.value = { state: "refused", reason };
  }

  private fail(error: unknown, text: string): void {
    this.releaseAll("connect_failed");
    const room = this.room;
    this.room = null;
    void room?.disconnect().catch(() => {});
    this.clearTimers();
    const known = desktopError(error);
    if (known?.code === "remote_access_upgrade_required") {
      this.notice.value = {
        kind: "upgrade",
        message: known.reason || t(NOTICE.paid),
        upgradeAvailable: !isRecord(error) || error["upgrade_available"] !== false,
      };
    }
    this.status.value = text;
    this.stalled.value = true;
    this.live.value = false;
    this.diagnose("disconnected", "client_error");
  }

  private async teardown(): Promise<void> {
    const room = this.room;
    const crypto = this.crypto;
    this.clearTimers();
    if (room) {
      this.releaseAll("viewer_closed");
      this.send({ kind: "semantic_release", protocol: 1 }, true);
      this.diagnose("disconnected", "viewer_closed");
    }
    this.detach();
    this.room = null;
    this.resetPublisher(null);
    this.opts.onReset?.();
    this.crypto = null;
    if (crypto) {
      // The last sealed messages go out before the keys are dropped.
      await crypto.flush().catch(() => {});
      crypto.dispose();
    }
    await room?.disconnect().catch(() => {});
  }

  private clearTimers(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.stallTimer) clearTimeout(this.stallTimer);
    if (this.codecTimer) clearTimeout(this.codecTimer);
    if (this.listTimer) clearInterval(this.listTimer);
    if (this.sampleTimer) clearInterval(this.sampleTimer);
    this.stallTimer = this.codecTimer = this.listTimer = this.sampleTimer = null;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        resolve();
      }, ms);
      this.timers.add(timer);
    });
  }

  // ---- the room's events

  private handlers(attempt: number): RoomEvents {
    const mine =
      <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        if (attempt === this.attempt && !this.disposed) fn(...args);
      };
    return {
      participantJoined: mine(() => this.choosePublisher()),
      participantLeft: mine((p) => {
        this.statusSenders.delete(p.identity);
        if (p !== this.publisher) return;
        this.resetPublisher(null);
        this.choosePublisher();
        this.askListAndKeyframe();
      }),
      trackSubscribed: mine((track, p) => {
        if (!this.publisher) this.choosePublisher();
        if (p !== this.publisher) return;
        const wanted = track.sid === this.wantedSid && this.attached?.track.sid !== track.sid;
        if (this.attached && !wanted) return;
        const next = this.pickTrack(p);
        if (next === track) this.attach(track);
      }),
      trackUnsubscribed: mine((track) => {
        if (this.attached?.track !== track) return;
        this.detach();
        this.restartStall();
        this.setStatus(STATUS.waiting);
        queueMicrotask(() => {
          const publisher = this.publisher;
          if (!publisher || this.attached || !this.room) return;
          const next = this.pickTrack(publisher);
          if (next && next !== track) this.attach(next);
        });
      }),
      trackSubscriptionFailed: mine((_name, codec, p) => {
        if (!this.publisher) this.choosePublisher();
        if (p === this.publisher && /^(av1|h265)$/i.test(liveCodecName(codec)))
          this.fallback("subscription_failed");
      }),
      reconnecting: mine(() => {
        this.cancelFrameWait();
        this.restartStall();
        this.setStatus(STATUS.reconnecting);
        this.releaseAll("network_reconnect");
        this.diagnose("reconnecting", "network_reconnect");
      }),
      reconnected: mine(() => {
        this.detach();
        const track = this.publisher ? this.pickTrack(this.publisher) : null;
        if (track) this.attach(track);
        this.askListAndKeyframe();
      }),
      disconnected: mine(() => {
        this.opts.onReleaseAll?.("room_disconnected");
        this.opts.onReset?.();
        this.setStatus(STATUS.disconnected);
        this.stalled.value = true;
        this.live.value = false;
        this.diagnose("disconnected", "room_disconnected");
      }),
      data: mine((payload, sender, topic) => this.receive(payload, sender, topic)),
    };
  }

  private receive(payload: Uint8Array, sender: RoomParticipant | null, topic: string | undefined): void {
    // Only the server speaks without a sender.
    if (sender === null) {
      if (topic !== SCREEN_TOPIC) return;
      const notice = screenNotice(parseJson(payload));
      if (notice) this.notice.value = notice;
      return;
    }
    if (topic !== DESKTOP_TOPIC && topic !== FILES_TOPIC) return;
    const crypto = this.crypto;
    // Only the publisher speaks for the computer: nothing anyone else sends reaches the
    // encryption session, so no other participant can key, refuse or end it.
    if (sender !== this.publisher) return this.fromOther(parseJson(payload), sender, crypto);
    if (!crypto) return this.dispatch(parseJson(payload), sender);
    // The handshake and sealed records are opened in order; what they yield meets the same
    // sender check as plain messages.
    const room = this.room;
    void crypto.receive(sender.identity, payload).then((message) => {
      if (this.crypto === crypto && this.room === room) this.dispatch(message, sender);
    });
  }

  // Another participant's data: only a plain status counts, and only as an unencrypted screen
  // takes plain data from it.
  private fromOther(message: unknown, sender: RoomParticipant, crypto: ScreenCryptoSession | null): void {
    if (!isRecord(message)) return;
    if (message["type"] === "e2ee_accept") {
      const who = JSON.stringify(sender.identity);
      return this.warn(
        this.publisher
          ? `screen encryption: a handshake from ${who}, who does not publish the screen, was ignored`
          : `screen encryption: a handshake from ${who} before the screen's publisher is known was ignored`,
      );
    }
    if (message["kind"] !== "publisher_status") return;
    if (crypto && !crypto.mayShow(sender.identity)) return;
    this.status_(message, sender);
  }

  private dispatch(message: unknown, sender: RoomParticipant): void {
    if (!isRecord(message)) return;
    // Only the publisher speaks for the computer.
    if (message["kind"] === "publisher_status") return this.status_(message, sender);
    if (sender !== this.publisher) return;
    if (message["kind"] === "capture_target") this.captureTarget(message);
    this.opts.onPublisherMessage?.(message);
  }

  // A status sender without video counts for the diagnostics' bitrates only: what files and the
  // clipboard may do is the publisher's own word, which nobody else can forge.
  private status_(message: Record<string, unknown>, sender: RoomParticipant): void {
    if (sender === this.publisher) return this.applyStatus(message);
    const joined = this.room?.remoteParticipants().some((p) => p.identity === sender.identity) ?? false;
    if (joined && sender.videoTracks().length > 0) return; // another computer's publisher
    if (joined) this.statusSenders.add(sender.identity);
    if (this.publisher && joined) return this.applyFigures(message);
    this.heldStatus = { message, from: sender.identity, until: Date.now() + STATUS_HOLD_MS };
  }

  private applyFigures(message: Record<string, unknown>): void {
    for (const key of ["target_bitrate_bps", "pacer_bitrate_bps"] as const) {
      if (typeof message[key] === "number") this.figures[key] = message[key];
    }
  }

  private applyStatus(message: Record<string, unknown>): void {
    this.publisherStatus = message;
    this.applyFigures(message);
    this.opts.onPublisherMessage?.(message);
  }

  get currentPublisherStatus(): Record<string, unknown> | null {
    return this.publisherStatus;
  }

  // ---- publisher and track

  private choosePublisher(): void {
    if (this.publisher || !this.room) return;
    const next = this.room.remoteParticipants().find((p) => p.videoTracks().length > 0);
    if (!next) return;
    this.resetPublisher(next);
    const held = this.heldStatus;
    this.heldStatus = null;
    if (held && held.until >= Date.now()) {
      if (held.from === next.identity) this.applyStatus(held.message);
      else this.applyFigures(held.message);
    }
    const track = this.pickTrack(next);
    if (track) this.attach(track);
  }

  private pickTrack(p: RoomParticipant): RoomVideoTrack | null {
    const tracks = p.videoTracks();
    const wanted = tracks.find((x) => x.sid === this.wantedSid);
    const targeted = tracks.some((x) => baseName(x.name) === TARGET_TRACK);
    if (targeted !== this.captureTargets.value) this.captureTargets.value = targeted;
    if (wanted) return wanted;
    // Per capture target, only the current target's track shows.
    if (targeted) return tracks.find((x) => x.sid === this.targetTrack) ?? null;
    return tracks[0] ?? null;
  }

  private target: { window: number; track: string; generation: number } | null = null;

  // A publisher's "capture_target": taken when none is current, when newer, or when it repeats
  // the current one; the track it names is shown unless a viewer chose the track itself.
  private captureTarget(m: Record<string, unknown>): void {
    const { window, track_sid: track, generation } = m;
    if (typeof window !== "number" || !Number.isInteger(window) || window < 0) return;
    if (typeof track !== "string" || track.length < 1 || track.length > 128) return;
    if (typeof generation !== "number" || !Number.isInteger(generation) || generation < 1) return;
    const now = this.target;
    const same = now && now.generation === generation && now.track === track && now.window === window;
    if (now && generation < now.generation) return;
    if (now && generation === now.generation && !same) return;
    this.target = { window, track, generation };
    if (same) return;
    this.targetTrack = track;
    const publisher = this.publisher;
    if (!publisher || this.wantedSid !== null || this.attached?.track.sid === track) return;
    const next = this.pickTrack(publisher);
    if (next && next !== this.attached?.track) this.attach(next);
  }

  private resetPublisher(next: RoomParticipant | null): void {
    const before = this.publisher;
    const changed = before !== next;
    this.detach();
    if (changed) this.wantedSid = null;
    if (changed && before) this.crypto?.publisherLeft(before.identity);
    if (changed) this.crypto?.setPublisher(next?.identity ?? null);
    this.publisher = next;
    if (changed) this.opts.onReset?.();
    this.publisherStatus = null;
    this.target = null;
    this.targetTrack = null;
    this.live.value = false;
    if (changed && next) {
      this.setStatus(STATUS.waiting);
      this.restartStall();
    }
  }

  private attach(track: RoomVideoTrack): void {
    const publisher = this.publisher;
    if (!publisher) return;
    const crypto = this.crypto;
    if (track.name.endsWith(E2EE_SUFFIX)) {
      if (!crypto) return this.refuse("unsupported");
      crypto.markEncrypted(publisher.identity);
      // Through the media server an encrypting publisher's frames must carry the room's
      // frame encryption; on the direct path the frames are opened by its own worker.
      if (!track.encrypted && !this.onDirect) return this.refuse("failed");
    }
    if (crypto && !crypto.mayShow(publisher.identity)) return;
    this.detach();
    this.restartStall();
    this.figures["track_ms"] = Date.now() - this.begun;
    this.diagnose("track");
    this.setStatus(STATUS.decoding);
    this.codec = track.codec;
    const view = this.video ? track.attach(this.video) : track.attach();
    const attached: Attached = { track, detach: view.detach };
    this.attached = attached;
    this.shownSid.value = track.sid;
    this.view.value = view;
    this.send({ kind: "keyframe" }, true);
    view.firstFrame.then(
      () => this.attached === attached && this.firstFrame(),
      () => {},
    );
    const name = liveCodecName(track.codec);
    if (name === "AV1" || name === "H265") {
      if (!this.offered.includes(name.toLowerCase())) this.fallback("codec_not_advertised");
      else {
        this.codecTimer = setTimeout(() => {
          this.codecTimer = null;
          if (this.attached === attached && !this.live.value) this.fallback("decode_timeout");
        }, CODEC_WAIT_MS);
      }
    }
  }

  private detach(): void {
    this.cancelFrameWait();
    this.attached?.detach();
    this.attached = null;
    this.shownSid.value = null;
    this.view.value = null;
  }

  private cancelFrameWait(): void {
    if (this.codecTimer) clearTimeout(this.codecTimer);
    this.codecTimer = null;
  }

  private firstFrame(): void {
    this.cancelFrameWait();
    this.shownAgain();
    this.figures["first_frame_ms"] = Date.now() - this.begun;
    this.diagnose("first_frame");
  }

  private fallback(reason: string): void {
    if (this.fellBack) return;
    this.fellBack = true;
    this.setStatus(STATUS.fallingBack);
    this.diagnose("fallback", reason);
    this.send({ kind: "codec", codec: "h264" }, true);
    const target = this.opts.target;
    const done =
      target.kind === "agent"
        ? invoke("livekit_fallback", { agentId: target.id })
        : invoke("livekit_host_fallback", { hostId: target.id });
    done.catch((e) => this.log(`codec fallback not kept: ${errorText(e)}`));
  }

  private restartStall(): void {
    if (this.stallTimer) clearTimeout(this.stallTimer);
    this.live.value = false;
    this.stallTimer = setTimeout(() => {
      this.stallTimer = null;
      this.releaseAll("screen_stalled");
      this.stalled.value = true;
      this.setStatus(STATUS.unavailable);
    }, STALL_MS);
  }

  private askListAndKeyframe(): void {
    this.send({ kind: "list" }, true);
    this.send({ kind: "keyframe" }, true);
  }

  // ---- diagnostics

  private async sample(): Promise<void> {
    const stats = await this.room?.receiverStats().catch(() => null);
    if (!stats) return this.diagnose("sample");
    const extra: Record<string, number | string> = {};
    if (stats.rttS !== undefined) extra["rtt_ms"] = Math.round(stats.rttS * 1000);
    if (stats.jitterS !== undefined) extra["jitter_ms"] = Math.round(stats.jitterS * 1000);
    const copy: Array<[keyof typeof stats, string]> = [
      ["packetsReceived", "packets_received"],
      ["packetsLost", "packets_lost"],
      ["nackCount", "nack_count"],
      ["pliCount", "pli_count"],
      ["framesDecoded", "frames_decoded"],
      ["framesDropped", "frames_dropped"],
      ["freezeCount", "freeze_count"],
      ["actualCodec", "actual_codec"],
      ["transportProtocol", "transport_protocol"],
      ["localCandidateType", "local_candidate_type"],
      ["remoteCandidateType", "remote_candidate_type"],
    ];
    for (const [from, to] of copy) {
      const value = stats[from];
      if (value !== undefined && value !== "") extra[to] = value;
    }
    this.diagnose("sample", undefined, extra);
  }

  private diagnose(phase: string, reason?: string, extra: Record<string, number | string> = {}): void {
    const id = this.diagnosticId;
    if (id === null) return;
    const payload: Record<string, unknown> = { diagnostic_id: id, phase, ...this.figures, ...extra };
    if (reason !== undefined) payload["reason"] = reason;
    const target = this.opts.target;
    const sent =
      target.kind === "agent"
        ? invoke("livekit_diagnostics", { agentId: target.id, payload })
        : invoke("livekit_host_diagnostics", { hostId: target.id, payload });
    sent.catch((e) => this.log(`diagnostics not sent: ${errorText(e)}`));
  }

  private setStatus(text: MessageDescriptor): void {
    this.status.value = t(text);
  }

  private log(line: string): void {
    this.opts.log?.(line);
  }

  // Said even without a log: someone in the room sent what only the publisher may.
  private warn(line: string): void {
    if (this.opts.log) this.opts.log(line);
    else console.info(`live screen: ${line}`);
  }
}
