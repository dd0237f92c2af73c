// The popped-out window's wait for its agent: polled until connected, an error after a minute
// or when main reports one, and the hand-over to the viewer's own recovery screen.
import { effect, signal } from "@preact/signals";
import { invoke, subscribe } from "../core/bridge";
import { DESKTOP_FAILED_EVENT } from "../agents/roster";
import { t } from "../i18n";

export const CONNECTED_POLL_MS = 400;
export const CONNECT_GIVE_UP_MS = 60_000;
export const HAND_OVER_MS = 20_000;
// Only the main window speaks for the agent's connection.
const MAIN = "main";

export class ConnectionWait {
  readonly connected = signal(false);
  readonly live = signal(false);
  readonly error = signal<string | null>(null);
  // The waiting card has given way to the viewer's recovery screen.
  readonly handedOver = signal(false);

  constructor(
    private readonly agentId: string,
    private readonly name: string,
  ) {}

  start(): () => void {
    let stopped = false;
    let poll: ReturnType<typeof setTimeout> | null = null;
    const ask = () => {
      poll = null;
      void invoke("agent_connected", { agentId: this.agentId })
        .then(
          (answer) => answer === true,
          () => false,
        )
        .then((connected) => {
          if (stopped) return;
          if (connected) this.connected.value = true;
          else poll = setTimeout(ask, CONNECTED_POLL_MS);
        });
    };
    ask();
    const giveUp = setTimeout(() => {
      if (!this.connected.peek() && this.error.peek() === null)
        this.error.value = t("{name} didn’t connect. Try again from Vantor Chat.", { name: this.name });
    }, CONNECT_GIVE_UP_MS);
    const offFailed = subscribe<unknown>(DESKTOP_FAILED_EVENT, (e) => {
      if (e.source !== MAIN) return;
      const text = typeof e.payload === "string" ? e.payload.trim() : "";
      this.error.value = text || t("Couldn’t connect.");
    });
    const offHandOver = effect(() => {
      if (!this.connected.value || this.live.value) return;
      const timer = setTimeout(() => (this.handedOver.value = true), HAND_OVER_MS);
      return () => clearTimeout(timer);
    });
    return () => {
      stopped = true;
      if (poll !== null) clearTimeout(poll);
      clearTimeout(giveUp);
      offFailed();
      offHandOver();
    };
  }
}
