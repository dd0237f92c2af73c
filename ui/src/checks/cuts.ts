// Finds texts cut to a length by UTF-16 units outside the code-point helper: a `.slice`,
// `.substring` or `.substr` of a string whose bounds count units (a number, a constant, a limit,
// a negative or a "length minus" bound). Such a cut can fall inside a surrogate pair, and the
// bridge refuses the half character, so the command the text was bound for fails. Cuts at a
// position found in the text itself, or after a known prefix, are not lengths and pass. Test-only:
// it reads the source tree through the TypeScript compiler.
import { dirname } from "node:path";
import ts from "typescript";

export interface Cut {
  // The file, as given to `findCuts`.
  file: string;
  line: number;
  // The cut expression as written, white space collapsed.
  text: string;
}

const CUTTERS = new Set(["slice", "substring", "substr"]);

function isText(checker: ts.TypeChecker, type: ts.Type): boolean {
  if (type.isUnion()) return type.types.every((t) => isText(checker, t));
  return (type.flags & ts.TypeFlags.StringLike) !== 0;
}

const CONSTANT = /^[A-Z][A-Z0-9_]*$/;
const LIMIT = /(max|limit|chars|units|cap)$/i;

// Whether a bound counts units: is a number other than 0, holds one above 1, a constant or a
// limit (but not a constant's own length, which skips a known prefix), or is negative.
function countsUnits(bound: ts.Expression, start: boolean): boolean {
  if (start && ts.isPrefixUnaryExpression(bound) && bound.operator === ts.SyntaxKind.MinusToken) return true;
  if (
    ts.isBinaryExpression(bound) &&
    bound.operatorToken.kind === ts.SyntaxKind.MinusToken &&
    ts.isPropertyAccessExpression(bound.left) &&
    bound.left.name.text === "length" &&
    start
  )
    return true;
  let counts = false;
  const visit = (node: ts.Node) => {
    if (counts) return;
    if (ts.isPropertyAccessExpression(node) && node.name.text === "length") return;
    // Math.max and the like are no limits of their own.
    if (
      ts.isPropertyAccessExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === "Math"
    )
      return;
    // A one beside a found position steps over what was found.
    if (ts.isNumericLiteral(node) && (Number(node.text) >= 2 || (node === bound && node.text !== "0")))
      counts = true;
    else if (ts.isIdentifier(node) && (CONSTANT.test(node.text) || LIMIT.test(node.text))) counts = true;
    else ts.forEachChild(node, visit);
  };
  visit(bound);
  return counts;
}

// A cut to a length: its end counts units, or its only bound does (a suffix), or it starts at a
// negative bound. A start at a positive number with no end skips a fixed prefix.
function isLengthCut(args: readonly ts.Expression[]): boolean {
  const [first, end] = args;
  if (!first) return false;
  if (end) return countsUnits(end, false) || countsUnits(first, true);
  if (ts.isNumericLiteral(first)) return false;
  return countsUnits(first, true);
}

export function findCuts(program: ts.Program, files: readonly string[]): Cut[] {
  const checker = program.getTypeChecker();
  const found: Cut[] = [];
  for (const file of files) {
    const source = program.getSourceFile(file);
    if (!source) throw new Error(`not in the program: ${file}`);
    const visit = (node: ts.Node) => {
      if (
        ts.isCallExpression(node) &&
        ts.isPropertyAccessExpression(node.expression) &&
        CUTTERS.has(node.expression.name.text) &&
        isLengthCut(node.arguments) &&
        isText(checker, checker.getTypeAtLocation(node.expression.expression))
      ) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
        found.push({ file, line: line + 1, text: node.getText(source).replace(/\s+/g, " ") });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

export interface Project {
  fileNames: string[];
  options: ts.CompilerOptions;
}

// The files and options `tsc` checks, from the project's own configuration.
export function readProject(configPath: string): Project {
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  if (config.error) throw new Error(ts.flattenDiagnosticMessageText(config.error.messageText, "\n"));
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath));
  return { fileNames: parsed.fileNames, options: parsed.options };
}

// A program over `roots`, where the files named in `texts` read as given instead of from disk.
export function programOf(
  roots: readonly string[],
  options: ts.CompilerOptions,
  texts: Readonly<Record<string, string>> = {},
): ts.Program {
  const host = ts.createCompilerHost(options);
  const read = host.getSourceFile.bind(host);
  host.getSourceFile = (name, version, ...rest) =>
    Object.hasOwn(texts, name)
      ? ts.createSourceFile(name, texts[name]!, version, true)
      : read(name, version, ...rest);
  const exists = host.fileExists.bind(host);
  host.fileExists = (name) => Object.hasOwn(texts, name) || exists(name);
  return ts.createProgram([...roots], options, host);
}

// The cuts no entry of `allowed` (file → cut as written → why) explains, as "file:line: cut".
export function unexplained(
  cuts: readonly Cut[],
  allowed: Readonly<Record<string, Readonly<Record<string, string>>>>,
  nameOf: (file: string) => string,
): string[] {
  return cuts
    .filter((c) => !Object.hasOwn(allowed[nameOf(c.file)] ?? {}, c.text))
    .map((c) => `${nameOf(c.file)}:${c.line}: ${c.text}`);
}
