// A reply that ends in an error is reported to the service on its own, once per context and
// user message. Reports carry technical facts only, never the conversation's text.
import { invoke } from "../core/bridge";
import type { ReadonlySignal } from "@preact/signals";
import { UI_VERSION_TEXT } from "../frame/version";
import { deviceId } from "../core/identity";

export interface AutoReport {
  contextId: string | null;
  // Only used to tell failures apart; never sent.
  userText: string;
  state: string | null;
}

export interface UserReport extends AutoReport {
  isError: boolean;
  engine: unknown;
}

export interface AutoReporter {
  report(agentId: string, report: AutoReport): void;
  // A reply the person reported: rejects when the report could not be sent. Once sent, the
  // same failure is not reported again on its own.
  userReport?(agentId: string, report: UserReport): Promise<void>;
}

// What a report needs of the frame: the agents' names and the operating system.
export interface ReportFrame {
  readonly roster: ReadonlySignal<ReadonlyArray<{ id: string; fleetName: string }>>;
  readonly platform: ReadonlySignal<{ os: string }>;
}

export function createAutoReporter(
  store: ReportFrame,
  send: (payload: unknown) => Promise<unknown> = (payload) => invoke("submit_report", { payload }),
): AutoReporter {
  const done = new Set<string>();
  const payloadOf = (
    source: string,
    agentId: string,
    contextId: string | null,
    state: string | null,
    isError: boolean,
    engine: unknown,
  ) => {
    const name = store.roster.peek().find((r) => r.id === agentId)?.fleetName ?? "";
    return {
      source,
      agent: name,
      agent_url: agentId,
      context_id: contextId,
      task_id: null,
      turn_state: state,
      is_error: isError,
      client: {
        turn_state: state,
        is_error: isError,
        engine,
        client_version: UI_VERSION_TEXT,
        platform: store.platform.peek().os,
        surface: "native",
        device_id: deviceId(),
      },
    };
  };
  return {
    async userReport(agentId, { contextId, userText, state, isError, engine }) {
      await send(payloadOf("user_report", agentId, contextId, state, isError, engine ?? null));
      done.add(`${contextId ?? ""}::${userText}`);
    },
    report(agentId, { contextId, userText, state }) {
      const key = `${contextId ?? ""}::${userText}`;
      if (done.has(key)) return;
      done.add(key);
      const payload = payloadOf("client_auto", agentId, contextId, state, true, null);
      try {
        send(payload).catch(() => {});
      } catch {
        // a report must never become a failure of its own
      }
    },
  };
}
