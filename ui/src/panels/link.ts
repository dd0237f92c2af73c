// A view's side of the panel bridge: saying hello to main and keeping at it, the agent's state
// as main sends it, and sends that wait for main's answer.
import { signal } from "@preact/signals";
import { emitTo, subscribe, type Unlisten } from "../core/bridge";
import { uuidV4 } from "../core/identity";
import { t } from "../i18n";
import type { CapturedView } from "../desktop/viewContext";
import {
  MAIN_LABEL,
  PANEL_BYE,
  PANEL_HELLO,
  PANEL_OPEN_MAIN,
  PANEL_SEND,
  PANEL_SENT,
  PANEL_STATE,
  PANEL_STOP,
} from "./events";
import { readPanelState, type PanelState } from "./state";

export const HELLO_EVERY_MS = 30_000;
export const SEND_ANSWER_MS = 8_000;
// The listener outlives the time-out a little, so a late answer is not taken as a new one.
const SEND_LISTEN_MS = 8_100;

export type SendOutcome = { ok: true } | { ok: false; error: string };

export function noAnswerText(): string {
  return t("Vantor Chat didn’t answer, so nothing was sent. Try again.");
}

export class PanelLink {
  readonly state = signal<PanelState | null>(null);
  private offs: Unlisten[] = [];
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    readonly agentId: string,
    readonly label: string,
  ) {}

  start(): () => void {
    this.offs.push(
      subscribe(PANEL_STATE, (e) => {
        if (e.source !== MAIN_LABEL) return;
        const state = readPanelState(e.payload);
        if (state && state.agentId === this.agentId) this.state.value = state;
      }),
    );
    const hello = () =>
      void emitTo(MAIN_LABEL, PANEL_HELLO, { agentId: this.agentId, label: this.label }).catch(() => {});
    hello();
    this.timer = setInterval(hello, HELLO_EVERY_MS);
    const bye = () => this.bye();
    window.addEventListener("pagehide", bye);
    this.offs.push(() => window.removeEventListener("pagehide", bye));
    return () => this.stop();
  }

  private bye(): void {
    void emitTo(MAIN_LABEL, PANEL_BYE, { agentId: this.agentId, label: this.label }).catch(() => {});
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (!this.offs.length) return;
    this.offs.forEach((off) => off());
    this.offs = [];
    this.bye();
  }

  send(text: string, view: CapturedView | null): Promise<SendOutcome> {
    const requestId = uuidV4();
    return new Promise((resolve) => {
      let settled = false;
      const finish = (outcome: SendOutcome) => {
        if (settled) return;
        settled = true;
        resolve(outcome);
      };
      const off = subscribe(PANEL_SENT, (e) => {
        if (e.source !== MAIN_LABEL) return;
        const p = e.payload as Record<string, unknown> | null;
        if (!p || p["requestId"] !== requestId) return;
        if (p["ok"] === true) finish({ ok: true });
        else
          finish({
            ok: false,
            error: typeof p["error"] === "string" && p["error"] ? p["error"] : noAnswerText(),
          });
      });
      setTimeout(off, SEND_LISTEN_MS);
      setTimeout(() => finish({ ok: false, error: noAnswerText() }), SEND_ANSWER_MS);
      const payload: Record<string, unknown> = { agentId: this.agentId, label: this.label, requestId, text };
      if (view) payload["view"] = { context: view.context, frame: view.framePath, chip: view.chip };
      emitTo(MAIN_LABEL, PANEL_SEND, payload).catch(() => finish({ ok: false, error: noAnswerText() }));
    });
  }

  stopTurn(): void {
    void emitTo(MAIN_LABEL, PANEL_STOP, { agentId: this.agentId }).catch(() => {});
  }

  openMain(): void {
    void emitTo(MAIN_LABEL, PANEL_OPEN_MAIN, { agentId: this.agentId }).catch(() => {});
  }
}
