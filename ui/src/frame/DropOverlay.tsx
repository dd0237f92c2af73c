// Files dragged over the window go to the open chat's attachments, unless a desktop view's
// drop zone takes them.
import { useEffect, useState } from "preact/hooks";
import { onFileDrag } from "../core/bridge";
import { t } from "../i18n";
import { currentPane } from "./MainPane";
import { useFrame } from "./store";

// Desktop views mark their active drop zones with this attribute.
export const DESKTOP_DROP_ZONE = '[data-desktop-drop-zone="active"]';

export function DropOverlay() {
  const store = useFrame();
  const [over, setOver] = useState(false);
  useEffect(
    () =>
      onFileDrag((event) => {
        if (event.type === "enter" || event.type === "over") {
          setOver(true);
          return;
        }
        setOver(false);
        if (event.type !== "drop") return;
        const target = event.position ? document.elementFromPoint(event.position.x, event.position.y) : null;
        if (target?.closest(DESKTOP_DROP_ZONE)) return;
        const pane = currentPane(store);
        if (pane.kind === "chat" && !store.place.value.needs)
          store.appendAttachments(pane.agentId, event.paths);
      }),
    [],
  );
  const chat = store.signedIn.value && currentPane(store).kind === "chat" && !store.place.value.needs;
  if (!over || !chat) return null;
  return (
    <div class="vantor-drop-overlay" aria-hidden="true">
      <p>{t("Drop files to attach")}</p>
    </div>
  );
}
