import { describe, expect, it } from "vitest";
import { type KeyLike, type KeyMessage, KeyTranslator } from "./keys";

const key = (k: string, code: string, mods: Partial<KeyLike> = {}, altGraph = false): KeyLike => ({
  key: k,
  code,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  getModifierState: (s) => s === "AltGraph" && altGraph,
  ...mods,
});
const short = (m: KeyMessage) => `${m.action} ${m.key}/${m.code}${m.typed ? " typed" : ""}`;

function run(steps: (t: KeyTranslator) => void): string[] {
  const out: KeyMessage[] = [];
  const t = new KeyTranslator((m) => out.push(m));
  steps(t);
  return out.map(short);
}

describe("key translator", () => {
  it.each([
    [
      '"A" without Shift held',
      (t: KeyTranslator) => t.input({ inputType: "insertText", data: "A" }),
      ["down Shift/ShiftLeft", "down A/KeyA typed", "up A/KeyA typed", "up Shift/ShiftLeft"],
    ],
    [
      '"A" with Shift held',
      (t: KeyTranslator) => {
        t.keydown(key("Shift", "ShiftLeft", { shiftKey: true }));
        t.keydown(key("A", "KeyA", { shiftKey: true }));
        t.input({ inputType: "insertText", data: "A" });
        t.keyup(key("Shift", "ShiftLeft"));
      },
      ["down Shift/ShiftLeft", "down A/KeyA typed", "up A/KeyA typed", "up Shift/ShiftLeft"],
    ],
    [
      "Ctrl+C",
      (t: KeyTranslator) => {
        t.keydown(key("Control", "ControlLeft", { ctrlKey: true }));
        t.keydown(key("c", "KeyC", { ctrlKey: true }));
        t.keyup(key("c", "KeyC", { ctrlKey: true }));
        t.keyup(key("Control", "ControlLeft"));
      },
      ["down Control/ControlLeft", "down c/KeyC", "up c/KeyC", "up Control/ControlLeft"],
    ],
    [
      "Ctrl+C with no Control key event first",
      (t: KeyTranslator) => t.keydown(key("c", "KeyC", { ctrlKey: true })),
      ["down Control/ControlLeft", "down c/KeyC", "up c/KeyC"],
    ],
    [
      "an AltGr character",
      (t: KeyTranslator) => {
        t.keydown(key("Control", "ControlLeft", { ctrlKey: true }));
        t.keydown(key("Alt", "AltRight", { ctrlKey: true, altKey: true }));
        expect(t.keydown(key("@", "KeyQ", { ctrlKey: true, altKey: true }, true))).toBe(false);
        t.input({ inputType: "insertText", data: "@" });
      },
      [
        "down Control/ControlLeft",
        "down Alt/AltRight",
        "up Control/ControlLeft",
        "up Alt/AltRight",
        "down Shift/ShiftLeft",
        "down @/Digit2 typed",
        "up @/Digit2 typed",
        "up Shift/ShiftLeft",
      ],
    ],
    [
      "a composition typed once at its end",
      (t: KeyTranslator) => {
        t.keydown(key("Process", "KeyN"));
        t.input({ inputType: "insertCompositionText", data: "n", isComposing: true });
        t.input({ inputType: "insertCompositionText", data: "に", isComposing: true });
        t.compositionEnd("日本");
      },
      ["down 日/ typed", "up 日/ typed", "down 本/ typed", "up 本/ typed"],
    ],
    [
      "an autocorrect replacement",
      (t: KeyTranslator) => t.input({ inputType: "insertReplacementText", data: "it's" }),
      [
        "down Backspace/Backspace",
        "up Backspace/Backspace",
        "down i/KeyI typed",
        "up i/KeyI typed",
        "down t/KeyT typed",
        "up t/KeyT typed",
        "down '/Quote typed",
        "up '/Quote typed",
        "down s/KeyS typed",
        "up s/KeyS typed",
      ],
    ],
    [
      '"é" outside the US map',
      (t: KeyTranslator) => t.input({ inputType: "insertText", data: "é" }),
      ["down é/ typed", "up é/ typed"],
    ],
    [
      "Backspace sent once by its key, not again by the input",
      (t: KeyTranslator) => {
        t.keydown(key("Backspace", "Backspace"));
        t.input({ inputType: "deleteContentBackward", data: null });
      },
      ["down Backspace/Backspace", "up Backspace/Backspace"],
    ],
    [
      "pasted, dropped and undone input",
      (t: KeyTranslator) => {
        for (const inputType of ["insertFromPaste", "insertFromDrop", "historyUndo"])
          t.input({ inputType, data: "x" });
      },
      [],
    ],
    ["a dead key alone", (t: KeyTranslator) => expect(t.keydown(key("Dead", "BracketLeft"))).toBe(false), []],
    [
      "keys on the stage itself: down once while held, up as it went down",
      (t: KeyTranslator) => {
        expect(t.stageKeydown(key("a", "KeyA"))).toBe(true);
        t.stageKeydown(key("a", "KeyA"));
        t.stageKeydown(key("Shift", "ShiftLeft", { shiftKey: true }));
        t.stageKeydown(key("B", "KeyB", { shiftKey: true }));
        t.stageKeyup(key("Shift", "ShiftLeft"));
        t.stageKeyup(key("b", "KeyB"));
        t.stageKeyup(key("a", "KeyA"));
        t.stageKeyup(key("c", "KeyC"));
        t.stageKeydown(key("Enter", "Enter"));
      },
      [
        "down a/KeyA",
        "down Shift/ShiftLeft",
        "down B/KeyB",
        "up Shift/ShiftLeft",
        "up B/KeyB",
        "up a/KeyA",
        "down Enter/Enter",
        "up Enter/Enter",
      ],
    ],
    [
      "losing focus releases held modifiers",
      (t: KeyTranslator) => {
        t.keydown(key("Shift", "ShiftRight", { shiftKey: true }));
        t.blur();
      },
      ["down Shift/ShiftRight", "up Shift/ShiftRight"],
    ],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });
});
