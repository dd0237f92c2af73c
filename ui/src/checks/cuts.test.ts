// Every cut of a text goes through the code-point helper (core/text.ts); the places below cut
// something that is never sent on, or cut where no pair can be split, and say so.
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { findCuts, programOf, readProject, unexplained } from "./cuts";

const UI = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SRC = join(UI, "src");
const nameOf = (file: string) => relative(UI, file);

const INITIAL = "the initial drawn on an avatar, never sent on";
const WINDOW = "a window searched for a blank; the cut itself falls on a found blank or a whole code point";
const ALLOWED: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  "src/account/avatar.ts": { "hex.slice(at, at + 2)": "two hex digits of a colour" },
  "src/appearance/cast.ts": { "long.slice(i, i + 2)": "two hex digits of a colour" },
  "src/chat/ChatHeader.tsx": { "name.slice(0, 1)": INITIAL },
  "src/chat/TurnCards.tsx": { "to.slice(0, 1)": INITIAL },
  "src/chat/files.ts": {
    "b64.slice(0, 1024)": "base64 is ASCII",
    "clean.slice(0, Math.ceil(TEXT_PREVIEW_BYTES / 3) * 4)": "base64 is ASCII",
  },
  "src/chat/records.ts": { "code.slice(0, -7)": 'drops the ASCII "_resend" it ends with' },
  "src/core/identity.ts": {
    "hex.slice(0, 8)": "hex digits",
    "hex.slice(8, 12)": "hex digits",
    "hex.slice(12, 16)": "hex digits",
    "hex.slice(16, 20)": "hex digits",
  },
  "src/live/viewer/messages.ts": { "image.slice(0, 12)": "base64 is ASCII" },
  "src/rooms/meetings/model.ts": {
    'uuid() .replace(/[^A-Za-z0-9]/g, "") .slice(0, 64)': "ASCII letters and digits only",
  },
  "src/voice/chunker.ts": {
    "text.slice(0, RUN_CUT + 1)": WINDOW,
    "text.slice(RUN_CUT)": WINDOW,
    "rest.slice(0, PHRASE_MAX + 1)": WINDOW,
    "rest.slice(0, RUN_MAX)": "only read for an unfinished link",
  },
};

const PLANTED = `
import { invoke } from "../core/bridge";
import { cutText } from "../core/text";
export function rename(roomId: string, text: string, names: string[]) {
  void invoke("rename_room", { roomId, title: text.slice(0, 120), names: names.slice(0, 3) });
  void invoke("rename_room", { roomId, title: cutText(text, 120) });
}
`;

describe("text cuts", () => {
  const project = readProject(join(UI, "tsconfig.json"));

  it("fail on a text cut by UTF-16 units on its way to the bridge, not on the helper or a list", () => {
    const planted = join(SRC, "rooms", "planted.ts");
    const program = programOf([planted], project.options, { [planted]: PLANTED });
    const cuts = findCuts(program, [planted]);
    expect(unexplained(cuts, ALLOWED, nameOf)).toEqual(["src/rooms/planted.ts:5: text.slice(0, 120)"]);
  });

  it("go through the code-point helper everywhere else, or are explained", () => {
    const files = project.fileNames.filter(
      (f) =>
        f.startsWith(SRC + "/") &&
        !/\.test\.tsx?$/.test(f) &&
        !f.endsWith(".d.ts") &&
        !f.startsWith(join(SRC, "i18n", "compiled")),
    );
    const cuts = findCuts(programOf(files, project.options), files);
    expect(unexplained(cuts, ALLOWED, nameOf)).toEqual([]);
    // An entry whose cut has gone explains nothing any more.
    const found = new Set(cuts.map((c) => `${nameOf(c.file)}\n${c.text}`));
    const stale = Object.entries(ALLOWED).flatMap(([file, cutsOf]) =>
      Object.keys(cutsOf)
        .filter((text) => !found.has(`${file}\n${text}`))
        .map((text) => `${file}: ${text}`),
    );
    expect(stale).toEqual([]);
  }, 180_000);
});
