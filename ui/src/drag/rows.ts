// Where main sends an agent carried off its sidebar row.
import { cardHasExtension } from "../chat/records";
import { VIEW_CONTEXT_V2 } from "../desktop/viewContext";
import type { FrameStore } from "../frame/store";
import type { RosterRow } from "../agents/rows";
import { dropAgent } from "../rooms/drop";
import { startAgentDrag, type DragAgent } from "./drag";

export function startRowDrag(e: PointerEvent, store: FrameStore, row: RosterRow): void {
  if (row.needsComputer) return;
  const item = row.item;
  const popOut = store.desktop.popOutAvailable;
  const signedIn = store.signedIn.peek();
  const card = store.agentRoster.threadState.peek()[item.id]?.card;
  const agent: DragAgent = {
    castId: row.castId,
    name: row.name,
    mood: row.status.mood ?? null,
    fleetName: signedIn ? item.fleetName : null,
    share: popOut && signedIn && (!card || cardHasExtension(card, VIEW_CONTEXT_V2)),
  };
  startAgentDrag(e, agent, {
    popOut,
    onTarget: (key) => void dropAgent(store, item, key),
    onPopOut: (at) =>
      void store.desktop.popOut(
        item,
        { castId: row.castId, mood: row.status.mood, status: row.status.sentence },
        at,
      ),
    onThisComputer: (at, attach) =>
      void (attach === null
        ? store.windowAttach.landLocal(item, at)
        : store.windowAttach.attachToWindow(item, attach)),
    onShare: (generation) => void store.windowAttach.shareWindow(item, generation),
  });
}
