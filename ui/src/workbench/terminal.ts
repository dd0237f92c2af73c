// The console connection behind the Terminal tab: the wire messages, how input is cut into
// frames, what a close code means, and the cleaning of text going in and out of the clipboard.
import { t } from "../i18n";

export const CONSOLE_PROTOCOL = "vantor.console.v1";
// The most UTF-8 bytes of data one input frame carries.
export const INPUT_FRAME_BYTES = 65_536;

// What the tab drives of the terminal emulator.
export interface Emulator {
  open(element: HTMLElement): void;
  write(data: string | Uint8Array): void;
  paste(text: string): void;
  onData(handler: (data: string) => void): void;
  onResize(handler: (size: { cols: number; rows: number }) => void): void;
  readonly cols: number;
  readonly rows: number;
  fit(): void;
  getSelection(): string;
  focus(): void;
  dispose(): void;
}

function utf8Length(codePoint: number): number {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

// `data` in pieces of at most `limit` UTF-8 bytes, never cutting a character in two.
export function splitInput(data: string, limit = INPUT_FRAME_BYTES): string[] {
  const pieces: string[] = [];
  let start = 0;
  let bytes = 0;
  for (let i = 0; i < data.length;) {
    const cp = data.codePointAt(i) as number;
    const units = cp > 0xffff ? 2 : 1;
    const size = utf8Length(cp);
    if (bytes + size > limit && i > start) {
      pieces.push(data.slice(start, i));
      start = i;
      bytes = 0;
    }
    bytes += size;
    i += units;
  }
  if (start < data.length) pieces.push(data.slice(start));
  return pieces;
}

// The two fields of a console ticket the tab uses; none when the answer lacks them.
export function readTicket(answer: unknown): { websocketUrl: string; ticket: string } | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { websocket_url: websocketUrl, ticket } = answer as Record<string, unknown>;
  if (typeof websocketUrl !== "string" || typeof ticket !== "string") return null;
  return { websocketUrl, ticket };
}

export function openMessage(ticket: string): string {
  return JSON.stringify({ type: "console_open", protocol: CONSOLE_PROTOCOL, ticket });
}

export function inputMessages(data: string): string[] {
  return splitInput(data).map((piece) => JSON.stringify({ type: "input", data: piece }));
}

export function resizeMessage(cols: number, rows: number): string {
  return JSON.stringify({ type: "resize", cols, rows });
}

export function isReadyMessage(text: string): boolean {
  try {
    const message: unknown = JSON.parse(text);
    if (typeof message !== "object" || message === null) return false;
    const m = message as Record<string, unknown>;
    return m["type"] === "console_ready" && m["protocol"] === CONSOLE_PROTOCOL;
  } catch {
    return false;
  }
}

export function closeReason(code: number): string {
  switch (code) {
    case 4401:
      return t("unauthorized");
    case 4404:
      return t("unknown agent");
    case 4502:
      return t("no reachable address");
    case 4503:
      return t("the Agent is still waking up; reopen the terminal in a moment");
    default:
      return t("code {code}", { code: String(code) });
  }
}

// Control characters other than tab, line feed and carriage return (C0, DEL and C1) go.
export function cleanText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g, "");
}

export function codePointCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// A line the emulator shows in red.
export function redLine(text: string): string {
  return `\r\n\x1b[31m• ${text}\x1b[0m\r\n`;
}

// The touch key row: what each key sends. The legends are key caps, the same in every language;
// the arrows are named.
export type TouchKey = { id: string; sends: string } & (
  { legend: string } | { arrow: "left" | "up" | "down" | "right" }
);
export const TOUCH_KEYS: readonly TouchKey[] = [
  { id: "esc", legend: "esc", sends: "\x1b" },
  { id: "tab", legend: "tab", sends: "\t" },
  { id: "ctrl-c", legend: "^C", sends: "\x03" },
  { id: "left", arrow: "left", sends: "\x1b[D" },
  { id: "up", arrow: "up", sends: "\x1b[A" },
  { id: "down", arrow: "down", sends: "\x1b[B" },
  { id: "right", arrow: "right", sends: "\x1b[C" },
];

export function arrowName(arrow: "left" | "up" | "down" | "right"): string {
  switch (arrow) {
    case "left":
      return t("Left");
    case "up":
      return t("Up");
    case "down":
      return t("Down");
    case "right":
      return t("Right");
  }
}
