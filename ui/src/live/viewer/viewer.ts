// The live viewer's state, fed by the publisher's messages: windows and selection, capture
// targets, pointers, agent feedback, screen notices, status and the interaction report.
import { computed, signal } from "@preact/signals";
import { t } from "../../i18n";
import type { MessageDescriptor } from "../../i18n/types";
import type { LiveSession } from "../session/session";
import { AccessibleControls } from "./accessible";
import {
  type Box,
  fitCrop,
  type FitCrop,
  pointFromTarget,
  pointOnTarget,
  SNAPSHOT_LONGEST,
  SNAPSHOT_QUALITY,
  snapshotVideo,
  targetBox,
} from "./geometry";
import {
  acceptsTarget,
  type AgentFeedback,
  type CaptureTarget,
  DarkCount,
  isRecord,
  type PointerShape,
  readCaptureTarget,
  readFeedback,
  readPointer,
  readPointerShape,
  readScreenState,
  readWindows,
  type RemotePointer,
  type RemoteWindow,
  type ScreenState,
  ShapeMemory,
} from "./messages";
import { VIEWER } from "./texts";

export const AGENT_RING_MS = 8_000;
export const WATCH_HINT_MS = 5_000;
export const DARK_SAMPLE_MS = 1_500;

export interface VideoSource {
  kind: "desktop" | "window";
  id: number;
  label: string;
  width: number;
  height: number;
  aspect: number;
}

export interface ViewerInteraction {
  window_id: number;
  screen_connected: boolean;
  human_controlling: boolean;
  interaction_seq: number;
}

export const NO_INTERACTION: ViewerInteraction = {
  window_id: 0,
  screen_connected: false,
  human_controlling: false,
  interaction_seq: 0,
};

export type ScreenNoticeKind = "locked" | "locked_at_computer" | "dark";

export interface ViewerOptions {
  initialWindow?: number | null;
  follow?: boolean;
  now?: () => number;
  onSource?: (source: VideoSource) => void;
  onDriving?: (on: boolean) => void;
  // The message was seen first by the input and hand-over layers.
  onMessage?: (message: Record<string, unknown>) => void;
}

interface Shown {
  window: number;
  trackSid: string;
}

export class RemoteViewer {
  readonly windows = signal<RemoteWindow[]>([]);
  readonly selected = signal(0);
  readonly pasteText = signal(false);
  readonly target = signal<CaptureTarget | null>(null);
  readonly cursorLocal = signal(false);
  // The last picture stays over the stage until the new track's first frame.
  readonly switching = signal(false);
  readonly pointer = signal<RemotePointer | null>(null);
  readonly shape = signal<PointerShape | null>(null);
  readonly feedback = signal<AgentFeedback | null>(null);
  readonly agentActed = signal(false);
  readonly screenState = signal<ScreenState | null>(null);
  readonly dark = signal(false);
  readonly message = signal("");
  readonly controlReady = signal(false);
  readonly controlGranted = signal(true);
  readonly controlReason = signal("");
  readonly accessibility = signal(true);
  readonly focused = signal(false);
  // The owner lets this view take input (driving, or a view that is always interactive).
  readonly interacting = signal(false);
  readonly fit = signal(false);
  readonly videoSize = signal<{ width: number; height: number } | null>(null);
  readonly interactionSeq = signal(0);
  readonly controls: AccessibleControls;

  readonly crop = computed<FitCrop | null>(() => {
    const size = this.videoSize.value;
    const win = this.windows.value.find((w) => w.id === this.selected.value);
    if (!this.fit.value || !size || !win) return null;
    return fitCrop(size.width, size.height, win.width, win.height);
  });

  readonly inputEnabled = computed(() => this.session.access.value.inputEnabled);

  readonly notice = computed<ScreenNoticeKind | null>(() => {
    if (!this.session.live.value || this.interacting.value || this.session.notice.value) return null;
    const state = this.screenState.value;
    if (state?.locked) return state.remoteUnlock ? "locked" : "locked_at_computer";
    return this.dark.value ? "dark" : null;
  });

  readonly interaction = computed<ViewerInteraction>(() => ({
    window_id: this.selected.value,
    screen_connected: this.screenConnected(),
    human_controlling: this.controlReady.value && this.focused.value && this.controlGranted.value,
    interaction_seq: this.interactionSeq.value,
  }));

  private shown: Shown | null = null;
  // What the session's picture shows, kept across selection changes.
  private pictured: Shown | null = null;
  private following: boolean;
  private userPicked = false;
  private initialApplied = false;
  private readonly initialWindow: number | null;
  private readonly shapes = new ShapeMemory();
  private readonly darkCount = new DarkCount();
  private feedbackTimer: ReturnType<typeof setTimeout> | null = null;
  private ringTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly now: () => number;
  private sourceKey = "";
  private stopLive: (() => void) | null = null;

  constructor(
    readonly session: LiveSession,
    private readonly opts: ViewerOptions = {},
  ) {
    this.initialWindow = opts.initialWindow ?? null;
    this.following = opts.follow ?? false;
    this.now = opts.now ?? Date.now;
    this.controls = new AccessibleControls(
      (m) => this.send(m),
      () => this.selected.value,
    );
    this.stopLive = this.session.live.subscribe((live) => this.liveChanged(live));
  }

  dispose(): void {
    this.stopLive?.();
    this.stopLive = null;
    if (this.feedbackTimer) clearTimeout(this.feedbackTimer);
    if (this.ringTimer) clearTimeout(this.ringTimer);
  }

  // The input layer's gate, once there is one: with input off only list, keyframe and codec pass.
  sendVia: ((message: Record<string, unknown>) => boolean) | null = null;

  send(message: Record<string, unknown>): void {
    if (this.sendVia) this.sendVia(message);
    else this.session.send(message, true);
  }

  follow(on: boolean): void {
    this.following = on;
  }

  screenConnected(): boolean {
    const s = this.session;
    return s.live.value && !s.stalled.value && this.shownMatches();
  }

  private shownMatches(): boolean {
    const target = this.target.value;
    if (!target) return this.session.shownSid.value !== null;
    return this.shown?.trackSid === target.trackSid && this.session.shownSid.value === target.trackSid;
  }

  // ---- publisher messages

  handle(m: Record<string, unknown>): void {
    this.opts.onMessage?.(m);
    switch (m["kind"]) {
      case "windows":
        return this.onWindows(m);
      case "capture_target": {
        const next = readCaptureTarget(m);
        if (next) this.onTarget(next);
        return;
      }
      case "capture_switch_failed":
        return this.onSwitchFailed(m);
      case "pointer":
        return this.onPointer(m);
      case "pointer_shape": {
        const shape = readPointerShape(m);
        if (!shape) return;
        this.shapes.put(shape);
        if (this.pointer.value?.serial === shape.serial) this.shape.value = shape;
        return;
      }
      case "agent_feedback":
        return this.onFeedback(m);
      case "screen_state": {
        const state = readScreenState(m);
        if (!state) return;
        this.screenState.value = state;
        if (!state.physical) this.resetDark();
        return;
      }
      case "driving_status":
        this.opts.onDriving?.(m["on"] === true || m["driving"] === true);
        return;
      case "input_interrupted":
        this.session.releaseAll("input_interrupted");
        this.message.value = t(VIEWER.inputInterrupted);
        return;
      case "input_status":
        if (m["accessibility"] === false) {
          this.accessibility.value = false;
          this.session.releaseAll("input_unavailable");
        } else if (m["accessibility"] === true) this.accessibility.value = true;
        return;
      case "control_status":
        this.controlGranted.value = m["granted"] !== false;
        this.controlReason.value = typeof m["reason"] === "string" ? m["reason"] : "";
        return;
      case "semantic_snapshot":
      case "semantic_status":
      case "semantic_action_result":
        return this.controls.handle(m);
    }
  }

  private onWindows(m: Record<string, unknown>): void {
    this.pasteText.value = m["paste_text"] === true;
    if (m["caps"] === 1 || m["pointer"] === 1)
      this.send({ kind: "caps", pointer: 1, targets: 1, clipboard: 1 });
    const list = readWindows(m["windows"]);
    this.windows.value = list;
    const has = (id: number) => id === 0 || list.some((w) => w.id === id);
    const input = this.inputEnabled.value;
    const active = m["active"];
    if (this.following && !this.interacting.value && input && typeof active === "number" && active > 0) {
      if (active !== this.selected.value && has(active)) {
        this.controls.close(VIEWER.targetChanged);
        this.select(active, true);
      }
    }
    const initial = this.initialWindow;
    if (initial !== null && !this.initialApplied && !this.userPicked && input && has(initial)) {
      this.initialApplied = true;
      if (initial !== this.selected.value) this.select(initial, true);
    }
    this.reportSource();
  }

  // The source picker's choice.
  pick(window: number): boolean {
    if (!this.inputEnabled.value) {
      this.message.value = t(VIEWER.viewOnlyPick);
      return false;
    }
    this.controls.close(VIEWER.targetChanged);
    this.userPicked = true;
    this.following = false;
    this.select(window, true);
    return true;
  }

  private select(window: number, tell: boolean): void {
    const changed = window !== this.selected.value;
    this.selected.value = window;
    if (changed) {
      this.shown = null;
      this.pointer.value = null;
      this.shape.value = null;
      this.feedback.value = null;
      this.controls.close(VIEWER.targetChanged);
      const target = this.target.value;
      if (target) {
        this.session.releaseAll("target_changed");
        if (target.window === window) this.showTarget(target);
      }
    }
    if (tell) this.send({ kind: "select", window, local_cursor: true });
    this.reportSource();
  }

  private initialApplies(): boolean {
    return this.initialWindow !== null && !this.userPicked && this.inputEnabled.value && !this.initialApplied;
  }

  private onTarget(next: CaptureTarget): void {
    if (!acceptsTarget(this.target.value, next)) return;
    this.target.value = next;
    this.cursorLocal.value = next.cursorLocal;
    if (!this.userPicked && !this.initialApplies() && next.window !== this.selected.value)
      this.select(next.window, false);
    if (next.window === this.selected.value) this.showTarget(next);
  }

  private showTarget(target: CaptureTarget): void {
    const shown = this.shown;
    if (shown && shown.window === target.window && shown.trackSid === target.trackSid) return;
    this.switching.value = this.session.live.value;
    this.controlReady.value = false;
    this.session.releaseAll("capture_changed");
    this.shown = { window: target.window, trackSid: target.trackSid };
    const before = this.pictured;
    this.pictured = this.shown;
    const same = this.session.shownSid.value === target.trackSid;
    this.session.showTrack(target.trackSid);
    if (!same || !this.session.live.value) return;
    // One track for every target (the direct path): another window on it is still a switch, and
    // the track's next frame ends it; the same window again is shown already.
    if (before?.trackSid === target.trackSid && before.window !== target.window) this.session.rewatch();
    else this.liveChanged(true);
  }

  private liveChanged(live: boolean): void {
    if (live) {
      this.switching.value = false;
      this.controlReady.value = true;
    } else this.controlReady.value = false;
  }

  private onSwitchFailed(m: Record<string, unknown>): void {
    if (m["window"] !== this.selected.value) return;
    const target = this.target.value;
    if (target) this.select(target.window, false);
    this.message.value = t(m["reason"] === "black_window" ? VIEWER.blackWindow : VIEWER.switchFailed);
  }

  private onPointer(m: Record<string, unknown>): void {
    const p = readPointer(m);
    if (!p) return;
    const target = this.target.value;
    const current = target
      ? p.trackSid === target.trackSid &&
        p.generation === target.generation &&
        target.window === this.selected.value
      : p.trackSid === this.session.shownSid.value;
    if (!current) return;
    this.pointer.value = p;
    this.shape.value = this.shapes.get(p.serial);
  }

  private onFeedback(m: Record<string, unknown>): void {
    const now = this.now();
    const next = readFeedback(m, this.selected.value, now);
    if (!next) return;
    const current = this.feedback.value;
    if (current && current.expiresAt > now && next.generation <= current.generation) return;
    this.feedback.value = next;
    if (this.feedbackTimer) clearTimeout(this.feedbackTimer);
    this.feedbackTimer = setTimeout(() => {
      this.feedbackTimer = null;
      if (this.feedback.value === next) this.feedback.value = null;
    }, next.expiresAt - now);
    this.agentActed.value = true;
    if (this.ringTimer) clearTimeout(this.ringTimer);
    this.ringTimer = setTimeout(() => {
      this.ringTimer = null;
      this.agentActed.value = false;
    }, AGENT_RING_MS);
  }

  // ---- dark screens

  // Sampling runs only while watching a live, physical screen.
  get sampling(): boolean {
    return this.session.live.value && !this.interacting.value && this.screenState.value?.physical === true;
  }

  darkSample(dark: boolean): void {
    this.dark.value = this.darkCount.add(dark);
  }

  private resetDark(): void {
    this.darkCount.reset();
    this.dark.value = false;
  }

  // ---- what the owner hears

  setVideoSize(width: number, height: number): void {
    if (!(width > 0 && height > 0)) return;
    const was = this.videoSize.value;
    if (was?.width === width && was.height === height) return;
    this.videoSize.value = { width, height };
    this.reportSource();
  }

  // The shown target for the owner: a base64 JPEG of it, its place on the page and the mapping
  // of page points into its unit square and back, all through the current crop.
  snapshot(longest = SNAPSHOT_LONGEST, quality = SNAPSHOT_QUALITY): string | null {
    const video = this.session.videoElement;
    return video ? snapshotVideo(video, this.crop.value, longest, quality) : null;
  }

  targetBox(): Box | null {
    const video = this.session.videoElement;
    return video ? targetBox(video, this.crop.value) : null;
  }

  toTarget(x: number, y: number): { x: number; y: number } | null {
    const video = this.session.videoElement;
    return video ? pointOnTarget(video, this.crop.value, x, y) : null;
  }

  fromTarget(nx: number, ny: number): { x: number; y: number } | null {
    const video = this.session.videoElement;
    return video ? pointFromTarget(video, this.crop.value, nx, ny) : null;
  }

  // The size the owner shapes its window or pane by: the crop's, when the picture is cropped.
  shownSize(): { width: number; height: number } | null {
    const crop = this.crop.value;
    return crop ? { width: crop.cw, height: crop.ch } : this.videoSize.value;
  }

  source(): VideoSource | null {
    const id = this.selected.value;
    if (id === 0) {
      const size = this.videoSize.value;
      if (!size) return null;
      return { kind: "desktop", id: 0, label: "Desktop", ...size, aspect: size.width / size.height };
    }
    const w = this.windows.value.find((x) => x.id === id);
    if (!w || !(w.width > 0 && w.height > 0)) return null;
    const label = w.title || w.app || t(VIEWER.windowN, { id });
    return { kind: "window", id, label, width: w.width, height: w.height, aspect: w.width / w.height };
  }

  private reportSource(): void {
    const source = this.source();
    if (!source) return;
    const key = `${source.kind}:${source.id}:${source.width}x${source.height}`;
    if (key === this.sourceKey) return;
    this.sourceKey = key;
    this.opts.onSource?.(source);
  }

  countInput(): void {
    this.interactionSeq.value++;
  }

  // ---- texts

  statusText(): { status: string; detail: string } {
    const access = this.session.access.value;
    const refused = !this.controlGranted.value;
    if (this.interacting.value) {
      const viewOnly = !access.inputEnabled || !this.accessibility.value || refused;
      const status = t(
        viewOnly ? VIEWER.viewOnly : this.focused.value ? VIEWER.controlling : VIEWER.clickToControl,
      );
      return { status, detail: this.detail(refused) };
    }
    return { status: t(VIEWER.watching), detail: this.detail(refused) };
  }

  private detail(refused: boolean): string {
    const access = this.session.access.value;
    let text: MessageDescriptor;
    if (!this.accessibility.value) text = VIEWER.detailMac;
    else if (refused && this.controlReason.value === "another_viewer") text = VIEWER.detailAnother;
    else if (access.inputEnabled && this.interacting.value && !refused)
      text = this.focused.value ? VIEWER.detailControlling : VIEWER.detailClick;
    else if (access.viewOnlyReason) return t(VIEWER.detailReason, { viewOnlyReason: access.viewOnlyReason });
    else if (!access.inputEnabled || refused) text = VIEWER.detailViewOnly;
    else text = VIEWER.detailWatching;
    return t(text);
  }
}
