// The tours agents suggest: the three newest, until the person answers one or the service
// takes it back.
import { signal } from "@preact/signals";
import { fireAndForget } from "../core/bridge";
import type { UiDriveOffer } from "./rules";

export const OFFERS_KEPT = 3;
export const GONE_IDS = 50;

const sameAgent = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export class DriveOffers {
  // Oldest first.
  readonly list = signal<readonly UiDriveOffer[]>([]);

  private keep(offers: readonly UiDriveOffer[]): void {
    const seen = new Set<string>();
    const newestFirst = [...offers].reverse().filter((o) => !seen.has(o.id) && seen.add(o.id));
    this.list.value = newestFirst.slice(0, OFFERS_KEPT).reverse();
  }

  // The service's pending offers replace what was kept: they are the whole list.
  replace(offers: readonly UiDriveOffer[]): void {
    this.keep([...offers].sort((a, b) => a.created - b.created));
  }

  add(offer: UiDriveOffer): void {
    this.keep([...this.list.peek().filter((o) => o.id !== offer.id), offer]);
  }

  gone(ids: readonly string[]): void {
    const drop = new Set(ids.slice(0, GONE_IDS));
    if (this.list.peek().some((o) => drop.has(o.id)))
      this.list.value = this.list.peek().filter((o) => !drop.has(o.id));
  }

  clear(): void {
    this.list.value = [];
  }

  // The newest offer from the agent named `agent`.
  newestOf(agent: string): UiDriveOffer | null {
    return [...this.list.value].reverse().find((o) => sameAgent(o.agent, agent)) ?? null;
  }

  // "Show me": the offer is taken.
  take(offer: UiDriveOffer): void {
    this.list.value = this.list.peek().filter((o) => o.id !== offer.id);
  }

  // "Not now": this offer and the agent's others for the same screen.
  dismiss(offer: UiDriveOffer): void {
    this.list.value = this.list
      .peek()
      .filter((o) => o.id !== offer.id && !(sameAgent(o.agent, offer.agent) && o.screen === offer.screen));
    fireAndForget("ui_drive_offer_answer", { offerId: offer.id, how: "dismiss" });
  }

  // "Don’t suggest this": nothing more from that agent.
  mute(offer: UiDriveOffer): void {
    this.list.value = this.list.peek().filter((o) => !sameAgent(o.agent, offer.agent));
    fireAndForget("ui_drive_offer_answer", { offerId: offer.id, how: "mute" });
  }
}
