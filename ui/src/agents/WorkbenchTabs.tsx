// The tabs over an agent's computer beside its chat; the screen tab says when it can only be watched.
import { useDeveloperTools } from "../core/uiPrefs";
import type { WorkbenchTool } from "../frame/paletteItems";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";

export function screenTabLabel(reason: string | undefined): string {
  return reason === undefined ? t("Screen") : t("Screen · watch only");
}

export function WorkbenchTabs({ store, agentId }: { store: FrameStore; agentId: string }) {
  const dev = useDeveloperTools();
  const current = store.place.value.tool;
  const reason = store.agentRoster.viewOnly.value.get(agentId);
  const tabs: [WorkbenchTool, string][] = [
    ["screen", screenTabLabel(reason)],
    ["files", t("Files")],
    ["apps", t("Apps")],
    ["agenda", t("Agenda")],
    ["work", t("Work")],
  ];
  if (dev.shown) tabs.push(["terminal", t("Terminal")]);
  return (
    <div class="vantor-workbench-tabs" role="tablist">
      {tabs.map(([tool, label]) => (
        <button
          key={tool}
          type="button"
          role="tab"
          data-tool={tool}
          aria-selected={current === tool}
          title={tool === "screen" ? reason : undefined}
          onClick={() => store.openTool(tool)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
