// The live picture of an agent's computer with its pointers, notices, chrome and accessible
// controls. Everything the publisher or the computer names is set as text, never as markup.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { ConsolePages } from "../../account/consolePages";
import { t } from "../../i18n";
import { liveCaps } from "../caps";
import { CodeChangedAlert, EncryptedButton, REFUSED_TEXT } from "../e2ee/E2eeViews";
import { DriveBar, noteFormAt, type Spot } from "../chrome/DriveBar";
import { DriveToggle } from "../chrome/DriveToggle";
import { FilesLayer } from "../files/FilesLayer";
import { RemoteFiles } from "../files/transfer";
import { FOCUS_AFTER_TAKE_OVER_MS, giveBackChord, useDrive } from "../chrome/drive";
import { BAR, DRIVE } from "../chrome/driveTexts";
import { MoreMenu, type MoreItem } from "../chrome/MoreMenu";
import { RemoteInput, finePointer } from "../input/attach";
import { pasteLimitText } from "../input/clipboard";
import { releaseOnLeave } from "../input/gate";
import { CLIP } from "../input/texts";
import { RevealPill } from "../chrome/RevealPill";
import { useReveal } from "../chrome/reveal";
import { SourcePicker } from "../chrome/SourcePicker";
import type { SourcePick, SourceTool } from "../chrome/sources";
import { CHROME } from "../chrome/texts";
import { ScreenRecovery } from "../session/recovery";
import type { RoomFactory } from "../session/room";
import { NoticeCard, RecoveryCard } from "../session/ScreenCards";
import { LiveSession, type LiveSessionOptions, type LiveTarget } from "../session/session";
import { AccessiblePane } from "./AccessiblePane";
import { pointFromTarget, pointOnTarget, stageLayout, type Box } from "./geometry";
import { isDarkSample } from "./messages";
import { VIEWER } from "./texts";
import {
  DARK_SAMPLE_MS,
  NO_INTERACTION,
  RemoteViewer,
  type ScreenNoticeKind,
  type VideoSource,
  type ViewerInteraction,
  WATCH_HINT_MS,
} from "./viewer";
import "../session/live.css";
import "./viewer.css";

export const LOCAL_MOVE_MS = 400;
export const ARROW_HOLD_MS = 350;
export const ARROW_FADE_MS = 220;
const CLICK_RIPPLE_MS = 650;

// The media client library is a chunk of its own, fetched when a screen first connects; a
// webview without peer connections never asks for it.
async function loadRooms(): Promise<RoomFactory> {
  return (await import("../session/livekitRoom")).createMediaRoom;
}

// The direct path is a chunk of its own too, fetched only where it can be tried.
const loadDirectPath = () => import("../direct/path").then((m) => m.createDirectPath());

export interface LiveViewerProps {
  target: LiveTarget;
  // The agent's name in texts; "the Agent" when empty.
  name: string;
  initialWindow?: number | null;
  follow?: boolean;
  fit?: boolean;
  // The owner lets this view take input.
  interacting?: boolean;
  chrome?: "reveal" | "inline" | "bare";
  tools?: readonly SourceTool[];
  tool?: string | null;
  onTool?: (key: string) => void;
  pinned?: boolean;
  onGrip?: (e: PointerEvent) => void;
  offersTakeOver?: boolean;
  onTakeOver?: () => void;
  // The owner shows screen notices itself while watching.
  quiet?: boolean;
  securityCode?: string | null;
  extras?: ComponentChildren;
  onLive?: (live: boolean) => void;
  onSource?: (source: VideoSource) => void;
  onVideoSize?: (size: { width: number; height: number }) => void;
  onNotice?: (notice: ScreenNoticeKind | null) => void;
  onInteraction?: (interaction: ViewerInteraction) => void;
  onDriving?: (on: boolean) => void;
  onViewer?: (viewer: RemoteViewer | null) => void;
  // The popped-out window's drive toggle: the owner keeps whether this view drives.
  drive?: {
    driving: boolean;
    lost: boolean;
    allowed: boolean;
    onTakeOver: () => void;
    onGiveBack: () => void;
    onLost: () => void;
  };
  // The pane's drive bar around the picture (with `drive`); notes go to the owner.
  driveBar?: { onNote: ((text: string, spot: Spot) => void) | null };
  options?: Partial<LiveSessionOptions>;
}

function touchDevice(): boolean {
  return typeof navigator !== "undefined" && (navigator.maxTouchPoints ?? 0) > 0;
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function LiveViewer(props: LiveViewerProps) {
  const latest = useRef(props);
  latest.current = props;
  const driveHooks = useRef<{ driving: (on: boolean) => void; control: (granted: boolean) => void } | null>(
    null,
  );
  const [{ session, viewer, input, files }] = useState(() => {
    let v: RemoteViewer | null = null;
    let i: RemoteInput | null = null;
    let f: RemoteFiles | null = null;
    const s = new LiveSession({
      target: props.target,
      caps: liveCaps,
      rooms: loadRooms,
      directPath: loadDirectPath,
      onPublisherMessage: (m) => v?.handle(m),
      onReleaseAll: () => i?.forget(),
      onReset: () => f?.reset(),
      onFileStream: (stream, sender) => void f?.incoming(stream, sender),
      ...props.options,
    });
    v = new RemoteViewer(s, {
      initialWindow: props.initialWindow ?? null,
      follow: props.follow ?? false,
      onSource: (source) => latest.current.onSource?.(source),
      onDriving: (on) => {
        driveHooks.current?.driving(on);
        latest.current.onDriving?.(on);
      },
      onMessage: (m) => {
        i?.handle(m);
        f?.handle(m);
        if (m["kind"] === "control_status") driveHooks.current?.control(m["granted"] !== false);
      },
    });
    i = new RemoteInput(v, s, {
      allowed: () => latest.current.interacting === true || latest.current.drive?.driving === true,
      notice: (text) => (v!.message.value = text),
    });
    v.sendVia = (m) => i!.gate.send(m);
    f = new RemoteFiles({
      link: s,
      agentName: () => latest.current.name,
      gate: () => ({
        inputEnabled: s.access.value.inputEnabled,
        filesPlanBlocked: s.access.value.filesPlanBlocked,
        controlling: v!.interacting.value && v!.controlGranted.value,
      }),
      // The native drag has the button now; no release for it will reach the stage.
      onDragStarted: () => i!.gate.buttons.delete(0),
    });
    return { session: s, viewer: v, input: i, files: f };
  });
  const [recovery] = useState(() => new ScreenRecovery(session.opts.target, () => session.restart()));
  const video = useRef<HTMLVideoElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const [keyboardShown, setKeyboardShown] = useState(false);
  const [pointing, setPointing] = useState(false);
  // The local arrow echoed where input went; it fades 350 ms after the last press or move.
  const [arrow, setArrow] = useState<{ left: number; top: number; fading: boolean } | null>(null);
  const [note, setNote] = useState<{ spot: Spot; left: number; top: number } | null>(null);
  const [stageSize, setStageSize] = useState<{ width: number; height: number } | null>(null);
  const [localMoveAt, setLocalMoveAt] = useState(0);
  const [, tick] = useState(0);
  const [hint, setHint] = useState(false);
  const [noticeGone, setNoticeGone] = useState(false);
  const [full, setFull] = useState(false);
  const [ripple, setRipple] = useState(false);
  const [pages] = useState(() => new ConsolePages());

  useEffect(() => {
    props.onViewer?.(viewer);
    void session.start();
    const stopLeave = releaseOnLeave(input.gate);
    return () => {
      stopLeave();
      input.dispose();
      files.dispose();
      latest.current.onViewer?.(null);
      latest.current.onInteraction?.(NO_INTERACTION);
      recovery.dispose();
      viewer.dispose();
      void session.dispose();
    };
  }, []);
  useEffect(() => viewer.follow(props.follow ?? false), [props.follow]);
  // A window the owner names later is picked as the user's.
  const named = useRef(props.initialWindow ?? null);
  useEffect(() => {
    const next = props.initialWindow ?? null;
    if (next === named.current) return;
    named.current = next;
    viewer.pick(next ?? 0);
  }, [props.initialWindow]);
  const driving = props.drive?.driving ?? false;
  viewer.interacting.value = (props.interacting ?? false) || driving;
  const drive = useDrive({
    driving,
    send: (m) => void input.gate.send(m),
    releaseAll: (reason) => input.gate.releaseAll(reason),
    onLost: () => latest.current.drive?.onLost(),
    onGiveBack: () => latest.current.drive?.onGiveBack(),
  });
  driveHooks.current = drive.hooks;
  viewer.fit.value = props.fit ?? false;

  // The picture goes into this element; its size is the video's.
  useEffect(() => {
    input.stage = stage.current;
    input.video = video.current;
    input.field = field.current;
    const el = video.current;
    session.setVideo(el);
    if (!el) return;
    const sized = () => viewer.setVideoSize(el.videoWidth, el.videoHeight);
    el.addEventListener("loadedmetadata", sized);
    el.addEventListener("resize", sized);
    return () => {
      el.removeEventListener("loadedmetadata", sized);
      el.removeEventListener("resize", sized);
      session.setVideo(null);
    };
  }, []);
  useEffect(() => {
    const el = stage.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setStageSize({ width: el.clientWidth, height: el.clientHeight }));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const live = session.live.value;
  const access = session.access.value;
  // The recovery card belongs to one connection attempt.
  const attempt = session.attempts.value;
  const stalledNow = session.stalled.value;
  useEffect(() => recovery.reset(), [attempt]);
  useEffect(() => recovery.setStalled(stalledNow), [stalledNow, attempt]);
  const shown = viewer.shownSize();
  const crop = viewer.crop.value;
  const notice = viewer.notice.value;
  const interaction = viewer.interaction.value;
  useEffect(() => drive.hooks.live(live), [live]);
  // While one window gives way to another the last picture stays up: for the owner the screen
  // is still there, so no waiting card comes back over it.
  const pictureUp = live || (viewer.switching.value && !session.stalled.value);
  useEffect(() => props.onLive?.(pictureUp), [pictureUp]);
  useEffect(() => {
    if (shown) props.onVideoSize?.(shown);
  }, [shown?.width, shown?.height]);
  useEffect(() => props.onNotice?.(notice), [notice]);
  useEffect(
    () => props.onInteraction?.(interaction),
    [
      interaction.window_id,
      interaction.screen_connected,
      interaction.human_controlling,
      interaction.interaction_seq,
    ],
  );

  // The last picture stays up while the next window's track starts.
  const switching = viewer.switching.value;
  useEffect(() => {
    const from = video.current;
    const to = overlay.current;
    if (!switching || !from || !to || !(from.videoWidth > 0)) return;
    to.width = from.videoWidth;
    to.height = from.videoHeight;
    try {
      to.getContext("2d")?.drawImage(from, 0, 0);
    } catch {
      // an empty overlay: the stage shows its background until the next frame
    }
  }, [switching]);

  // Dark screens: a 32 × 18 sample every 1.5 s while watching a physical screen.
  const sampling = viewer.sampling;
  useEffect(() => {
    if (!sampling) return;
    const canvas = document.createElement("canvas");
    canvas.width = 32;
    canvas.height = 18;
    const timer = setInterval(() => {
      const from = video.current;
      const ctx = canvas.getContext("2d", { willReadFrequently: true } as CanvasRenderingContext2DSettings);
      if (!from || !ctx || !(from.videoWidth > 0)) return;
      try {
        ctx.drawImage(from, 0, 0, 32, 18);
        viewer.darkSample(isDarkSample(ctx.getImageData(0, 0, 32, 18).data));
      } catch {
        // a picture the page may not read is not judged
      }
    }, DARK_SAMPLE_MS);
    return () => clearInterval(timer);
  }, [sampling]);

  // The remote pointer hides while the local mouse moved in the last 400 ms.
  useEffect(() => {
    if (!localMoveAt) return;
    const timer = setTimeout(() => tick((n) => n + 1), LOCAL_MOVE_MS);
    return () => clearTimeout(timer);
  }, [localMoveAt]);
  useEffect(() => {
    if (!arrow || arrow.fading) return;
    const fade = setTimeout(() => setArrow({ ...arrow, fading: true }), ARROW_HOLD_MS);
    return () => clearTimeout(fade);
  }, [arrow]);
  useEffect(() => {
    if (!arrow?.fading) return;
    const gone = setTimeout(() => setArrow(null), ARROW_FADE_MS);
    return () => clearTimeout(gone);
  }, [arrow?.fading]);
  const echo = (e: PointerEvent) => {
    const box = stage.current?.getBoundingClientRect();
    if (!box || viewer.cursorLocal.value || !input.controlReady() || !input.map(e.clientX, e.clientY)) return;
    setArrow({ left: e.clientX - box.left, top: e.clientY - box.top, fading: false });
  };
  useEffect(() => {
    if (!hint) return;
    const timer = setTimeout(() => setHint(false), WATCH_HINT_MS);
    return () => clearTimeout(timer);
  }, [hint]);
  const feedback = viewer.feedback.value;
  useEffect(() => {
    if (feedback?.event !== "click" || reducedMotion()) return;
    setRipple(true);
    const timer = setTimeout(() => setRipple(false), CLICK_RIPPLE_MS);
    return () => clearTimeout(timer);
  }, [feedback]);
  useEffect(() => {
    if (!full) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setFull(false);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [full]);

  const chrome = props.chrome ?? "reveal";
  const name = props.name || t(VIEWER.theAgent);
  // The chrome stays up while a picture is on its way or cannot take input; a screen that will
  // not come (no live view here, or stalled) holds nothing, so the pill can still get out of the way.
  const stalled = session.stalled.value;
  const reveal = useReveal(chrome === "reveal", (!live && !stalled) || (live && !access.inputEnabled));
  const { status, detail } = viewer.statusText();
  const message = viewer.message.value;
  const selected = viewer.selected.value;
  const windows = viewer.windows.value;
  const locked = viewer.screenState.value?.locked === true;
  const controlsOpen = viewer.controls.open.value;
  const watching = !viewer.interacting.value;

  const vsize = viewer.videoSize.value;
  const layout: Box | null =
    stageSize && vsize
      ? stageLayout(stageSize.width, stageSize.height, vsize.width, vsize.height, crop)
      : null;
  const videoStyle = layout
    ? {
        left: `${layout.left}px`,
        top: `${layout.top}px`,
        width: `${layout.width}px`,
        height: `${layout.height}px`,
      }
    : undefined;

  const at = (nx: number, ny: number) => {
    const el = video.current;
    const box = stage.current?.getBoundingClientRect();
    const point = el && box ? pointFromTarget(el, crop, nx, ny) : null;
    return point && box ? { left: `${point.x - box.left}px`, top: `${point.y - box.top}px` } : null;
  };
  const pointer = viewer.pointer.value;
  const shape = viewer.shape.value;
  const localRecent = Date.now() - localMoveAt < LOCAL_MOVE_MS;
  const pointerAt = pointer?.visible && !localRecent ? at(pointer.x, pointer.y) : null;
  const cursor = viewer.cursorLocal.value ? (shape?.cursor ?? "default") : "none";

  const pick = (choice: SourcePick) => {
    if (choice.kind === "tool") return props.onTool?.(choice.key);
    if (props.tool) props.onTool?.("");
    viewer.pick(choice.id);
  };
  const menu = (open: boolean) => (open ? reveal.keepOpen() : reveal.release());
  const controlsItem: MoreItem = {
    id: "accessible-controls",
    text: t(
      controlsOpen
        ? VIEWER.hideControls
        : locked
          ? VIEWER.controlsLocked
          : selected === 0
            ? VIEWER.controlsPick
            : VIEWER.controls,
    ),
    enabled: controlsOpen || (selected !== 0 && !locked),
  };
  const toggleControls = () => (controlsOpen ? viewer.controls.close() : viewer.controls.show());
  const statusShown = message !== "" || !live || viewer.interacting.value || !access.inputEnabled;
  const statusTitle = [status, message, detail].filter(Boolean).join(" · ");
  const canControl = access.inputEnabled && viewer.controlGranted.value;
  const refused = session.refused.value;
  const crypt = session.encryption.value;
  const securityCode = props.securityCode ?? (crypt.state === "on" ? crypt.code : null);
  const sessionNotice = session.notice.value;
  const clip = input.clipboard;
  const capability = clip.capability.value;
  const ready = input.controlReady() && clip.controlGranted;
  const copyOffered = access.clipboard && access.inputEnabled && capability?.read === true;
  const copyTitle = ready ? undefined : t(touchDevice() ? CLIP.takeOverFirst : CLIP.clickFirst);
  const clipboardButtons = (
    <>
      {viewer.pasteText.value ? (
        <button
          type="button"
          title={t(CLIP.pasteTitle, { pasteLimit: pasteLimitText(clip.maxBytes) })}
          aria-label={t(CLIP.pasteLabel)}
          disabled={!ready}
          onClick={() => void clip.pasteFromClipboard()}
        >
          {t(CLIP.pasteLabel)}
        </button>
      ) : null}
      {copyOffered ? (
        <button type="button" title={copyTitle} disabled={!ready} onClick={() => clip.copy("clipboard")}>
          {t(CLIP.copy)}
        </button>
      ) : null}
      {copyOffered && capability?.selections.includes("primary") ? (
        <button type="button" title={copyTitle} disabled={!ready} onClick={() => clip.copy("primary")}>
          {t(CLIP.copySelected)}
        </button>
      ) : null}
      {capability?.watch && !touchDevice() ? (
        <label class="vantor-live-sync" title={clip.sync.value ? t(CLIP.syncOn) : undefined}>
          <input
            type="checkbox"
            checked={clip.sync.value}
            onChange={(e) => {
              clip.setSync((e.currentTarget as HTMLInputElement).checked);
              input.updateWatch();
            }}
          />{" "}
          {t(CLIP.sync)}
        </label>
      ) : null}
      {clip.offer.value !== null ? (
        <button type="button" onClick={() => void clip.acceptOffer()}>
          {t(CLIP.offer, { count: Array.from(clip.offer.value).length })}
        </button>
      ) : null}
    </>
  );
  const takeOver =
    props.offersTakeOver && canControl && props.onTakeOver ? (
      <button
        type="button"
        class="vantor-button"
        onClick={() => {
          setHint(false);
          props.onTakeOver?.();
          setTimeout(() => (field.current ?? stage.current)?.focus(), FOCUS_AFTER_TAKE_OVER_MS);
        }}
      >
        {t(VIEWER.takeOver)}
      </button>
    ) : null;

  const bar =
    props.drive && props.driveBar ? (
      <DriveBar
        agentName={name}
        driving={driving}
        lost={props.drive.lost}
        confirmed={drive.confirmed}
        allowed={props.drive.allowed && canControl}
        fitted={drive.fitted !== null}
        canFit={selected !== 0}
        chord={giveBackChord()}
        pointing={pointing}
        onPoint={
          props.driveBar.onNote
            ? () => {
                setPointing(!pointing);
                setNote(null);
              }
            : null
        }
        onFit={() => {
          const box = stage.current;
          if (box && box.clientHeight > 0) drive.fit(selected, box.clientWidth / box.clientHeight);
        }}
        onTakeOver={() => {
          setPointing(false);
          props.drive?.onTakeOver();
          setTimeout(() => (field.current ?? stage.current)?.focus(), FOCUS_AFTER_TAKE_OVER_MS);
        }}
        onGiveBack={() => props.drive?.onGiveBack()}
      />
    ) : null;
  const pointAt = (e: MouseEvent) => {
    const el = video.current;
    const box = stage.current?.getBoundingClientRect();
    const at = el ? pointOnTarget(el, crop, e.clientX, e.clientY) : null;
    if (!at || !box) return;
    const win = windows.find((w) => w.id === selected);
    setNote({
      spot: { nx: at.x, ny: at.y, window: selected, windowTitle: win?.title ?? "", app: win?.app ?? "" },
      ...noteFormAt(e.clientX - box.left, e.clientY - box.top),
    });
  };

  return (
    <div
      class={full ? "vantor-live-viewer is-full" : "vantor-live-viewer"}
      data-vantor-view="live-viewer"
      data-live={live ? "1" : ""}
      data-window={selected}
      onMouseMove={reveal.onStageMove}
    >
      {bar}
      <div
        ref={stage}
        class={
          viewer.agentActed.value && !reducedMotion() ? "vantor-live-stage is-agent" : "vantor-live-stage"
        }
        role="img"
        aria-label={t(VIEWER.stage)}
        aria-description={t(VIEWER.stageDescription)}
        tabIndex={-1}
        style={{ cursor }}
        data-desktop-drop-zone={files.canDrop ? "active" : undefined}
        onMouseMove={() => setLocalMoveAt(Date.now())}
        onFocusIn={() => {
          viewer.focused.value = true;
          input.updateWatch(true);
        }}
        onFocusOut={(e) => {
          const next = e.relatedTarget as Node | null;
          if (next && stage.current?.contains(next)) return;
          viewer.focused.value = false;
          input.updateWatch();
          if (input.gate.buttons.size || input.gate.keys.size) input.gate.releaseAll("stage_blur");
        }}
        onPointerDown={(e) => {
          setLocalMoveAt(Date.now());
          if (e.button === 0 && e.pointerType !== "touch") files.pressed(true);
          input.pointerDown(e);
          echo(e);
          if (e.button !== 0 || !watching || !live || !access.inputEnabled || touchDevice()) return;
          if (e.target === stage.current || e.target === video.current) setHint(true);
        }}
        onPointerUp={(e) => input.pointerUp(e)}
        onPointerMove={(e) => {
          input.pointerMove(e);
          echo(e);
        }}
        onWheel={(e) => input.wheelEvent(e)}
        onContextMenu={(e) => e.preventDefault()}
        onMouseDown={(e) => input.mouseDown(e)}
        onKeyDown={(e) => e.target === stage.current && input.keyDown(e, true)}
        onKeyUp={(e) => e.target === stage.current && input.keyUp(e, true)}
        onPaste={(e) => input.pasteEvent(e)}
      >
        <textarea
          ref={field}
          class="vantor-live-keys"
          aria-hidden="true"
          tabIndex={-1}
          autocomplete="off"
          autocapitalize="off"
          spellcheck={false}
          hidden={!finePointer() && !keyboardShown}
          onKeyDown={(e) => input.keyDown(e)}
          onKeyUp={(e) => input.keyUp(e)}
          onInput={(e) => input.inputEvent(e as unknown as InputEvent)}
          onCompositionEnd={(e) => input.compositionEnd(e)}
          onBlur={() => input.fieldBlur()}
        />
        <video ref={video} class="vantor-live-video" style={videoStyle} muted autoplay playsInline />
        {pointing ? (
          <div
            class="vantor-point-overlay"
            role="button"
            aria-label={t(BAR.overlay, { agentName: name })}
            onPointerDown={(e) => e.stopPropagation()}
            onClick={(e) => pointAt(e)}
          >
            <span>{t(BAR.hint)}</span>
          </div>
        ) : null}
        {pointing && note ? (
          <form
            class="vantor-point-form"
            style={{ left: `${note.left}px`, top: `${note.top}px` }}
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Escape") setNote(null);
            }}
            onSubmit={(e) => {
              e.preventDefault();
              const text = String(new FormData(e.currentTarget).get("note") ?? "").trim();
              if (!text) return;
              props.driveBar?.onNote?.(text, note.spot);
              setNote(null);
              setPointing(false);
            }}
          >
            <input
              name="note"
              aria-label={t(BAR.field, { agentName: name })}
              placeholder={t(BAR.field, { agentName: name })}
              autoFocus
            />
            <button type="submit" class="vantor-button">
              {t(BAR.send)}
            </button>
          </form>
        ) : null}
        <canvas ref={overlay} class="vantor-live-overlay" hidden={!switching} style={videoStyle} />
        <FilesLayer files={files} stage={stage} map={(x, y) => input.map(x, y)} />
        {arrow ? (
          <span
            class={arrow.fading ? "vantor-local-arrow is-fading" : "vantor-local-arrow"}
            style={{ left: `${arrow.left}px`, top: `${arrow.top}px` }}
            aria-hidden="true"
          >
            <i class="vantor-pointer-arrow" />
          </span>
        ) : null}
        {pointerAt ? (
          <span
            class={viewer.agentActed.value ? "vantor-remote-pointer is-agent" : "vantor-remote-pointer"}
            style={pointerAt}
            aria-hidden="true"
          >
            {shape?.image ? (
              <img src={shape.image} alt="" style={{ left: `${-shape.hotX}px`, top: `${-shape.hotY}px` }} />
            ) : (
              <i class="vantor-pointer-arrow" />
            )}
          </span>
        ) : null}
        {feedback && feedback.nx !== null && feedback.ny !== null ? (
          <span class="vantor-agent-cursor" style={at(feedback.nx, feedback.ny) ?? undefined}>
            <i class="vantor-pointer-arrow" aria-hidden="true" />
            {ripple ? <i class="vantor-agent-ripple" aria-hidden="true" /> : null}
            <b>{t(VIEWER.agent)}</b>
          </span>
        ) : feedback ? (
          <span class="vantor-agent-chip" role="status">
            {t(VIEWER.agentBrowser)}
          </span>
        ) : null}
      </div>
      {!live || sessionNotice ? (
        <div class="vantor-live-screen" data-vantor-view="live-screen" data-stalled={stalled ? "1" : ""}>
          {!live ? (
            <p class="vantor-live-status" role="status">
              {refused ? t(REFUSED_TEXT[refused]) : session.status.value}
            </p>
          ) : null}
          {sessionNotice ? (
            <NoticeCard notice={sessionNotice} pages={pages} onRestart={() => session.restart()} />
          ) : !session.noLiveView.value && !refused ? (
            <RecoveryCard recovery={recovery} stalled={stalled} onReconnect={() => session.restart()} />
          ) : null}
        </div>
      ) : null}
      {crypt.state === "changed" ? (
        <div class="vantor-live-e2ee-changed">
          <CodeChangedAlert code={crypt.code} onTrust={() => session.trust()} />
        </div>
      ) : null}
      {notice && !(props.quiet && watching) && chrome !== "bare" ? (
        <ScreenCard
          kind={notice}
          name={name}
          canControl={canControl}
          takeOver={notice === "locked_at_computer" ? null : takeOver}
        />
      ) : null}
      {message ? (
        <p class="vantor-live-message" role="status">
          {message}
        </p>
      ) : null}
      {hint ? (
        <div class="vantor-watch-hint" role="status" data-vantor-view="watch-hint">
          <p>{t(VIEWER.watchHint, { name })}</p>
          {takeOver}
          <button type="button" class="vantor-button vantor-button-secondary" onClick={() => setHint(false)}>
            {t(VIEWER.keepWatching)}
          </button>
        </div>
      ) : null}
      {access.viewOnlyReason && !noticeGone ? (
        <div class="vantor-view-only" role="status" data-vantor-view="view-only-notice">
          <p>{access.viewOnlyReason}</p>
          <button
            type="button"
            class="vantor-button"
            onClick={() => void pages.open({ path: "/settings?section=plan", label: t(VIEWER.plans) })}
          >
            {t(VIEWER.seePlans)}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => setNoticeGone(true)}
          >
            {t(VIEWER.dismiss)}
          </button>
        </div>
      ) : null}
      {chrome === "reveal" ? (
        <RevealPill revealed={reveal.revealed} handlers={reveal.pill} onGrip={props.onGrip}>
          <SourcePicker
            windows={windows}
            selected={selected}
            onPick={pick}
            chrome="reveal"
            onMenu={menu}
            tools={props.tools}
            tool={props.tool}
          />
          {statusShown ? (
            <span class="vantor-live-pill-status" title={statusTitle} role="status">
              {status}
            </span>
          ) : null}
          {securityCode ? <EncryptedButton code={securityCode} /> : null}
          {clipboardButtons}
          {!finePointer() && viewer.interacting.value ? (
            <button
              type="button"
              onClick={() => {
                const next = !keyboardShown;
                setKeyboardShown(next);
                if (next) setTimeout(() => field.current?.focus(), 0);
                else field.current?.blur();
              }}
            >
              {t(keyboardShown ? CLIP.hideKeyboard : CLIP.showKeyboard)}
            </button>
          ) : null}
          <MoreMenu items={[controlsItem]} onSelect={toggleControls} onMenu={menu} />
          {props.drive ? (
            <DriveToggle
              name={name}
              driving={driving}
              lost={props.drive.lost}
              allowed={props.drive.allowed && canControl}
              giveBackTitle={t(drive.confirmed ? DRIVE.giveBackConfirmed : DRIVE.giveBackPending, {
                agentName: name,
                chord: giveBackChord(),
              })}
              onTakeOver={() => {
                props.drive?.onTakeOver();
                setTimeout(() => (field.current ?? stage.current)?.focus(), FOCUS_AFTER_TAKE_OVER_MS);
              }}
              onGiveBack={() => props.drive?.onGiveBack()}
            />
          ) : null}
          {props.extras}
        </RevealPill>
      ) : chrome === "inline" ? (
        <div class="vantor-live-inline" data-vantor-view="live-inline">
          <p class="vantor-live-line">
            <span>
              {[
                t(selected === 0 ? CHROME.wholeScreen : VIEWER.windowLabel),
                status,
                message,
                securityCode ? t(VIEWER.encrypted) : "",
              ]
                .filter(Boolean)
                .join(" · ")}
            </span>{" "}
            <small>{detail}</small>
          </p>
          <button type="button" class="vantor-button vantor-button-secondary" onClick={toggleControls}>
            {t(controlsOpen ? VIEWER.hideControls : VIEWER.controls)}
          </button>
          {clipboardButtons}
          {props.extras}
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            aria-label={t(full ? VIEWER.exitFullLabel : VIEWER.expandLabel)}
            onClick={() => setFull(!full)}
          >
            {t(full ? VIEWER.exitFull : VIEWER.expand)}
          </button>
          <SourcePicker windows={windows} selected={selected} onPick={pick} chrome="inline" />
        </div>
      ) : null}
      {controlsOpen ? <AccessiblePane viewer={viewer} /> : null}
    </div>
  );
}

function ScreenCard({
  kind,
  name,
  canControl,
  takeOver,
}: {
  kind: ScreenNoticeKind;
  name: string;
  canControl: boolean;
  takeOver: ComponentChildren;
}) {
  const title = kind === "dark" ? VIEWER.darkTitle : VIEWER.lockedTitle;
  const body =
    kind === "locked_at_computer"
      ? VIEWER.lockedAtComputer
      : kind === "locked"
        ? canControl
          ? VIEWER.lockedControl
          : VIEWER.lockedWatch
        : canControl
          ? VIEWER.darkControl
          : VIEWER.darkWatch;
  return (
    <div class="vantor-screen-card" role="status" data-vantor-view="screen-notice" data-kind={kind}>
      <h2>{t(title, { name })}</h2>
      <p>{t(body)}</p>
      {takeOver}
    </div>
  );
}
