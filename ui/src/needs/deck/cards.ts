// Which cards the deck holds and in what order, and what a key press means in the panel.
import { contentCheck } from "../contentCheck";
import { isSnoozed, type MissionCard, type NeedsItem, type StuckCard } from "../model";

export type DeckCard =
  | { kind: "decision"; id: string; item: NeedsItem }
  | { kind: "mission"; id: string; card: MissionCard }
  | { kind: "stuck"; id: string; card: StuckCard };

export interface DeckInput {
  items: readonly NeedsItem[];
  missions: readonly MissionCard[];
  stuck: readonly StuckCard[];
  first: string | null;
  // Decided, held or snoozed in this deck.
  gone: ReadonlySet<string>;
  // Mission cards answered here, and stuck cards answered here by the runs they had then.
  answered: ReadonlyMap<string, string>;
  now: number;
  snoozes: ReadonlyArray<ReadonlyMap<string, number>>;
}

export interface DeckList {
  cards: DeckCard[];
  // Items someone else decides.
  others: NeedsItem[];
}

// A stuck card comes back once its runs are not the ones answered.
export const runsKey = (card: StuckCard) => card.runs.map((r) => `${r.runId}#${r.sequence}`).join(",");

function rotate<T extends { id: string }>(list: T[], first: string | null): T[] {
  const at = first === null ? -1 : list.findIndex((c) => c.id === first);
  return at > 0 ? [...list.slice(at), ...list.slice(0, at)] : list;
}

export function deckList(input: DeckInput): DeckList {
  const { now, snoozes, gone } = input;
  const open = (id: string) => !isSnoozed(id, now, ...snoozes);
  const live = (i: NeedsItem) => (i.expiresAtMs === undefined || i.expiresAtMs > now) && open(i.id);
  const decisions: DeckCard[] = [];
  const others: NeedsItem[] = [];
  for (const item of input.items) {
    if (!live(item)) continue;
    if (!item.canDecide) others.push(item);
    else if (!gone.has(item.id)) decisions.push({ kind: "decision", id: item.id, item });
  }
  const rest: DeckCard[] = [];
  for (const card of input.missions)
    if (open(card.id) && !gone.has(card.id) && !input.answered.has(card.id))
      rest.push({ kind: "mission", id: card.id, card });
  for (const card of input.stuck)
    if (open(card.id) && !gone.has(card.id) && input.answered.get(card.id) !== runsKey(card))
      rest.push({ kind: "stuck", id: card.id, card });
  // A mission or stuck card asked for leads the whole deck; a decision leads the decisions.
  const cards = decisions.some((c) => c.id === input.first)
    ? [...rotate(decisions, input.first), ...rest]
    : rotate([...decisions, ...rest], input.first);
  return { cards, others };
}

// The card shown: the one on screen while it is still in the deck, else whatever took its place.
export function cardAt(cards: readonly DeckCard[], id: string | null, index: number): number {
  if (!cards.length) return -1;
  const found = id === null ? -1 : cards.findIndex((c) => c.id === id);
  return found >= 0 ? found : Math.min(Math.max(index, 0), cards.length - 1);
}

export const wrap = (index: number, count: number) => (count ? (index + count) % count : 0);

// ---- panel keys

export const KEY_DELAY_MS = 300;

export type DeckKey = "close" | "next" | "previous" | "undo" | "approve" | "decline" | "snooze" | "swallow";

type KeyLike = Pick<
  KeyboardEvent,
  "key" | "code" | "repeat" | "isComposing" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"
> & { target: EventTarget | null; keyCode?: number };

export interface KeyContext {
  driving: boolean;
  payOpen: boolean;
  held: boolean;
  card: DeckCard | undefined;
  // How long the card on screen has been there.
  shownMs: number;
}

const NOT_EDITABLE = new Set([
  "button",
  "checkbox",
  "radio",
  "range",
  "submit",
  "reset",
  "color",
  "file",
  "image",
]);

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !NOT_EDITABLE.has(target.type.toLowerCase());
}

const letter = (event: KeyLike) => {
  const fromCode = /^Key([A-Z])$/.exec(event.code ?? "");
  return fromCode ? fromCode[1]! : event.key.length === 1 ? event.key.toUpperCase() : "";
};

export function deckKey(event: KeyLike, ctx: KeyContext): DeckKey | null {
  if (event.isComposing || event.keyCode === 229) return null;
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return null;
  if (isEditable(event.target) || ctx.driving || ctx.payOpen) return null;
  if (event.repeat) return event.key === "Enter" || event.key === " " ? "swallow" : null;
  if (event.key === "Escape") return ctx.held ? null : "close";
  if (event.key === "ArrowDown") return "next";
  if (event.key === "ArrowUp") return "previous";
  const l = letter(event);
  if (l === "J") return "next";
  if (l === "K") return "previous";
  if (l === "Z") return ctx.held ? "undo" : null;
  if (l !== "A" && l !== "D" && l !== "N") return null;
  const card = ctx.card;
  if (ctx.held || ctx.shownMs < KEY_DELAY_MS || card?.kind !== "decision") return null;
  if (l === "N") return "snooze";
  if (!card.item.canDecide) return null;
  if (l === "D") return "decline";
  return card.item.tier !== "money" && contentCheck(card.item) !== "waiting" ? "approve" : null;
}
