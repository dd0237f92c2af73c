// The apps a message carries, one card each; cards of apps owned elsewhere show only while the
// app is shared with the workspace.
import { AppWindow } from "lucide-preact";
import { useEffect } from "preact/hooks";
import type { JsonRecord } from "../chat/records";
import { useFrame } from "../frame/store";
import { t } from "../i18n";
import "./apps.css";
import { appsPlaceOf } from "./place";
import { cardShown, readAppCards, type AppCard } from "./rules";

export function AppCardList({
  cards,
  onOpen,
}: {
  cards: readonly AppCard[];
  onOpen: (card: AppCard) => void;
}) {
  if (!cards.length) return null;
  return (
    <ul class="vantor-app-cards">
      {cards.map((card) => (
        <li key={`${card.owner ?? card.agent}/${card.slug}`} class="vantor-app-card" data-slug={card.slug}>
          <AppWindow size="1.4em" aria-hidden="true" class="vantor-app-card-icon" />
          <span class="vantor-app-card-text">
            <strong>{card.title || t("Shared app")}</strong>
            <span class="vantor-app-card-kind">
              {card.shared || card.owner !== null
                ? t("Interactive app · Shared with everyone in your workspace")
                : t("Interactive app")}
            </span>
          </span>
          <button type="button" class="vantor-button vantor-button-secondary" onClick={() => onOpen(card)}>
            {t("Open app")}
          </button>
        </li>
      ))}
    </ul>
  );
}

function useShownCards(raw: readonly JsonRecord[]): AppCard[] {
  const store = useFrame();
  const shared = appsPlaceOf(store).shared();
  const cards = readAppCards(raw);
  const owned = cards.some((c) => c.owner !== null);
  useEffect(() => {
    if (owned) void shared.refresh();
  }, [owned]);
  const keys = shared.keys.value;
  return cards.filter((c) => cardShown(c, keys));
}

// In an agent's chat: the app opens in that agent's Apps tool.
export function ChatAppCards({ cards, agentId }: { cards: readonly JsonRecord[]; agentId: string }) {
  const store = useFrame();
  const shown = useShownCards(cards);
  return <AppCardList cards={shown} onOpen={(card) => appsPlaceOf(store).openFromChat(agentId, card)} />;
}

// In a Room message: where the app opens follows who owns it.
export function RoomAppCards({ cards }: { cards: readonly JsonRecord[] }) {
  const store = useFrame();
  const shown = useShownCards(cards);
  return <AppCardList cards={shown} onOpen={(card) => void appsPlaceOf(store).openFromRoom(card)} />;
}
