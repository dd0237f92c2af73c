// Keyboard events and typed text from the hidden field as key messages for the remote computer,
// with a US layout's codes and the modifiers kept in step.

export interface KeyMessage {
  kind: "key";
  action: "down" | "up";
  key: string;
  code: string;
  typed: boolean;
}

export interface KeyLike {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  getModifierState?(state: string): boolean;
}

export interface InputLike {
  inputType: string;
  data: string | null;
  isComposing?: boolean;
}

const MODIFIERS = ["Shift", "Control", "Alt", "Meta"] as const;
type Modifier = (typeof MODIFIERS)[number];
const FLAG: Record<Modifier, keyof KeyLike> = {
  Shift: "shiftKey",
  Control: "ctrlKey",
  Alt: "altKey",
  Meta: "metaKey",
};
const IGNORED = new Set(["Dead", "Process", "Unidentified", "Compose"]);
const SHIFTED = '~!@#$%^&*()_+{}|:"<>?';
const UNSHIFTED = "`1234567890-=[]\\;',./";
const PUNCTUATION: Record<string, string> = {
  "`": "Backquote",
  "-": "Minus",
  "=": "Equal",
  "[": "BracketLeft",
  "]": "BracketRight",
  "\\": "Backslash",
  ";": "Semicolon",
  "'": "Quote",
  ",": "Comma",
  ".": "Period",
  "/": "Slash",
};
const SUPPRESSED_INPUT = new Set([
  "insertFromPaste",
  "insertFromDrop",
  "insertFromYank",
  "historyUndo",
  "historyRedo",
]);

// The physical key a character is typed with, and whether it needs Shift; null outside the map.
export function codeOf(char: string): { code: string; shift: boolean } | null {
  if (char === " ") return { code: "Space", shift: false };
  if (/^[a-z]$/.test(char)) return { code: `Key${char.toUpperCase()}`, shift: false };
  if (/^[A-Z]$/.test(char)) return { code: `Key${char}`, shift: true };
  if (/^[0-9]$/.test(char)) return { code: `Digit${char}`, shift: false };
  const shifted = SHIFTED.indexOf(char);
  if (shifted >= 0) {
    const base = UNSHIFTED[shifted]!;
    return { code: /[0-9]/.test(base) ? `Digit${base}` : PUNCTUATION[base]!, shift: true };
  }
  const code = PUNCTUATION[char];
  return code ? { code, shift: false } : null;
}

const printable = (key: string) => Array.from(key).length === 1;
const codeFor = (e: KeyLike) => e.code || (printable(e.key) ? (codeOf(e.key)?.code ?? "") : "");

export interface KeyTranslatorOptions {
  apple?: boolean;
  // Keys held through the owner's control object: typed text then carries no Shift of its own.
  ownerHoldsKeys?: () => boolean;
}

export class KeyTranslator {
  private readonly held = new Map<Modifier, string>();
  // The key event that already sent what the next input event would.
  private sentByKey: string | null = null;
  private composing = false;
  // Printable keys held on the stage, by code (or key without one).
  private readonly pressed = new Map<string, { key: string; code: string }>();

  constructor(
    private readonly emit: (message: KeyMessage) => void,
    private readonly opts: KeyTranslatorOptions = {},
  ) {}

  private send(action: "down" | "up", key: string, code: string, typed = false): void {
    this.emit({ kind: "key", action, key, code, typed });
  }

  private press(key: string, code: string, typed = false): void {
    this.send("down", key, code, typed);
    this.send("up", key, code, typed);
  }

  private modifierDown(m: Modifier, code = `${m}Left`): void {
    if (this.held.has(m)) return;
    this.held.set(m, code);
    this.send("down", m, code);
  }

  private modifierUp(m: Modifier): void {
    const code = this.held.get(m);
    if (code === undefined) return;
    this.held.delete(m);
    this.send("up", m, code);
  }

  private syncModifiers(e: KeyLike): void {
    for (const m of MODIFIERS) {
      if (e[FLAG[m]]) this.modifierDown(m);
      else this.modifierUp(m);
    }
  }

  // True when the event was sent here and the browser's own handling should be stopped.
  keydown(e: KeyLike): boolean {
    this.sentByKey = null;
    if ((MODIFIERS as readonly string[]).includes(e.key)) {
      this.modifierDown(e.key as Modifier, e.code || `${e.key}Left`);
      return true;
    }
    const altGraph = !this.opts.apple && e.getModifierState?.("AltGraph") === true;
    if (e.key === "AltGraph") {
      this.modifierUp("Control");
      this.modifierUp("Alt");
      return true;
    }
    if (altGraph && printable(e.key) && !/^[\p{L}\p{N}]$/u.test(e.key)) {
      this.modifierUp("Control");
      this.modifierUp("Alt");
      if (!e.metaKey) this.modifierUp("Meta");
      return false;
    }
    if (IGNORED.has(e.key) && !e.ctrlKey && !e.metaKey) return false;
    const option = this.opts.apple === true && e.altKey && !e.ctrlKey && !e.metaKey;
    const chord = e.ctrlKey || e.metaKey || (e.altKey && !option);
    if (!printable(e.key) || chord) {
      this.syncModifiers(e);
      this.press(e.key, codeFor(e));
      this.sentByKey = e.key;
      return true;
    }
    // Plain printable keys come as text; only the modifiers are brought in line now.
    this.syncModifiers(e);
    return false;
  }

  keyup(e: KeyLike): void {
    if ((MODIFIERS as readonly string[]).includes(e.key)) this.modifierUp(e.key as Modifier);
  }

  // The stage itself has focus, so no text input comes: printable keys go as they are pressed,
  // down once while held (repeats add nothing) and up on release.
  stageKeydown(e: KeyLike): boolean {
    if (this.keydown(e)) return true;
    if (!printable(e.key)) return false;
    const code = codeFor(e);
    const id = code || e.key;
    if (!this.pressed.has(id)) {
      this.pressed.set(id, { key: e.key, code });
      this.send("down", e.key, code);
    }
    return true;
  }

  stageKeyup(e: KeyLike): void {
    if ((MODIFIERS as readonly string[]).includes(e.key)) return this.modifierUp(e.key as Modifier);
    const id = codeFor(e) || e.key;
    const down = this.pressed.get(id);
    if (!down) return;
    this.pressed.delete(id);
    // The key it went down as: Shift may have been let go first.
    this.send("up", down.key, down.code);
  }

  input(e: InputLike): void {
    const type = e.inputType;
    const just = this.sentByKey;
    this.sentByKey = null;
    if (SUPPRESSED_INPUT.has(type)) return;
    if (e.isComposing || type === "insertCompositionText") {
      this.composing = true;
      return;
    }
    if (type === "insertReplacementText") {
      this.press("Backspace", "Backspace");
      this.type(e.data ?? "");
    } else if (type === "insertLineBreak" || type === "insertParagraph") {
      if (just !== "Enter") this.press("Enter", "Enter");
    } else if (type === "deleteContentBackward") {
      if (just !== "Backspace") this.press("Backspace", "Backspace");
    } else if (type === "deleteContentForward") {
      if (just !== "Delete") this.press("Delete", "Delete");
    } else if (type.startsWith("insert")) {
      this.type(e.data ?? "");
    }
  }

  compositionEnd(data: string): void {
    if (!this.composing) return;
    this.composing = false;
    this.type(data);
  }

  type(text: string): void {
    const owner = this.opts.ownerHoldsKeys?.() === true;
    for (const char of Array.from(text)) {
      if (char === "\n" || char === "\r") {
        this.press("Enter", "Enter");
        continue;
      }
      const mapped = codeOf(char);
      // Outside the map (é, CJK…): the character itself, with no physical key.
      if (!mapped) {
        this.press(char, "", true);
        continue;
      }
      const addShift = mapped.shift && !this.held.has("Shift") && !owner;
      if (addShift) this.send("down", "Shift", "ShiftLeft");
      this.press(char, mapped.code, !owner);
      if (addShift) this.send("up", "Shift", "ShiftLeft");
    }
  }

  // Focus left the field.
  blur(): void {
    for (const m of MODIFIERS) this.modifierUp(m);
  }

  // After a release-all the publisher holds nothing; neither does this side.
  reset(): void {
    this.held.clear();
    this.pressed.clear();
    this.sentByKey = null;
    this.composing = false;
  }
}
