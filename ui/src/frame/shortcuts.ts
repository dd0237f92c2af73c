// The frame's keyboard shortcuts. Ctrl and ⌘ both count as the primary modifier.
export type ShortcutAction =
  { kind: "palette" } | { kind: "team"; index: number } | { kind: "needs" } | { kind: "preferences" };

export interface ShortcutContext {
  phone: boolean;
  // The person is driving an agent's screen: their keys belong to it.
  drivingScreen: boolean;
}

type KeyLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "repeat">;

function digitOf(event: KeyLike): number | null {
  const fromCode = /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? "");
  if (fromCode) return Number(fromCode[1]);
  return /^[1-9]$/.test(event.key) ? Number(event.key) : null;
}

export function shortcutOf(event: KeyLike, context: ShortcutContext): ShortcutAction | null {
  if (!event.ctrlKey && !event.metaKey) return null;
  const key = event.key.toLowerCase();
  if (key === "k" || event.code === "KeyK") return { kind: "palette" };
  const digit = digitOf(event);
  if (digit !== null && !event.shiftKey && !event.altKey) return { kind: "team", index: digit - 1 };
  // With Alt, Apple keyboards turn the key into another character; the code still says N.
  if (event.altKey && !event.shiftKey && !event.repeat && (event.code === "KeyN" || key === "n")) {
    return context.phone ? null : { kind: "needs" };
  }
  if (key === "," && !event.altKey && !event.shiftKey && !event.repeat) {
    return context.phone || context.drivingScreen ? null : { kind: "preferences" };
  }
  return null;
}
