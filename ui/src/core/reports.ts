// UI failures sent to the core as diagnostic signals. Each error is reduced to a class name and
// one frame of our own assets, and the page sends at most 20 a minute.
import { invoke } from "./bridge";
import type { CommandArgs } from "../commands.gen";

export type Severity = "info" | "warning" | "error" | "fatal";

export interface Frame {
  file: string;
  line: number;
}

export interface SignalExtras {
  errorClass?: string | null;
  frames?: Frame[] | null;
  attrs?: Record<string, unknown> | null;
}

export const UNHANDLED_ERROR = "client.ui.unhandled_error";

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]{0,79}$/;

function isDomException(error: unknown): boolean {
  return typeof DOMException !== "undefined" && error instanceof DOMException;
}

export function errorClassOf(error: unknown): string | null {
  let ctor: unknown;
  try {
    ctor = error == null ? undefined : (error as { constructor?: { name?: unknown } }).constructor?.name;
  } catch {
    ctor = undefined;
  }
  const name = typeof ctor === "string" ? ctor : "";
  let result = IDENTIFIER.test(name) ? name : null;
  // Minified builds shorten class names; the error's own name is then the better word.
  const dom = isDomException(error);
  if ((!name || name.length <= 2 || dom) && (error instanceof Error || dom)) {
    const own = (error as Error).name;
    if (typeof own === "string" && IDENTIFIER.test(own)) result = own;
  }
  return result;
}

const ASSET_FRAME = /\/assets\/([^/?#\s:()@]+)\.js(?:[?#][^\s:()]*)?:(\d+)(?::\d+)?/;

// The first frame in our own assets, with the build's content hash dropped from the name.
export function framesOf(error: unknown, fileAndLine?: string | null): Frame[] | null {
  let stack = "";
  try {
    const s = error == null ? undefined : (error as { stack?: unknown }).stack;
    if (typeof s === "string") stack = s;
  } catch {
    stack = "";
  }
  const lines = stack ? stack.split("\n") : [];
  if (fileAndLine) lines.push(fileAndLine);
  for (const line of lines) {
    const m = ASSET_FRAME.exec(line);
    if (!m) continue;
    const name = (m[1] as string).replace(/-[A-Za-z0-9_-]{8}$/, "");
    const number = Number(m[2]);
    if (!/^[A-Za-z0-9_-]{1,80}$/.test(name) || !Number.isSafeInteger(number) || number > 1_000_000)
      return null;
    return [{ file: `assets/${name}.js`, line: number }];
  }
  return null;
}

export interface Reporter {
  reportSignal(code: string, severity: Severity, extras?: SignalExtras): void;
  reportError(code: string, error: unknown, fileAndLine?: string | null, phase?: string | null): void;
}

const WINDOW_MS = 60_000;
const PER_WINDOW = 20;

export function createReporter(
  send: (args: CommandArgs<"report_ui_signal">) => Promise<unknown> = (args) =>
    invoke("report_ui_signal", args),
  now: () => number = Date.now,
): Reporter {
  let windowStart = -Infinity;
  let sent = 0;
  const reporter: Reporter = {
    reportSignal(code, severity, extras = {}) {
      const at = now();
      if (at - windowStart > WINDOW_MS) {
        windowStart = at;
        sent = 0;
      }
      if (sent >= PER_WINDOW) return;
      sent++;
      try {
        send({
          code,
          severity,
          errorClass: extras.errorClass ?? null,
          frames: extras.frames ?? null,
          attrs: extras.attrs ?? null,
        }).catch(() => {});
      } catch {
        // a report must never become a failure of its own
      }
    },
    reportError(code, error, fileAndLine, phase) {
      reporter.reportSignal(code, "error", {
        errorClass: errorClassOf(error),
        frames: framesOf(error, fileAndLine),
        attrs: phase ? { phase } : null,
      });
    },
  };
  return reporter;
}

const pageReporter = createReporter();

export function reportSignal(code: string, severity: Severity, extras?: SignalExtras): void {
  pageReporter.reportSignal(code, severity, extras);
}

export function reportError(
  code: string,
  error: unknown,
  fileAndLine?: string | null,
  phase?: string | null,
): void {
  pageReporter.reportError(code, error, fileAndLine, phase);
}

// Uncaught errors and unhandled rejections anywhere in the page; they are reported, not shown.
export function installPageReporters(reporter: Reporter = pageReporter, target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    const where = event.filename ? `${event.filename}:${event.lineno}` : null;
    reporter.reportError(UNHANDLED_ERROR, event.error, where, "error");
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    reporter.reportError(UNHANDLED_ERROR, event.reason, null, "unhandledrejection");
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
