// The web UI's import graph, read from the sources: what the structure test checks and what
// `node scripts/imports.mjs folders` prints (each folder of src with the folders it imports, then
// the folder circles).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "..", "src");
const EXTENSIONS = [".ts", ".tsx", ".d.ts"];

export function walk(dir, out = []) {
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

export function importsOf(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
  return [...code.matchAll(SPECIFIER)].map((m) => m[1] ?? m[2]);
}

function resolveLocal(from, specifier, files) {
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

// Every .ts and .tsx file under src with the local modules it imports.
export function moduleGraph(src = SRC) {
  const files = walk(src).filter((f) => /\.(ts|tsx)$/.test(f));
  const fileSet = new Set(files);
  const graph = new Map();
  for (const file of files) {
    graph.set(
      file,
      importsOf(readFileSync(file, "utf8"))
        .map((s) => resolveLocal(file, s, fileSet))
        .filter((t) => t !== null),
    );
  }
  return graph;
}

const isTest = (file) => /\.test\.tsx?$/.test(file) || file.split(sep).includes("testing");

// The product code's graph by top folder of src (a file straight in src, such as main.tsx, stands
// for itself), each edge with the number of import lines behind it.
export function folderGraph(modules, src = SRC) {
  const folderOf = (file) => {
    const parts = relative(src, file).split(sep);
    return parts.length > 1 ? parts[0] : parts[0].replace(/\.tsx?$/, "");
  };
  const folders = new Map();
  for (const [file, targets] of modules) {
    if (isTest(file)) continue;
    const from = folderOf(file);
    const edges = folders.get(from) ?? new Map();
    folders.set(from, edges);
    for (const target of targets) {
      const to = folderOf(target);
      if (to !== from) edges.set(to, (edges.get(to) ?? 0) + 1);
    }
  }
  return folders;
}

// Strongly connected groups of more than one node, or a node that imports itself.
export function circles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter++;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

function printFolders() {
  const folders = folderGraph(moduleGraph());
  const names = [...folders.keys()].sort();
  let lines = 0;
  for (const name of names) {
    const edges = [...folders.get(name)].sort(([a], [b]) => a.localeCompare(b));
    lines += edges.reduce((sum, [, n]) => sum + n, 0);
    console.log(`${name} -> ${edges.map(([to, n]) => `${to} (${n})`).join(", ") || "nothing"}`);
  }
  const groups = circles(new Map(names.map((n) => [n, [...folders.get(n).keys()]])));
  console.log(
    `\n${names.length} folders and top files, ${lines} cross-folder import lines, ${groups.length} folder circles`,
  );
  for (const group of groups) console.log(`circle of ${group.length}: ${group.join(" ")}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv[2] === "folders") printFolders();
  else {
    console.error("usage: node scripts/imports.mjs folders");
    process.exit(2);
  }
}
