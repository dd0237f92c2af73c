// Every screen viewer's interaction report ends in the main window, which sends it with the
// person's presence while a connection setup runs. Other windows forward theirs as an event, and
// main takes an agent's report only from that agent's own desktop window.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { emitTo, subscribe, windowLabel, type BridgeEvent, type Unlisten } from "../../core/bridge";
import { desktopLabel } from "../../panels/labels";
import type { LiveTarget } from "../session/session";
import { NO_INTERACTION, type ViewerInteraction } from "./viewer";

export const VIEWER_INTERACTION_EVENT = "desktop-viewer-interaction";
const MAIN = "main";

interface Report {
  target: string;
  interaction: ViewerInteraction;
}

const targetKey = (target: LiveTarget) => `${target.kind}:${target.id}`;

function same(a: ViewerInteraction, b: ViewerInteraction): boolean {
  return (
    a.window_id === b.window_id &&
    a.screen_connected === b.screen_connected &&
    a.human_controlling === b.human_controlling &&
    a.interaction_seq === b.interaction_seq
  );
}

const count = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;

export function readInteraction(value: unknown): ViewerInteraction | null {
  if (typeof value !== "object" || value === null) return null;
  const o = value as Record<string, unknown>;
  const { window_id, screen_connected, human_controlling, interaction_seq } = o;
  if (!count(window_id) || !count(interaction_seq)) return null;
  if (typeof screen_connected !== "boolean" || typeof human_controlling !== "boolean") return null;
  return { window_id, screen_connected, human_controlling, interaction_seq };
}

// Main's record of the viewers that report, by reporter (window label and viewer).
export class ViewerInteractions {
  readonly reports = signal<ReadonlyMap<string, Report>>(new Map());

  put(reporter: string, target: LiveTarget, interaction: ViewerInteraction): void {
    const before = this.reports.peek().get(reporter);
    const gone = same(interaction, NO_INTERACTION);
    if (gone ? !before : before && same(before.interaction, interaction)) return;
    const next = new Map(this.reports.peek());
    if (gone) next.delete(reporter);
    else next.set(reporter, { target: targetKey(target), interaction });
    this.reports.value = next;
  }

  // One computer seen in several views: connected or controlled in any of them, the window of
  // the one in control (else of a connected one), and the inputs of all of them.
  of(target: LiveTarget): ViewerInteraction {
    const key = targetKey(target);
    const mine = [...this.reports.value.values()].filter((r) => r.target === key).map((r) => r.interaction);
    if (!mine.length) return NO_INTERACTION;
    const lead = mine.find((i) => i.human_controlling) ?? mine.find((i) => i.screen_connected) ?? mine[0]!;
    return {
      window_id: lead.window_id,
      screen_connected: mine.some((i) => i.screen_connected),
      human_controlling: mine.some((i) => i.human_controlling),
      interaction_seq: mine.reduce((sum, i) => sum + i.interaction_seq, 0),
    };
  }

  // Main's side: the reports other windows send.
  listen(): Unlisten {
    return subscribe<unknown>(VIEWER_INTERACTION_EVENT, (e: BridgeEvent<unknown>) => this.received(e));
  }

  received(e: { source?: string | null; payload: unknown }): void {
    const p = e.payload;
    if (typeof p !== "object" || p === null) return;
    const o = p as Record<string, unknown>;
    const agentId = o["agentId"];
    const interaction = readInteraction(o["interaction"]);
    if (typeof agentId !== "string" || !agentId || !interaction) return;
    if (typeof e.source !== "string" || e.source !== desktopLabel(agentId)) return;
    const viewer = typeof o["viewer"] === "number" ? o["viewer"] : 0;
    this.put(`${e.source}#${viewer}`, { kind: "agent", id: agentId }, interaction);
  }

  reset(): void {
    this.reports.value = new Map();
  }
}

export const viewerInteractions = new ViewerInteractions();

let viewers = 0;

// An owner's report callback for its viewer of `target`. In main the report is kept at once;
// another window sends an agent's report to main (a host has no window main could check).
export function useInteractionReport(
  target: LiveTarget | null,
  record: ViewerInteractions = viewerInteractions,
): (interaction: ViewerInteraction) => void {
  const [viewer] = useState(() => ++viewers);
  const here = windowLabel();
  const report = (interaction: ViewerInteraction) => {
    if (!target) return;
    if (here === MAIN) return record.put(`${MAIN}#${viewer}`, target, interaction);
    if (target.kind !== "agent") return;
    void emitTo(MAIN, VIEWER_INTERACTION_EVENT, { agentId: target.id, viewer, interaction }).catch(() => {});
  };
  // A closing window unmounts nothing: the viewer's report goes with the page.
  const kind = target?.kind;
  const id = target?.id;
  useEffect(() => {
    if (!kind || here === MAIN) return;
    const gone = () => report(NO_INTERACTION);
    window.addEventListener("pagehide", gone);
    return () => window.removeEventListener("pagehide", gone);
  }, [kind, id]);
  return report;
}
