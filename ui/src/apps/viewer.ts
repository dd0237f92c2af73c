// One app shown in a frame: minting its page URL, the newest open winning, failures as
// sentences, and renewing the URL quietly before it expires.
import { batch, signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { cleanErrorText, errorText, isJsonObject } from "../errors/nativeErrors";
import { expiryMs, isOffline, openErrorText, statusOf } from "./rules";

export const RENEW_CHECK_MS = 15_000;
export const RENEW_AT_MS = 30_000;
export const ANNOUNCE_MS = 5 * 60_000;
// A token minted with this much to live or less is left to expire: renewing it would loop.
export const RENEWABLE_LIFE_MS = 90_000;

// Where the app was opened from: a chat's card, a Room's card, or a list.
export type AppOrigin = "chat" | "room" | "list";

export interface AppTarget {
  slug: string;
  title: string;
  origin: AppOrigin;
  // The owning agent's name: the app opens from the workspace.
  owner: string | null;
  // The connected agent whose own app this is, when there is no owner.
  agentId: string | null;
}

export type ViewerState =
  | { kind: "list" }
  | { kind: "loading"; target: AppTarget }
  | {
      kind: "viewer";
      target: AppTarget;
      url: string;
      mintedAt: number;
      expiresAt: number | null;
      // Serial of the URL, so the frame reloads on a renewal even to the same address.
      serial: number;
    }
  | { kind: "error"; target: AppTarget | null; message: string; offline: boolean; detail: string };

interface Minted {
  url: string;
  expiresAt: number | null;
}

// Only a web page may be framed; the address itself is never shown or logged.
function readMinted(answer: unknown): Minted | null {
  if (!isJsonObject(answer) || typeof answer["url"] !== "string") return null;
  let url: URL;
  try {
    url = new URL(answer["url"]);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  return { url: answer["url"], expiresAt: expiryMs(answer["expires_at"]) };
}

function mint(target: AppTarget): Promise<unknown> {
  if (target.owner !== null) return invoke("workspace_app_token", { agent: target.owner, slug: target.slug });
  return invoke("app_token", { agentId: target.agentId ?? "", slug: target.slug });
}

// Whole minutes until the quiet renewal, at least 1.
export function refreshMinutes(leftMs: number): number {
  return Math.max(1, Math.ceil((leftMs - RENEW_AT_MS) / 60_000));
}

const URL_IN_TEXT = /[A-Za-z][A-Za-z0-9+.-]*:\/\/\S*/g;

// The failure's own words for the detail line, with any address taken out.
function detailOf(error: unknown): string {
  return cleanErrorText(errorText(error)).replace(URL_IN_TEXT, "").trim();
}

export class AppViewer {
  readonly state = signal<ViewerState>({ kind: "list" });
  // Minutes until the page reloads itself, while that is within 5 minutes.
  readonly refreshIn = signal<number | null>(null);
  private generation = 0;
  private serial = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private renewing = false;

  constructor(private readonly now: () => number = Date.now) {}

  async open(target: AppTarget): Promise<void> {
    const generation = ++this.generation;
    this.stopTimer();
    batch(() => {
      this.state.value = { kind: "loading", target };
      this.refreshIn.value = null;
    });
    let minted: Minted | null;
    try {
      minted = readMinted(await mint(target));
    } catch (error) {
      if (generation !== this.generation) return;
      const status = statusOf(error);
      this.state.value = {
        kind: "error",
        target,
        message: openErrorText(status, target.origin === "room"),
        offline: isOffline(status),
        detail: detailOf(error),
      };
      return;
    }
    if (generation !== this.generation) return;
    if (minted === null) {
      this.state.value = {
        kind: "error",
        target,
        message: openErrorText(0, false),
        offline: false,
        detail: "",
      };
      return;
    }
    this.show(target, minted);
  }

  // A refusal known before anything is asked.
  fail(target: AppTarget | null, message: string): void {
    this.generation++;
    this.stopTimer();
    batch(() => {
      this.state.value = { kind: "error", target, message, offline: false, detail: "" };
      this.refreshIn.value = null;
    });
  }

  retry(): void {
    const state = this.state.value;
    if (state.kind === "error" && state.target) void this.open(state.target);
  }

  back(): void {
    this.generation++;
    this.stopTimer();
    batch(() => {
      this.state.value = { kind: "list" };
      this.refreshIn.value = null;
    });
  }

  reload(): void {
    const state = this.state.value;
    if (state.kind === "viewer") void this.open(state.target);
  }

  refreshNow(): void {
    void this.renew();
  }

  dispose(): void {
    this.generation++;
    this.stopTimer();
  }

  private show(target: AppTarget, minted: Minted): void {
    const mintedAt = this.now();
    this.state.value = {
      kind: "viewer",
      target,
      url: minted.url,
      mintedAt,
      expiresAt: minted.expiresAt,
      serial: ++this.serial,
    };
    const renews = minted.expiresAt !== null && minted.expiresAt - mintedAt > RENEWABLE_LIFE_MS;
    this.stopTimer();
    if (!renews) {
      this.refreshIn.value = null;
      return;
    }
    this.timer = setInterval(() => this.check(), RENEW_CHECK_MS);
    this.announce();
  }

  private announce(): void {
    const state = this.state.value;
    if (state.kind !== "viewer" || state.expiresAt === null) return;
    const left = state.expiresAt - this.now();
    this.refreshIn.value = left <= ANNOUNCE_MS ? refreshMinutes(left) : null;
  }

  private check(): void {
    const state = this.state.value;
    if (state.kind !== "viewer" || state.expiresAt === null) return;
    if (state.expiresAt - this.now() <= RENEW_AT_MS) void this.renew();
    else this.announce();
  }

  // A fresh URL for the app on screen, without leaving it; a failure keeps the page until the
  // next check tries again.
  private async renew(): Promise<void> {
    const state = this.state.value;
    if (state.kind !== "viewer" || this.renewing) return;
    const generation = this.generation;
    this.renewing = true;
    try {
      const minted = readMinted(await mint(state.target));
      if (generation === this.generation && minted) this.show(state.target, minted);
    } catch {
      // kept as it is
    } finally {
      this.renewing = false;
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
