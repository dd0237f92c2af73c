// The source tree's shape: modules depend on each other in one direction only, and no two
// paths differ only by letter case (a checkout on a case-blind file system would merge them).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { circles, folderGraph, importsOf, moduleGraph, SRC, walk } from "../../scripts/imports.mjs";

describe("source tree", () => {
  it("finds circles, type imports included", () => {
    expect(
      importsOf(
        `import type { A } from "./a";\nimport "./b";\nexport { c } from './c';\nconst d = import("./d");\n// import "./e";`,
      ),
    ).toEqual(["./a", "./b", "./c", "./d"]);
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a"]],
      ["d", ["a"]],
      ["e", ["e"]],
    ]);
    expect(circles(graph)).toEqual([["a", "b", "c"], ["e"]]);
    expect(
      circles(
        new Map([
          ["a", ["b"]],
          ["b", []],
        ]),
      ),
    ).toEqual([]);
  });

  it("has no import circle", () => {
    expect(circles(moduleGraph()).map((group) => group.map((f) => relative(SRC, f)))).toEqual([]);
  });

  it("groups product imports by folder, each top file standing for itself and tests left out", () => {
    const root = mkdtempSync(join(tmpdir(), "vantor-folders-"));
    try {
      const put = (path: string, text: string) => {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      };
      put("main.tsx", `import { a } from "./a/one";`);
      put(
        "a/one.ts",
        `import { b } from "../b/two";\nimport type { B } from "../b/two";\nimport { c } from "./three";`,
      );
      put("a/three.ts", `export const c = import("../b");`);
      put("b/index.ts", `export const b = 1;`);
      put("b/two.ts", `import { x } from "../main";`);
      put("b/two.test.ts", `import { a } from "../a/one";`);
      const folders = folderGraph(moduleGraph(root), root);
      expect(
        Object.fromEntries([...folders].map(([name, edges]) => [name, Object.fromEntries(edges)])),
      ).toEqual({
        main: { a: 1 },
        a: { b: 3 },
        b: { main: 1 },
      });
      expect(circles(new Map([...folders].map(([name, edges]) => [name, [...edges.keys()]])))).toEqual([
        ["a", "b", "main"],
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("has no two paths that differ only by case", () => {
    const byFolded = new Map<string, string[]>();
    for (const path of walk(SRC).map((f) => relative(SRC, f))) {
      // A file and a module of the same name in another case collide as imports too.
      const folded = path.toLowerCase().replace(/\.(tsx?|d\.ts)$/, "");
      byFolded.set(folded, [...(byFolded.get(folded) ?? []), path]);
    }
    expect([...byFolded.values()].filter((paths) => paths.length > 1)).toEqual([]);
  });
});
