// The tabs over an agent's computer beside its chat; the screen tab says when it can only be watched.
import { useDeveloperTools } from "../core/uiPrefs";
import type { FrameStore } from "../frame/store";
import { tabLabel, workbenchTabs } from "../workbench/tabs";

export function WorkbenchTabs({ store, agentId }: { store: FrameStore; agentId: string }) {
  const dev = useDeveloperTools();
  const current = store.place.value.tool;
  const reason = store.agentRoster.viewOnly.value.get(agentId);
  return (
    <div class="vantor-workbench-tabs" role="tablist">
      {workbenchTabs(dev.shown).map((tool) => (
        <button
          key={tool}
          type="button"
          role="tab"
          data-tool={tool}
          aria-selected={current === tool}
          title={tool === "screen" ? reason : undefined}
          onClick={() => store.openTool(tool)}
        >
          {tabLabel(tool, reason)}
        </button>
      ))}
    </div>
  );
}
