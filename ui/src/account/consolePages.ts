// The service's web console: its pages open in the console sheet (a private window of the client
// that answers once it closes) or in the browser, and a UI-drive claim goes to the open sheet.
import { signal, type Signal } from "@preact/signals";
import { invoke, openUrl } from "../core/bridge";
import { reportError, UNHANDLED_ERROR } from "../core/reports";
import { describeError } from "../errors/nativeErrors";
import { t } from "../i18n";

export type PagePlace = "sheet" | "browser";

// Console sheets open right now.
export const openConsoleSheets = signal(0);
// What runs once no sheet is left open, by UI-drive session id.
const atLastClose = new Map<string, () => void>();

export function pagePlace(path: string, place?: PagePlace): PagePlace {
  if (place) return place;
  const query = path.split("#")[0]?.split("?")[1] ?? "";
  const section = new URLSearchParams(query).get("section");
  return section === "billing" || section === "plan" ? "browser" : "sheet";
}

// The console's origin, without a trailing "/"; rejects when the core cannot give one.
export async function consoleBase(): Promise<string> {
  const base = await invoke("console_base_url");
  if (typeof base !== "string" || base.trim() === "") throw new Error("console base unavailable");
  return base.trim().replace(/\/+$/, "");
}

// ---- paths

// Each segment encoded and the query in the order given; null for an empty, "." or ".."
// segment, which would name another page than the one asked for.
export function consolePath(segments: readonly string[], query: [string, string][] = []): string | null {
  if (segments.some((s) => s === "" || s === "." || s === "..")) return null;
  const search = new URLSearchParams(query).toString();
  const path = "/" + segments.map(encodeURIComponent).join("/");
  return search ? `${path}?${search}` : path;
}

const MAX_PATH_BYTES = 512;
const MAX_FRAGMENT_BYTES = 128;
const bytes = (text: string) => new TextEncoder().encode(text).length;

// Whether a path stays on the console's own host: one leading "/", no "\\", no control
// characters, and a short plain fragment. Paths that come from the service pass through here.
export function isConsolePath(path: unknown): path is string {
  if (typeof path !== "string" || !path.startsWith("/") || path.startsWith("//")) return false;
  if (path.includes("\\") || /\p{Cc}/u.test(path) || bytes(path) > MAX_PATH_BYTES) return false;
  const hash = path.indexOf("#");
  if (hash < 0) return true;
  const fragment = path.slice(hash + 1);
  return bytes(fragment) <= MAX_FRAGMENT_BYTES && /^[A-Za-z0-9._-]*$/.test(fragment);
}

// An agent's own page, by its name in the workspace.
export function agentPagePath(name: string): string | null {
  return consolePath(["agents", name]);
}

// The console's chat page for an agent, with what the person came to choose.
export function chatConsolePath(agentName: string, choose: "computer" | "ai"): string | null {
  const wanted: [string, string] = choose === "computer" ? ["choose", "computer"] : ["ai", "choose"];
  return consolePath(["chat"], [["agent", agentName], wanted]);
}

// ---- opening

function sheetClosed(): void {
  openConsoleSheets.value = Math.max(0, openConsoleSheets.value - 1);
  if (openConsoleSheets.value > 0) return;
  const waiting = [...atLastClose.values()];
  atLastClose.clear();
  for (const run of waiting) {
    try {
      run();
    } catch (error) {
      // One failing callback must not keep the others from running, nor fail the opening.
      reportError(UNHANDLED_ERROR, error);
    }
  }
}

// Answers true once "open_console_sheet" answered (for a sheet: once it closed), false when the
// browser took the page at the console's origin instead; rejects when neither could open it.
async function openPage(path: string, place: PagePlace | undefined, fallback: boolean): Promise<boolean> {
  const where = pagePlace(path, place);
  const sheet = where === "sheet";
  if (sheet) openConsoleSheets.value++;
  try {
    await invoke("open_console_sheet", { path, place: where });
    return true;
  } catch (error) {
    if (!fallback) throw error;
  } finally {
    if (sheet) sheetClosed();
  }
  // Appended to the console's origin, anything else could name another host.
  if (!isConsolePath(path)) throw new Error(t("That page can’t be opened."));
  await openUrl(`${await consoleBase()}${path}`);
  return false;
}

// The account menu's pages: when neither the sheet nor the browser opens, the reason is kept as
// the sign-in error.
export async function openAccountPage(
  store: { readonly signInError: Signal<string | null> },
  path: string,
  place?: PagePlace,
): Promise<void> {
  try {
    await openPage(path, place, true);
  } catch (error) {
    store.signInError.value = describeError(error);
  }
}

export interface ConsoleOpening {
  // null opens nothing (a name that cannot be part of a path).
  path: string | null;
  // What the page is, as the recovery card names it.
  label: string;
  place?: PagePlace;
  // Runs after the page's sheet has closed.
  onClosed?: () => void;
}

// One screen's console pages, with the last opening that failed as its recovery card.
export class ConsolePages {
  readonly failed = signal<ConsoleOpening | null>(null);

  async open(opening: ConsoleOpening): Promise<void> {
    this.failed.value = null;
    if (opening.path === null) return;
    let closed: boolean;
    try {
      closed = await openPage(opening.path, opening.place, true);
    } catch {
      this.failed.value = opening;
      return;
    }
    if (closed) opening.onClosed?.();
  }

  retry(): void {
    const failed = this.failed.value;
    if (failed) void this.open(failed);
  }

  dismiss(): void {
    this.failed.value = null;
  }
}

const screens = new WeakMap<object, Map<string, ConsolePages>>();

// The console pages of the screen `key` of `owner` (a frame store), made on first use.
export function consolePagesOf(owner: object, key: string): ConsolePages {
  let byKey = screens.get(owner);
  if (!byKey) screens.set(owner, (byKey = new Map()));
  let pages = byKey.get(key);
  if (!pages) byKey.set(key, (pages = new ConsolePages()));
  return pages;
}

// ---- UI drive

// Hands a UI-drive claim to the open sheet; answers whether the sheet took it. `stop` ends the
// drive session once no sheet is open any more.
export async function handClaimToSheet(claim: string, sessionId: string, stop: () => void): Promise<boolean> {
  if (openConsoleSheets.value <= 0) return false;
  try {
    await invoke("console_sheet_claim", { claim });
  } catch {
    return false;
  }
  if (openConsoleSheets.value > 0) atLastClose.set(sessionId, stop);
  else stop();
  return true;
}

// A handoff's page goes to the sheet or nowhere: the drive it carries must stay in this client.
// Answers once the sheet closed; rejects when it did not open.
export async function openHandoffPage(path: string): Promise<void> {
  await openPage(path, "sheet", false);
}
