// The file transfer's records and rules that need no session: the publisher's capability,
// incoming item paths, the dropped files' manifest, ids and reason texts.
import { t } from "../../i18n";
import { OTHER_REASON, REASONS } from "./texts";

export const READ_CHUNK = 262_144;
export const MAX_ITEMS = 5_000;
export const MAX_BYTES = 2 ** 31;
export const FETCH_AT_ONCE = 64 * 1024 * 1024;
export const MAX_PATH = 4_096;
export const MAX_SEGMENT = 255;

export interface FilesCapability {
  drop: boolean;
  dragOut: boolean;
}

export interface FileItem {
  path: string;
  size: number;
  dir: boolean;
}

export interface ManifestItem extends FileItem {
  source: string;
}

export interface DropManifest {
  items: ManifestItem[];
  totalBytes: number;
  skipped: number;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Only protocol "v1" brings file features.
export function readCapability(files: unknown): FilesCapability | null {
  if (!isRecord(files) || files["protocol"] !== "v1") return null;
  return { drop: files["drop"] === true, dragOut: files["drag_out"] === true };
}

export function capabilityLine(files: unknown): string {
  const f = isRecord(files) ? files : {};
  const protocol = typeof f["protocol"] === "string" ? f["protocol"] : "none";
  return `publisher_status files=${protocol} drop=${f["drop"] === true} drag_out=${f["drag_out"] === true}`;
}

// A path the publisher names, as this computer may write it: null when refused.
export function normalisePath(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  const path = raw.replace(/\/+$/, "");
  if (path === "" || path.startsWith("/") || path.includes("\\") || path.length > MAX_PATH) return null;
  for (const segment of path.split("/")) {
    if (segment === "" || segment === "." || segment === ".." || segment.length > MAX_SEGMENT) return null;
    if (/[\u0000-\u001f\u007f]/.test(segment)) return null;
  }
  return path;
}

// The items of a remote drag that may be written here: bad paths and sizes left out, each path
// once. Null when nothing is left or the drag is too big to take.
export function readDragItems(raw: unknown): { items: FileItem[]; total: number } | null {
  if (!Array.isArray(raw)) return null;
  const items: FileItem[] = [];
  const seen = new Set<string>();
  let total = 0;
  for (const entry of raw) {
    if (!isRecord(entry)) continue;
    const path = normalisePath(entry["path"]);
    const size = entry["size"];
    if (path === null || seen.has(path)) continue;
    if (typeof size !== "number" || !Number.isFinite(size) || size < 0) continue;
    const dir = entry["dir"] === true;
    seen.add(path);
    items.push({ path, size, dir });
    if (!dir) total += size;
  }
  if (items.length === 0 || items.length > MAX_ITEMS || total > MAX_BYTES) return null;
  return { items, total };
}

export function readManifest(raw: unknown): DropManifest {
  const r = isRecord(raw) ? raw : {};
  const items: ManifestItem[] = [];
  for (const entry of Array.isArray(r["items"]) ? r["items"] : []) {
    if (!isRecord(entry) || typeof entry["path"] !== "string" || entry["path"] === "") continue;
    const size = typeof entry["size"] === "number" && entry["size"] >= 0 ? Math.floor(entry["size"]) : 0;
    const source = typeof entry["source"] === "string" ? entry["source"] : "";
    items.push({ path: entry["path"], size, dir: entry["dir"] === true, source });
  }
  const fileBytes = items.reduce((sum, i) => sum + (i.dir ? 0 : i.size), 0);
  const total = r["totalBytes"];
  return {
    items,
    totalBytes: typeof total === "number" && Number.isFinite(total) && total >= 0 ? total : fileBytes,
    skipped: typeof r["skipped"] === "number" ? r["skipped"] : 0,
  };
}

// The names at the top of the dropped or dragged tree, each once, in order.
export function topLevelNames(items: readonly FileItem[]): string[] {
  return [...new Set(items.map((i) => i.path.split("/")[0]!))];
}

export function lastSegment(path: string): string {
  return path.split("/").pop() || "file";
}

export function dropId(random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array): string {
  const bytes = random(new Uint8Array(8));
  return `drop-${[...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

export function reasonText(reason: unknown): string {
  const known = typeof reason === "string" && Object.hasOwn(REASONS, reason);
  return t(known ? REASONS[reason as keyof typeof REASONS] : OTHER_REASON);
}
