// An agent showing the person around this window: the steps it sends for this device, each
// answered with what the window did, while the person watches and can pause or stop it. The
// same handling keeps the tours agents offer.
import { effect, signal } from "@preact/signals";
import { handClaimToSheet, openConsoleSheets, openHandoffPage } from "../account/consolePages";
import { fireAndForget, invoke } from "../core/bridge";
import { deviceId } from "../core/identity";
import type { StreamFrame } from "../core/streamTrust";
import { isJsonObject } from "../errors/nativeErrors";
import { isPhoneLayout } from "../frame/layout";
import { paneOf } from "../frame/pane";
import type { FrameStore } from "../frame/store";
import { UI_MARK, type Screen } from "./marks";
import { DriveOffers } from "./offers";
import { readHandoff, readOffer, readStep, withQuery, type DriveStep } from "./rules";

export const GO_SETTLE_MS = 450;
export const POINT_SETTLE_MS = 350;
export const POINTER_MOVE_MS = 500;
export const IDLE_CLOSE_MS = 130_000;
export const IDLE_CHECK_MS = 5_000;
export const LOOK_CONTROLS = 60;

export interface Pointed {
  element: Element;
  // The agent's own words, or null for the fixed warning.
  note: string | null;
}

export interface DriveSession {
  id: string;
  agent: string;
  label: string;
  paused: boolean;
  pointed: Pointed | null;
}

export interface DriveOptions {
  now?: () => number;
  reducedMotion?: () => boolean;
  phone?: () => boolean;
  // Whether the app is in front: visible on phones, focused elsewhere.
  focused?: () => boolean;
  root?: Document;
}

type Answer = Record<string, unknown>;

const media = (query: string): boolean => {
  try {
    return typeof matchMedia === "function" && matchMedia(query).matches;
  } catch {
    return false;
  }
};
export const prefersReducedMotion = () => media("(prefers-reduced-motion: reduce)");
export const touchPointer = () => media("(pointer: coarse)");

// Decision surfaces that are open right now; while one is, the agent may only lead to the
// needs-you queue.
const decisionsOpen = signal(0);

export function holdDecision(): () => void {
  decisionsOpen.value++;
  let held = true;
  return () => {
    if (held) decisionsOpen.value--;
    held = false;
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A step names its device, when it does, as the stream's members are named ("device_id"), or as
// the drive commands name it ("deviceId"). One that names none is meant for whoever hears it.
function forAnotherDevice(frame: Record<string, unknown>): boolean {
  const device = frame["device_id"] ?? frame["deviceId"];
  return device !== undefined && device !== null && device !== deviceId();
}

// Drawn, not hidden, and not under an inert part of the window.
export function shown(el: Element): boolean {
  if (el.closest("[inert], [aria-hidden='true']")) return false;
  const box = el.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== "hidden" && style.display !== "none";
}

function enabled(el: Element): boolean {
  return !el.matches(":disabled") && el.getAttribute("aria-disabled") !== "true";
}

export class UiDrive {
  readonly session = signal<DriveSession | null>(null);
  readonly offers = new DriveOffers();
  private readonly now: () => number;
  private readonly reducedMotion: () => boolean;
  private readonly phone: () => boolean;
  private readonly focused: () => boolean;
  private readonly root: Document;
  // Bumped whenever the session starts, pauses, resumes or closes: a step that waited sees it.
  private generation = 0;
  private lastStep = 0;
  private idle: ReturnType<typeof setInterval> | null = null;
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly store: FrameStore,
    options: DriveOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.reducedMotion = options.reducedMotion ?? prefersReducedMotion;
    this.phone = options.phone ?? (() => isPhoneLayout());
    this.focused =
      options.focused ??
      (() => (this.phone() ? document.visibilityState === "visible" : document.hasFocus()));
    this.root = options.root ?? document;
  }

  start(): () => void {
    const events = this.store.events;
    const offs = [
      events.handle("uiDrive", (frame) => this.onFrame(frame)),
      events.handle("uiDriveOffers", () => this.readOffers()),
      effect(() => {
        if (this.store.signedIn.value) {
          // after the workspace reads that signing in starts
          queueMicrotask(() => void this.readOffers());
          return;
        }
        this.offers.clear();
        this.close();
      }),
    ];
    return () => {
      offs.forEach((off) => off());
      this.close();
    };
  }

  async readOffers(): Promise<void> {
    try {
      const answer = await invoke("ui_drive_offers");
      const list = isJsonObject(answer) && Array.isArray(answer["offers"]) ? answer["offers"] : null;
      if (!list || !this.store.signedIn.peek()) return;
      this.offers.replace(list.map(readOffer).filter((o) => o !== null));
    } catch {
      // the next reconnect reads again
    }
  }

  onFrame(frame: StreamFrame): void {
    switch (frame.type) {
      case "ui.offer": {
        const offer = readOffer(frame["offer"]);
        if (offer) this.offers.add(offer);
        return;
      }
      case "ui.offer_gone": {
        const ids = Array.isArray(frame["ids"]) ? frame["ids"] : [frame["id"]];
        this.offers.gone(ids.filter((id): id is string => typeof id === "string"));
        return;
      }
      case "ui.drive":
        break;
      default:
        return;
    }
    if (forAnotherDevice(frame)) return;
    if (frame["handoff"] === true && frame["intent"] === "start") {
      const handoff = readHandoff(frame);
      if (handoff) void this.handoff(handoff.session, handoff.claim, handoff.path);
      return;
    }
    const step = readStep(frame);
    if (step) void this.step(step);
  }

  // ---- what is on screen

  screen(): Screen {
    const store = this.store;
    const place = store.place.peek();
    if (place.needs) return UI_MARK.needs;
    const pane = paneOf({
      place,
      agents: store.roster.peek().length,
      connecting: store.connecting.peek() !== null,
      workspaceStarting: store.workspaceStarting.peek(),
    });
    switch (pane.kind) {
      case "agenda":
        return UI_MARK.agenda;
      case "apps":
        return UI_MARK.apps;
      case "room":
        return UI_MARK.room;
      case "chat":
        return UI_MARK.chats;
      default:
        return UI_MARK.now;
    }
  }

  private marked(): Element[] {
    return [...this.root.querySelectorAll("[data-ui]")].filter((el) =>
      (el.getAttribute("data-ui") ?? "").startsWith("app."),
    );
  }

  // The shown control `id`, with `item` when one is named; compared as text, never as a selector.
  find(id: string, item: string | null): Element | null {
    return (
      this.marked().find(
        (el) =>
          el.getAttribute("data-ui") === id &&
          (item === null || el.getAttribute("data-ui-item") === item) &&
          shown(el),
      ) ?? null
    );
  }

  controls(): { id: string; enabled: boolean }[] {
    const seen = new Map<string, boolean>();
    for (const el of this.marked()) {
      if (seen.size >= LOOK_CONTROLS) break;
      const id = el.getAttribute("data-ui") as string;
      if (!seen.has(id) && shown(el)) seen.set(id, enabled(el));
    }
    return [...seen].map(([id, on]) => ({ id, enabled: on }));
  }

  // ---- steps

  private answer(step: DriveStep, answer: Answer): void {
    if (step.step === null) return;
    fireAndForget("ui_drive_answer", {
      session: step.session,
      step: step.step,
      answer,
      deviceId: deviceId(),
    });
  }

  private patch(change: Partial<DriveSession>): void {
    const current = this.session.peek();
    if (current) this.session.value = { ...current, ...change };
  }

  async step(step: DriveStep): Promise<void> {
    if (step.intent === "start") {
      this.generation++;
      this.session.value = {
        id: step.session,
        agent: step.agent,
        label: step.label,
        paused: false,
        pointed: null,
      };
      this.lastStep = this.now();
      this.watchPerson();
      this.answer(step, { focused: this.focused(), screen: this.screen() });
      return;
    }
    const session = this.session.peek();
    if (!session || session.id !== step.session) return;
    if (step.intent === "end") {
      this.close();
      this.answer(step, { screen: this.screen() });
      return;
    }
    this.lastStep = this.now();
    if (session.paused) {
      this.answer(step, { paused: true, screen: this.screen() });
      return;
    }
    if (step.intent === "look") {
      this.answer(step, { screen: this.screen(), controls: this.controls() });
    } else if (step.intent === "go" && step.screen) {
      this.patch({ pointed: null });
      const moved = this.navigate(step.screen, step.item);
      await sleep(GO_SETTLE_MS);
      this.answer(step, { ...this.arrival(moved, step.screen, step.item), screen: this.screen() });
    } else if (step.intent === "point" && step.control) {
      this.answer(step, { found: await this.point(step), screen: this.screen() });
    } else {
      this.answer(step, { screen: this.screen() });
    }
  }

  private navigate(screen: string, item: string | null): Answer {
    const store = this.store;
    if (decisionsOpen.peek() > 0 && screen !== UI_MARK.needs)
      return { blocked: true, why: "decision_pending" };
    switch (screen) {
      case UI_MARK.now:
        store.openNow();
        break;
      case UI_MARK.agenda:
        store.openAgenda();
        break;
      case UI_MARK.apps:
        store.openApps();
        break;
      case UI_MARK.needs:
        store.openNeeds(item);
        break;
      case UI_MARK.chats:
      case UI_MARK.rooms:
        // Only the phone layout has these as tabs, and this build draws none.
        return { arrived: false, why: "not_on_this_screen" };
      case UI_MARK.room:
        if (item === null || !store.rooms.peek().some((r) => r.id === item))
          return { arrived: false, why: "not_found" };
        store.openRoom(item);
        break;
      default:
        return { arrived: false, why: "unknown_screen" };
    }
    return { arrived: true };
  }

  // A move counts once the window shows the target, with the card asked for on top.
  private arrival(moved: Answer, screen: string, item: string | null): Answer {
    if (moved["arrived"] !== true) return moved;
    const there =
      this.screen() === screen &&
      (screen !== UI_MARK.needs || item === null || this.find(UI_MARK.needsCard, item) !== null);
    return there ? { arrived: true } : { arrived: false, why: "not_on_top" };
  }

  private async point(step: DriveStep): Promise<boolean> {
    if (step.control === UI_MARK.needsCard && step.item === null) return false;
    const element = this.find(step.control, step.item);
    if (!element) return false;
    const reduced = this.reducedMotion();
    element.scrollIntoView?.({ block: "center", inline: "center", behavior: reduced ? "auto" : "smooth" });
    const generation = this.generation;
    if (!reduced) await sleep(POINT_SETTLE_MS);
    if (generation !== this.generation || this.session.peek()?.paused !== false) return false;
    this.patch({ pointed: { element, note: step.kind === "navigate" && step.note ? step.note : null } });
    return true;
  }

  // ---- the person

  pause(): void {
    const session = this.session.peek();
    if (!session || session.paused) return;
    this.generation++;
    this.patch({ paused: true });
  }

  resume(): void {
    if (!this.session.peek()?.paused) return;
    this.generation++;
    this.patch({ paused: false });
  }

  // "Stop" and Escape: the agent hears it, and the overlay goes.
  stop(): void {
    const session = this.session.peek();
    if (session) this.stopSession(session.id);
  }

  private stopSession(id: string): void {
    fireAndForget("ui_drive_stop", { session: id, deviceId: deviceId() });
    if (this.session.peek()?.id === id) this.close();
  }

  close(): void {
    if (this.session.peek() === null) return;
    this.generation++;
    this.session.value = null;
    this.unlisten?.();
    this.unlisten = null;
  }

  // While a session shows: the person's own presses pause it, Escape stops it, and a session
  // the agent stopped talking to closes.
  private watchPerson(): void {
    if (this.unlisten) return;
    const press = (e: Event) => {
      if (!e.isTrusted || this.session.peek() === null) return;
      if (e instanceof KeyboardEvent && e.key === "Escape") {
        this.stop();
        return;
      }
      const target = e.target;
      if (target instanceof Element && target.closest("[data-drive-bar]")) return;
      this.pause();
    };
    const win = this.root.defaultView ?? window;
    win.addEventListener("pointerdown", press, true);
    win.addEventListener("keydown", press, true);
    this.idle = setInterval(() => {
      if (this.now() - this.lastStep >= IDLE_CLOSE_MS) this.close();
    }, IDLE_CHECK_MS);
    this.unlisten = () => {
      win.removeEventListener("pointerdown", press, true);
      win.removeEventListener("keydown", press, true);
      if (this.idle !== null) clearInterval(this.idle);
      this.idle = null;
    };
  }

  // ---- the console takes over

  private async handoff(session: string, claim: string | null, path: string | null): Promise<void> {
    const stop = () => this.stopSession(session);
    if (claim === null || path === null) return stop();
    if (openConsoleSheets.peek() > 0) {
      if (!(await handClaimToSheet(claim, session, stop))) stop();
      return;
    }
    if (!this.focused()) return stop();
    try {
      await openHandoffPage(withQuery(path, "uiDriveClaim", claim));
    } catch {
      // stopped all the same
    }
    stop();
  }
}

const drives = new WeakMap<FrameStore, UiDrive>();

// The one drive of a main window's frame.
export function driveOf(store: FrameStore, options?: DriveOptions): UiDrive {
  let drive = drives.get(store);
  if (!drive) drives.set(store, (drive = new UiDrive(store, options)));
  return drive;
}
