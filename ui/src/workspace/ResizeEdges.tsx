// The grab strips along a float's edges and corners, and the inner edge of a dock.
import type { Edge } from "../desktop/workspaceGeometry";
import { beginGesture } from "./gestures";
import type { WorkspacePane } from "./pane";

const EDGES: readonly Edge[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

export function ResizeEdges({ pane, mode }: { pane: WorkspacePane; mode: "float" | "dock" }) {
  if (mode === "dock") {
    return (
      <div
        class="vantor-pane-edge is-inner"
        aria-hidden="true"
        onPointerDown={(e) => beginGesture(pane, e.currentTarget, e, (at) => pane.startDockResize(at))}
      />
    );
  }
  return (
    <>
      {EDGES.map((edge) => (
        <div
          key={edge}
          class={`vantor-pane-edge is-${edge}`}
          data-edge={edge}
          aria-hidden="true"
          onPointerDown={(e) =>
            beginGesture(pane, e.currentTarget, e, (at) => pane.startEdgeResize(edge, at))
          }
        />
      ))}
    </>
  );
}
