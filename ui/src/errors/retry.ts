// The shared retry rules built on command errors: a workspace that is still starting, a
// workspace route that is unavailable, and an agent that is waking up.
import { cellWake, type CellWakeGate } from "../core/cellWake";
import {
  bareErrorText,
  errorBody,
  errorText,
  isJsonObject,
  machineCodeOf,
  parseHttpError,
  type JsonObject,
} from "./nativeErrors";

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const CELL_STARTING = /^cell_starting(?: retry-after=(\d+(?:\.\d+)?))?(?::|$)/;

// The wait before trying again when the workspace is still starting, else null.
export function cellStartingRetryMs(error: unknown): number | null {
  let seconds: number | undefined;
  const m = CELL_STARTING.exec(bareErrorText(error));
  if (m) {
    if (m[1] !== undefined) seconds = Number(m[1]);
  } else {
    const body = errorBody(error);
    if (machineCodeOf(body) !== "cell_starting") return null;
    let level: unknown = body;
    for (let depth = 0; depth < 3 && isJsonObject(level); depth++) {
      if (finite(level["retry_after_seconds"])) {
        seconds = level["retry_after_seconds"];
        break;
      }
      level = level["detail"];
    }
  }
  return clamp(seconds ?? 15, 5, 60) * 1000;
}

export interface AgentWaking {
  code: "agent_waking" | "agent_waking_after_send";
  status: number;
  retrySafe: boolean;
  retryAfterSeconds: number | null;
  wakeState: string | null;
}

const WAKING_CODES = new Set(["agent_waking", "agent_waking_after_send"]);
const WAKING_KEYS = ["error", "code", "detail"] as const;

// The chain of objects from the body down to the one that names the waking code.
function findWakingCode(
  value: unknown,
  path: JsonObject[] = [],
): { code: string; path: JsonObject[] } | null {
  if (!isJsonObject(value) || path.length >= 3) return null;
  const here = [...path, value];
  for (const key of WAKING_KEYS) {
    const member = value[key];
    if (typeof member === "string" && WAKING_CODES.has(member)) return { code: member, path: here };
  }
  for (const key of WAKING_KEYS) {
    const found = findWakingCode(value[key], here);
    if (found) return found;
  }
  return null;
}

export function agentWaking(error: unknown): AgentWaking | null {
  const http = parseHttpError(error);
  if (!http) return null;
  const found = findWakingCode(http.json);
  const code = found?.code ?? (http.hints.includes("agent-waking") ? "agent_waking" : null);
  if (!code) return null;
  // Members sit beside the code, or higher up in the body.
  const scopes = found ? [...found.path].reverse() : http.json ? [http.json] : [];
  const member = (key: string): unknown => scopes.find((o) => o[key] !== undefined)?.[key];

  const afterHint = http.hints.find((h) => /^retry-after=\d+(?:\.\d+)?$/.test(h));
  const bodyAfter = member("retry_after_seconds");
  const wakeState = member("wake_state");
  return {
    code: code as AgentWaking["code"],
    status: http.status,
    retrySafe:
      code === "agent_waking" && (member("retry_safe") === true || http.hints.includes("retry-safe")),
    retryAfterSeconds: finite(bodyAfter) ? bodyAfter : afterHint ? Number(afterHint.slice(12)) : null,
    wakeState: typeof wakeState === "string" && /^[a-z_]{1,32}$/.test(wakeState) ? wakeState : null,
  };
}

export function agentWakingWaitMs(waking: AgentWaking): number {
  return clamp(waking.retryAfterSeconds ?? 5, 2, 15) * 1000;
}

const UNAVAILABLE_CODES = new Set([
  "customer_cell_route_unavailable",
  "cell_draining",
  "cell_relay_unavailable",
]);

export function isCellUnavailable(error: unknown): boolean {
  if (agentWaking(error) || cellStartingRetryMs(error) !== null) return false;
  const http = parseHttpError(error);
  if (http) return http.status === 503 || UNAVAILABLE_CODES.has(machineCodeOf(http.json) ?? "");
  const body = errorBody(error);
  if (body) return UNAVAILABLE_CODES.has(machineCodeOf(body) ?? "");
  return UNAVAILABLE_CODES.has(errorText(error).trim());
}

export interface WakingRetryOptions {
  // False once the caller no longer wants the answer (the send was stopped or replaced).
  proceed?: () => boolean;
  // Called before each wait for a waking agent, so the screen can say so.
  onWaking?: (waking: AgentWaking) => void;
  gate?: CellWakeGate;
}

const WAKING_BUDGET_MS = 180_000;
const SLICE_MS = 250;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Runs `call`, riding out a sleeping agent (up to 180 s) and waking an unavailable cell once.
export async function withWakingRetry<T>(
  call: () => Promise<T>,
  options: WakingRetryOptions = {},
): Promise<T> {
  const proceed = options.proceed ?? (() => true);
  const gate = options.gate ?? cellWake;
  let firstWakingAt: number | null = null;
  let cellWoken = false;
  for (;;) {
    try {
      return await call();
    } catch (error) {
      const waking = agentWaking(error);
      if (waking && waking.retrySafe && waking.status === 503) {
        const now = Date.now();
        firstWakingAt ??= now;
        const left = firstWakingAt + WAKING_BUDGET_MS - now;
        if (left <= 0 || !proceed()) throw error;
        options.onWaking?.(waking);
        const until = now + Math.min(agentWakingWaitMs(waking), left);
        while (Date.now() < until) {
          if (!proceed()) throw error;
          await sleep(Math.min(SLICE_MS, until - Date.now()));
        }
        if (!proceed()) throw error;
        continue;
      }
      if (!cellWoken && isCellUnavailable(error)) {
        cellWoken = true;
        gate.reset();
        const answer = await gate.wake().catch(() => "failed");
        if (answer === "ready" && proceed()) continue;
      }
      throw error;
    }
  }
}
