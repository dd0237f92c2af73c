// Paste to the agent's computer, copy from it on request, and follow its clipboard while
// controlling. Clipboard and pasted text are never logged.
import { signal } from "@preact/signals";
import { readClipboardText, writeClipboardText } from "../../core/bridge";
import { t } from "../../i18n";
import { formatNumber } from "../../i18n/format";
import type { MessageDescriptor } from "../../i18n/types";
import { isRecord } from "../viewer/messages";
import { CLIP } from "./texts";

export const MAX_PENDING = 4;
export const READ_TIMEOUT_MS = 5_000;
export const OFFER_MS = 30_000;
export const ECHO_MS = 3_000;
export const ECHO_KEEP = 8;
export const PASTE_CAP = 8_192;
export const SYNC_KEY = "vantor.desktop.clipboardSync";

export interface ClipboardCapability {
  read: boolean;
  write: boolean;
  watch: boolean;
  maxBytes: number;
  selections: Array<"clipboard" | "primary">;
}

export function readCapability(raw: unknown): ClipboardCapability | null {
  if (!isRecord(raw) || raw["protocol"] !== 1) return null;
  const read = raw["read"] === true;
  const write = raw["write"] === true;
  const watch = raw["watch"] === true;
  if (!read && !write && !watch) return null;
  const given = raw["max_bytes"];
  const maxBytes =
    typeof given === "number" && Number.isInteger(given) && given > 0 ? Math.min(given, PASTE_CAP) : 2_048;
  const offered = Array.isArray(raw["selections"])
    ? raw["selections"].filter((s): s is "clipboard" | "primary" => s === "clipboard" || s === "primary")
    : [];
  return { read, write, watch, maxBytes, selections: offered.length ? offered : ["clipboard"] };
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const wellFormed = (text: string) =>
  !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

export function acceptableText(text: unknown, maxBytes: number): text is string {
  return (
    typeof text === "string" &&
    text !== "" &&
    !text.includes("\0") &&
    wellFormed(text) &&
    utf8Length(text) <= Math.min(maxBytes, PASTE_CAP)
  );
}

export function kilobytes(maxBytes: number): number {
  return Math.max(1, Math.floor(maxBytes / 1024));
}

// "2 kB" in English; each locale's own short unit.
export function pasteLimitText(maxBytes: number): string {
  return formatNumber(kilobytes(maxBytes), { style: "unit", unit: "kilobyte", unitDisplay: "short" });
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F]/g;
export const stripControls = (text: string) => text.replace(CONTROL, "");

const REASON = /^[a-z_]{1,32}$/;

export function refusalText(reason: string, maxBytes: number, help?: string): string {
  const texts: Record<string, MessageDescriptor> = {
    empty: CLIP.empty,
    from_viewer: CLIP.fromViewer,
    invalid: CLIP.invalid,
    unavailable: CLIP.unavailable,
    not_text: CLIP.notText,
    secret: CLIP.secret,
    busy: CLIP.busy,
    rate_limited: CLIP.busy,
    timeout: CLIP.timeout,
    no_control: CLIP.noControl,
    denied_local: CLIP.deniedLocal,
  };
  if (reason === "too_large") return t(CLIP.tooLarge, { n: kilobytes(maxBytes) });
  if (reason === "denied")
    return help === "macos_paste_access" ? `${t(CLIP.denied)} ${t(CLIP.macPaste)}` : t(CLIP.denied);
  return t(texts[reason] ?? CLIP.other);
}

export interface ClipboardOptions {
  // Sends through the input gate; false when it did not go out.
  send: (message: Record<string, unknown>) => boolean;
  // Releases held input before a paste.
  releaseAll: (reason: "paste") => void;
  notice: (text: string) => void;
  hasFocus?: () => boolean;
  now?: () => number;
  read?: () => Promise<string>;
  write?: (text: string) => Promise<void>;
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
}

interface Pending {
  timer: ReturnType<typeof setTimeout>;
}

export class RemoteClipboard {
  readonly capability = signal<ClipboardCapability | null>(null);
  readonly offer = signal<string | null>(null);
  readonly sync = signal(false);
  private readonly pending = new Map<string, Pending>();
  private counter = 0;
  private readonly pasted: Array<{ text: string; at: number }> = [];
  private offerTimer: ReturnType<typeof setTimeout> | null = null;
  private watching = false;
  private granted = true;

  constructor(private readonly opts: ClipboardOptions) {
    this.sync.value = this.storage()?.getItem(SYNC_KEY) === "1";
  }

  private storage() {
    if (this.opts.storage !== undefined) return this.opts.storage;
    try {
      return typeof sessionStorage === "undefined" ? null : sessionStorage;
    } catch {
      return null;
    }
  }

  private now(): number {
    return (this.opts.now ?? Date.now)();
  }

  get maxBytes(): number {
    return this.capability.value?.maxBytes ?? 2_048;
  }

  setCapability(raw: unknown): void {
    this.capability.value = readCapability(raw);
  }

  // ---- paste

  async pasteFromClipboard(): Promise<boolean> {
    let text: string;
    try {
      text = await (this.opts.read ?? readClipboardText)();
    } catch {
      this.opts.notice(t(CLIP.pasteDenied));
      return false;
    }
    return this.paste(text);
  }

  paste(text: string): boolean {
    if (!acceptableText(text, this.maxBytes)) {
      this.opts.notice(t(CLIP.pasteLimit, { pasteLimit: pasteLimitText(this.maxBytes) }));
      return false;
    }
    this.opts.releaseAll("paste");
    this.notePasted(text);
    return this.opts.send({ kind: "paste", text });
  }

  notePasted(text: string): void {
    this.pasted.push({ text, at: this.now() });
    while (this.pasted.length > ECHO_KEEP) this.pasted.shift();
  }

  private isEcho(text: string): boolean {
    const since = this.now() - ECHO_MS;
    return this.pasted.some((p) => p.at >= since && p.text === text);
  }

  // ---- copy from the agent

  copy(selection: "clipboard" | "primary" = "clipboard"): string | null {
    if (this.pending.size >= MAX_PENDING) {
      this.fail("busy");
      return null;
    }
    const offered = this.capability.value?.selections ?? ["clipboard"];
    const chosen = selection === "primary" && offered.includes("primary") ? "primary" : "clipboard";
    const id = `${Date.now().toString(36)}-${(this.counter++ % 1_000_000).toString(36)}`;
    if (!this.opts.send({ kind: "clipboard_read", id, selection: chosen })) {
      this.fail("no_control");
      return null;
    }
    const timer = setTimeout(() => {
      if (this.pending.delete(id)) this.fail("timeout");
    }, READ_TIMEOUT_MS);
    this.pending.set(id, { timer });
    return id;
  }

  receive(m: Record<string, unknown>): void {
    const id = typeof m["id"] === "string" && m["id"].length >= 1 && m["id"].length <= 64 ? m["id"] : null;
    const mine = id !== null && this.pending.has(id);
    if (mine) {
      clearTimeout(this.pending.get(id)!.timer);
      this.pending.delete(id);
    }
    if (m["kind"] === "clipboard") {
      if (!mine && !this.watching) return;
      if (!acceptableText(m["text"], this.maxBytes)) return void (mine ? this.fail("invalid") : undefined);
      const text = m["text"];
      if (!mine && this.isEcho(text)) return;
      void this.deliver(text);
    } else if (m["kind"] === "clipboard_status" && m["ok"] === false) {
      if (!mine && !this.watching) return;
      const reason =
        typeof m["reason"] === "string" && REASON.test(m["reason"]) ? m["reason"] : "unsupported";
      const help = typeof m["help"] === "string" && REASON.test(m["help"]) ? m["help"] : undefined;
      this.opts.notice(refusalText(reason, this.maxBytes, help));
    }
  }

  private async deliver(raw: string): Promise<void> {
    const text = stripControls(raw);
    if (text === "") return this.fail("empty");
    const count = Array.from(text).length;
    const focused = this.opts.hasFocus?.() ?? (typeof document === "undefined" || document.hasFocus());
    if (focused) {
      try {
        await (this.opts.write ?? writeClipboardText)(text);
        this.opts.notice(t(CLIP.copied, { count }));
        return;
      } catch {
        // offered below
      }
    }
    this.offer.value = text;
    if (this.offerTimer) clearTimeout(this.offerTimer);
    this.offerTimer = setTimeout(() => {
      this.offerTimer = null;
      this.offer.value = null;
    }, OFFER_MS);
  }

  async acceptOffer(): Promise<void> {
    const text = this.offer.value;
    if (text === null) return;
    this.offer.value = null;
    try {
      await (this.opts.write ?? writeClipboardText)(text);
      this.opts.notice(t(CLIP.copied, { count: Array.from(text).length }));
    } catch {
      this.fail("denied_local");
    }
  }

  private fail(reason: string): void {
    this.opts.notice(refusalText(reason, this.maxBytes));
  }

  // ---- sync

  setSync(on: boolean): void {
    this.sync.value = on;
    const store = this.storage();
    if (on) store?.setItem(SYNC_KEY, "1");
    else store?.removeItem(SYNC_KEY);
  }

  // Watching follows sync, the allowance, the capability, the grant and the stage's focus.
  updateWatch(conditions: { allowed: boolean; granted: boolean; focused: boolean }, again = false): void {
    const on =
      this.sync.value &&
      conditions.allowed &&
      this.capability.value?.watch === true &&
      conditions.granted &&
      conditions.focused;
    if (on === this.watching && !(on && again)) return;
    this.watching = on;
    this.opts.send({ kind: "clipboard_watch", on });
  }

  noteControlStatus(granted: boolean): void {
    this.granted = granted;
  }

  get controlGranted(): boolean {
    return this.granted;
  }

  reset(): void {
    for (const p of this.pending.values()) clearTimeout(p.timer);
    this.pending.clear();
    if (this.offerTimer) clearTimeout(this.offerTimer);
    this.offerTimer = null;
    this.offer.value = null;
    this.watching = false;
  }
}
