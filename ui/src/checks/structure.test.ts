// The source tree's shape: modules depend on each other in one direction only, and no two
// paths differ only by letter case (a checkout on a case-blind file system would merge them).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const EXTENSIONS = [".ts", ".tsx", ".d.ts"];

function walk(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else out.push(path);
  }
  return out;
}

// Static, re-exported, type-only and dynamic imports alike: a type import still ties the two
// modules' interfaces together.
const SPECIFIER =
  /(?:^|[\s;}])(?:import|export)\s(?:[^"';]*?\sfrom\s)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function importsOf(source: string): string[] {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
  return [...code.matchAll(SPECIFIER)].map((m) => (m[1] ?? m[2]) as string);
}

function resolveLocal(from: string, specifier: string, files: Set<string>): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [
    base,
    ...EXTENSIONS.map((e) => base + e),
    ...EXTENSIONS.map((e) => join(base, "index" + e)),
  ]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

// Strongly connected groups of more than one module, or a module that imports itself.
function circles(graph: Map<string, string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter++;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

describe("source tree", () => {
  const files = walk(SRC).filter((f) => /\.(ts|tsx)$/.test(f));
  const fileSet = new Set(files);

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
    const graph = new Map<string, string[]>();
    for (const file of files) {
      const targets = importsOf(readFileSync(file, "utf8"))
        .map((s) => resolveLocal(file, s, fileSet))
        .filter((t): t is string => t !== null);
      graph.set(file, targets);
    }
    expect(circles(graph).map((group) => group.map((f) => relative(SRC, f)))).toEqual([]);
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
