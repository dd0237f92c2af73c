// A reply that ends in an error is reported to the service on its own, once per context and
// user message. Reports carry technical facts only, never the conversation's text.
import { invoke } from "../bridge";
import type { FrameStore } from "../frame/store";
import { UI_VERSION_TEXT } from "../frame/version";
import { deviceId } from "../identity";

export interface AutoReport {
  contextId: string | null;
  // Only used to tell failures apart; never sent.
  userText: string;
  state: string | null;
}

export interface AutoReporter {
  report(agentId: string, report: AutoReport): void;
}

export function createAutoReporter(store: FrameStore, send: (payload: unknown) => Promise<unknown> = (payload) => invoke("submit_report", { payload })): AutoReporter {
  const done = new Set<string>();
  return {
    report(agentId, { contextId, userText, state }) {
      const key = `${contextId ?? ""}::${userText}`;
      if (done.has(key)) return;
      done.add(key);
      const name = store.roster.peek().find((r) => r.id === agentId)?.fleetName ?? "";
      const payload = {
        source: "client_auto",
        agent: name,
        agent_url: agentId,
        context_id: contextId,
        task_id: null,
        turn_state: state,
        is_error: true,
        client: {
          turn_state: state,
          is_error: true,
          engine: null,
          client_version: UI_VERSION_TEXT,
          platform: store.platform.peek().os,
          surface: "native",
          device_id: deviceId(),
        },
      };
      try {
        send(payload).catch(() => {});
      } catch {
        // a report must never become a failure of its own
      }
    },
  };
}
