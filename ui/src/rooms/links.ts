// Other windows and pages ask the main window to open a Room: "desktop-open-room" from the app's
// windows, "vantor:open-recording-room" from within this page.
import { subscribe } from "../core/bridge";

export const OPEN_ROOM_EVENT = "desktop-open-room";
export const OPEN_RECORDING_ROOM_EVENT = "vantor:open-recording-room";

export interface LinkFrame {
  openRoom(roomId: string): void;
  revealMainWindow(): void;
}

function open(store: LinkFrame, payload: unknown): void {
  const roomId =
    typeof payload === "object" && payload !== null
      ? (payload as Record<string, unknown>)["roomId"]
      : payload;
  if (typeof roomId !== "string" || !roomId) return;
  store.openRoom(roomId);
  store.revealMainWindow();
}

export function startRoomLinks(store: LinkFrame): () => void {
  const off = subscribe(OPEN_ROOM_EVENT, (e) => open(store, e.payload));
  const onPage = (e: Event) => open(store, (e as CustomEvent).detail);
  window.addEventListener(OPEN_RECORDING_ROOM_EVENT, onPage);
  return () => {
    off();
    window.removeEventListener(OPEN_RECORDING_ROOM_EVENT, onPage);
  };
}
