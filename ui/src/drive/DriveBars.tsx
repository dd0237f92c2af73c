// The bars over an open chat: an agent's invitation to look at its desktop, an app or its files,
// else the newest tour the chat's agent offers.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { appsPlaceOf } from "../apps/place";
import { chatPages } from "../chat/ChatStates";
import type { Invitation } from "../frame/streamEvents";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { driveOf } from "./drive";
import { offerRoute, withQuery, type UiDriveOffer } from "./rules";

// What an accepted invitation asked to show; the agent's screen tab takes the window from it.
export interface InvitedView {
  agentId: string;
  action: Invitation["action"];
  windowId: number;
  slug: string | null;
  path: string | null;
}

export const invitedView = signal<InvitedView | null>(null);

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

function rowNamed(store: FrameStore, agent: string) {
  return store.roster.peek().find((r) => sameName(r.fleetName, agent)) ?? null;
}

export async function openInvitation(store: FrameStore, invitation: Invitation): Promise<void> {
  store.events.clearInvitation();
  const row = rowNamed(store, invitation.agent);
  if (!row) {
    store.chat.toasts.show({ text: t("This Agent is no longer in your Agent list.") });
    return;
  }
  if (store.place.peek().conversation !== row.id && !(await store.open(row.id))) return;
  const windowId = invitation.windowId > 0 ? invitation.windowId : null;
  switch (invitation.action) {
    case "app":
      if (invitation.slug === null) return store.openTool("apps");
      return appsPlaceOf(store).openInTool(row.id, {
        slug: invitation.slug,
        title: "",
        origin: "chat",
        owner: null,
        agentId: row.id,
      });
    case "file":
      return store.openTool("files");
    case "desktop": {
      const agent = store.agentRoster.rowOf(row.id);
      if (store.desktop.popOutAvailable && agent && !agent.needsComputer) {
        await store.desktop.popOut(row, {
          castId: agent.castId,
          mood: agent.status.mood,
          status: agent.status.sentence,
          view: "screen",
          window: windowId,
        });
        return;
      }
      invitedView.value = {
        agentId: row.id,
        action: invitation.action,
        windowId: windowId ?? 0,
        slug: invitation.slug,
        path: invitation.path,
      };
      store.openTool("screen");
    }
  }
}

// The window an accepted desktop invitation names for this agent's screen, taken once: at
// mount as the screen's first window, later as a pick (0 for the whole screen).
function takeInvitedWindow(agentId: string): { window: number } | null {
  const invited = invitedView.peek();
  if (!invited || invited.agentId !== agentId || invited.action !== "desktop") return null;
  invitedView.value = null;
  return { window: invited.windowId };
}

export function useInvitedWindow(agentId: string): number | null {
  const [window, setWindow] = useState<number | null>(() => takeInvitedWindow(agentId)?.window || null);
  const invited = invitedView.value;
  useEffect(() => {
    const taken = takeInvitedWindow(agentId);
    if (taken) setWindow(taken.window);
  }, [invited, agentId]);
  return window;
}

function invitationText(invitation: Invitation, who: string): string {
  switch (invitation.action) {
    case "desktop":
      return invitation.windowId && invitation.windowTitle
        ? t("{who} wants to show you window “{title}”", { who, title: invitation.windowTitle })
        : t("{who} wants to show you their desktop", { who });
    case "app":
      return t("{who} wants to show you the app “{slug}”", { who, slug: invitation.slug ?? "?" });
    case "file":
      return t("{who} wants to show you their files", { who });
  }
}

function InvitationBar({ store, invitation }: { store: FrameStore; invitation: Invitation }) {
  const who = rowNamed(store, invitation.agent)?.name ?? invitation.agent;
  return (
    <div class="vantor-drive-offer" role="region" aria-label={t("Invitation")}>
      <p class="vantor-drive-offer-title">
        {invitationText(invitation, who)}
        {invitation.note ? ` — ${invitation.note}` : null}
      </p>
      <p class="vantor-drive-offer-aside">{t("Opening this view does not grant control.")}</p>
      <div class="vantor-drive-offer-actions">
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          onClick={() => void openInvitation(store, invitation)}
        >
          {t("Open")}
        </button>
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => store.events.clearInvitation()}
        >
          {t("Not now")}
        </button>
      </div>
    </div>
  );
}

function OfferBar({
  store,
  agentId,
  offer,
  who,
}: {
  store: FrameStore;
  agentId: string;
  offer: UiDriveOffer;
  who: string;
}) {
  const offers = driveOf(store).offers;
  const route = offerRoute(offer);
  const path = offer.path;
  const showMe = () => {
    if (path === null) return;
    offers.take(offer);
    void chatPages(store, agentId).open({
      path: withQuery(path, "uiDriveOffer", offer.id),
      label: route || t("The tour"),
      place: "sheet",
    });
  };
  return (
    <div class="vantor-drive-offer" role="region" aria-label={t("Suggestion")}>
      <p class="vantor-drive-offer-title">{t("{who} suggests showing you", { who })}</p>
      {route ? <p class="vantor-drive-offer-route">{route}</p> : null}
      {offer.note ? <p class="vantor-drive-offer-note">{offer.note}</p> : null}
      {offer.outside ? (
        <p class="vantor-drive-offer-aside">
          {t("{who} came across this while reading something from outside your workspace.", { who })}
        </p>
      ) : null}
      <div class="vantor-drive-offer-actions">
        {path !== null ? (
          <button type="button" class="vantor-button vantor-button-primary" onClick={showMe}>
            {t("Show me")}
          </button>
        ) : null}
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => offers.dismiss(offer)}
        >
          {t("Not now")}
        </button>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => offers.mute(offer)}>
          {t("Don’t suggest this")}
        </button>
      </div>
    </div>
  );
}

export function DriveBars({ store, agentId }: { store: FrameStore; agentId: string }) {
  const invitation = store.events.invitation.value;
  if (invitation) return <InvitationBar store={store} invitation={invitation} />;
  const row = store.roster.value.find((r) => r.id === agentId);
  if (!row) return null;
  const offer = driveOf(store).offers.newestOf(row.fleetName);
  return offer ? <OfferBar store={store} agentId={agentId} offer={offer} who={row.name} /> : null;
}
