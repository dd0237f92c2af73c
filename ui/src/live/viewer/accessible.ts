// The accessible-controls pane of one application window: subscribe, snapshot, actions, release.
import { signal } from "@preact/signals";
import { t } from "../../i18n";
import type { MessageDescriptor } from "../../i18n/types";
import { isRecord } from "./messages";
import { CONTROLS } from "./texts";

export const MAX_LEVELS = 12;

export interface ControlNode {
  id: string;
  parent: string | null;
  name: string;
  description: string;
  role: string;
  value: string;
  states: string[];
  actions: string[];
}

export interface ControlRow {
  node: ControlNode;
  level: number;
  text: string;
}

export interface Snapshot {
  window: number;
  generation: number;
  truncated: boolean;
  nodes: ControlNode[];
}

const REASONS: Record<string, MessageDescriptor> = {
  released: CONTROLS.released,
  local_consent_required: CONTROLS.consent,
  another_viewer: CONTROLS.another,
  select_one_window: CONTROLS.selectOne,
  target_changed_release_required: CONTROLS.targetChanged,
  adapter_unavailable: CONTROLS.adapter,
};

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readSnapshot(m: Record<string, unknown>): Snapshot | null {
  const target = m["target"];
  if (m["protocol"] !== 1 || !isRecord(target) || typeof target["window"] !== "number") return null;
  if (!Array.isArray(m["nodes"])) return null;
  const nodes: ControlNode[] = [];
  for (const raw of m["nodes"]) {
    if (!isRecord(raw)) continue;
    const id = str(raw["id"]);
    if (!id) continue;
    const parent = str(raw["parent"]);
    nodes.push({
      id,
      parent: parent || null,
      name: str(raw["name"]),
      description: str(raw["description"]),
      role: str(raw["role"]),
      value: str(raw["value"]),
      states: strings(raw["states"]),
      actions: strings(raw["actions"]),
    });
  }
  return {
    window: target["window"],
    generation: typeof m["generation"] === "number" ? m["generation"] : 0,
    truncated: m["truncated"] === true,
    nodes,
  };
}

export function nodeText(node: ControlNode): string {
  return node.name || node.description || node.role || t(CONTROLS.unnamed);
}

// Depth-first, children under their parent, at most 12 levels; a node whose parent is unknown
// starts a tree of its own.
export function controlRows(nodes: readonly ControlNode[]): ControlRow[] {
  const ids = new Set(nodes.map((n) => n.id));
  const children = new Map<string | null, ControlNode[]>();
  for (const n of nodes) {
    const key = n.parent !== null && ids.has(n.parent) && n.parent !== n.id ? n.parent : null;
    const list = children.get(key);
    if (list) list.push(n);
    else children.set(key, [n]);
  }
  const rows: ControlRow[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, level: number) => {
    if (level >= MAX_LEVELS) return;
    for (const node of children.get(parent) ?? []) {
      if (seen.has(node.id)) continue;
      seen.add(node.id);
      const extra = [node.role, node.value, ...node.states].filter(Boolean);
      rows.push({ node, level, text: [nodeText(node), ...extra].join(" · ") });
      walk(node.id, level + 1);
    }
  };
  walk(null, 0);
  return rows;
}

export class AccessibleControls {
  readonly open = signal(false);
  readonly status = signal("");
  readonly snapshot = signal<Snapshot | null>(null);
  private subscribed = false;

  constructor(
    private readonly send: (message: Record<string, unknown>) => void,
    private readonly selected: () => number,
  ) {}

  show(): void {
    this.open.value = true;
    this.snapshot.value = null;
    const window = this.selected();
    if (window === 0) {
      this.status.value = t(CONTROLS.pickFirst);
      return;
    }
    this.status.value = t(CONTROLS.requesting);
    this.subscribed = true;
    this.send({ kind: "semantic_subscribe", protocol: 1, window });
  }

  // Closed by the user, or by a change of target with its own sentence.
  close(message: MessageDescriptor = CONTROLS.released): void {
    if (!this.open.value) return;
    if (this.subscribed) this.send({ kind: "semantic_release", protocol: 1 });
    this.subscribed = false;
    this.open.value = false;
    this.snapshot.value = null;
    this.status.value = t(message);
  }

  handle(m: Record<string, unknown>): void {
    if (m["protocol"] !== 1) return;
    const kind = m["kind"];
    if (kind === "semantic_snapshot") {
      const snap = readSnapshot(m);
      if (!snap || !this.open.value || snap.window !== this.selected()) return;
      this.snapshot.value = snap;
      this.status.value = t(CONTROLS.ready, { count: snap.nodes.length });
    } else if (kind === "semantic_status") {
      if (m["granted"] === true) {
        this.status.value = t(CONTROLS.granted);
        return;
      }
      const reason = typeof m["reason"] === "string" ? REASONS[m["reason"]] : undefined;
      this.status.value = t(reason ?? CONTROLS.unavailable);
      this.snapshot.value = null;
    } else if (kind === "semantic_action_result") {
      const window = this.selected();
      if (m["ok"] === true && this.open.value && window !== 0)
        this.send({ kind: "semantic_subscribe", protocol: 1, window });
    }
  }

  act(node: ControlNode): void {
    const snap = this.snapshot.value;
    const action = node.actions[0];
    if (!snap || action === undefined) return;
    this.status.value = t(CONTROLS.requested, { action, target: nodeText(node) });
    this.send({ kind: "semantic_action", protocol: 1, generation: snap.generation, node: node.id, action });
  }
}
