// The apps state of one main window: the Apps page's viewer, apps asked for in an agent's Apps
// tool, the list version that makes the lists read again, and where a card's app opens.
import { signal } from "@preact/signals";
import { alertDialog, confirmDialog } from "../app/dialogs";
import { invoke } from "../core/bridge";
import type { RosterItem } from "../frame/records";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { appKey, deleteErrorText, isAgentName, notSharedText, statusOf, type AppCard } from "./rules";
import { sharedAppsOf } from "./shared";
import { AppViewer, type AppTarget } from "./viewer";

export interface AppRequest {
  agentId: string;
  target: AppTarget;
}

export type RoomRoute =
  { kind: "workspace"; owner: string } | { kind: "refused" } | { kind: "agent"; agentId: string };

// From a Room: a shared app, or one whose agent is not among the person's own, opens from the
// workspace; an owned app that is not shared is refused; the person's own agent's app opens in
// that agent's Apps tool.
export function roomRoute(
  card: AppCard,
  sharedKeys: ReadonlySet<string>,
  mine: (agent: string) => RosterItem | null,
): RoomRoute {
  const name = card.owner ?? card.agent;
  if (card.owner !== null && sharedKeys.has(appKey(card.owner, card.slug)))
    return { kind: "workspace", owner: card.owner };
  const own = mine(name);
  if (own === null) return isAgentName(name) ? { kind: "workspace", owner: name } : { kind: "refused" };
  if (card.owner !== null) return { kind: "refused" };
  return { kind: "agent", agentId: own.id };
}

export class AppsPlace {
  readonly viewer = new AppViewer();
  readonly request = signal<AppRequest | null>(null);
  // Bumped when the apps changed here, so the lists on screen read again.
  readonly version = signal(0);

  constructor(private readonly store: FrameStore) {}

  shared() {
    return sharedAppsOf(this.store);
  }

  mine(agent: string): RosterItem | null {
    const lower = agent.toLowerCase();
    return this.store.roster.value.find((r) => r.fleetName.toLowerCase() === lower) ?? null;
  }

  changed(): void {
    this.version.value++;
  }

  // In the agent's Apps tool beside its chat.
  openInTool(agentId: string, target: AppTarget): void {
    this.request.value = { agentId, target };
    this.store.openTool("apps");
  }

  // A card in the chat of `agentId`.
  openFromChat(agentId: string, card: AppCard): void {
    this.openInTool(agentId, {
      slug: card.slug,
      title: card.title,
      origin: "chat",
      owner: card.owner,
      agentId: card.owner === null ? agentId : null,
    });
  }

  async openFromRoom(card: AppCard): Promise<void> {
    const route = roomRoute(card, this.shared().keys.value, (a) => this.mine(a));
    const target: AppTarget = {
      slug: card.slug,
      title: card.title,
      origin: "room",
      owner: null,
      agentId: null,
    };
    switch (route.kind) {
      case "workspace":
        this.store.openApps();
        await this.viewer.open({ ...target, owner: route.owner });
        return;
      case "refused":
        this.store.openApps();
        this.viewer.fail(target, notSharedText());
        return;
      case "agent":
        if (await this.store.open(route.agentId))
          this.openInTool(route.agentId, { ...target, agentId: route.agentId });
        return;
    }
  }
}

const places = new WeakMap<FrameStore, AppsPlace>();

export function appsPlaceOf(store: FrameStore): AppsPlace {
  let place = places.get(store);
  if (!place) places.set(store, (place = new AppsPlace(store)));
  return place;
}

// Asks first; a failure says why in a dialog. Answers whether the app is gone.
export async function deleteApp(agentId: string, slug: string, title: string): Promise<boolean> {
  const sure = await confirmDialog({
    title: t("Delete app?"),
    message: t("Delete “{title}”? This permanently removes the app and all of its state.", { title }),
    confirmLabel: t("Delete"),
    danger: true,
  });
  if (!sure) return false;
  try {
    await invoke("delete_app", { agentId, slug });
    return true;
  } catch (error) {
    void alertDialog({ title: t("Delete failed"), message: deleteErrorText(statusOf(error), title) });
    return false;
  }
}
