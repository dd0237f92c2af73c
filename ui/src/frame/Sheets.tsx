// The frame's modal sheets: Preferences, New Agent and an agent's plugins.
import { t } from "../i18n";
import { AboutUpdates } from "../update/UpdateControls";
import { mainPane, useModal } from "./modal";
import { Preferences } from "./Preferences";
import { useFrame, type Sheet } from "./store";
import { ViewPlaceholder } from "./ViewPlaceholder";

function sheetTitle(
  sheet: Sheet,
  name: (id: string) => string,
): { view: string; title: string; id?: string } {
  switch (sheet.view) {
    case "preferences":
      return { view: "preferences", title: t("Preferences") };
    case "new-agent":
      return { view: "new-agent", title: t("New Agent") };
    case "agent-plugins":
      return {
        view: "agent-plugins",
        title: t("{name}’s plugins", { name: name(sheet.agentId) }),
        id: sheet.agentId,
      };
  }
}

export function SheetHost() {
  const store = useFrame();
  const sheet = store.sheet.value;
  const dialog = useModal<HTMLDivElement>(sheet !== null, {
    close: () => store.closeSheet(),
    fallback: mainPane,
  });
  if (!sheet) return null;
  const name = (id: string) => store.roster.value.find((r) => r.id === id)?.name ?? id;
  const { view, title, id } = sheetTitle(sheet, name);
  const platform = store.platform.value;
  const selfUpdating = platform.selfUpdate && !platform.mobile && !platform.storeUpdates;
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && store.closeSheet()}>
      <div class="vantor-dialog vantor-sheet" role="dialog" aria-modal="true" aria-label={title} ref={dialog}>
        {view === "preferences" ? (
          <Preferences
            title={title}
            update={selfUpdating ? <AboutUpdates flow={store.updates} /> : undefined}
          />
        ) : (
          <ViewPlaceholder view={view} id={id} title={title} />
        )}
        <div class="vantor-dialog-actions">
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => store.closeSheet()}
          >
            {t("Close")}
          </button>
        </div>
      </div>
    </div>
  );
}
