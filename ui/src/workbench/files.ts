// The files an agent and the person exchanged, as its workbench lists them: the items of the
// agent's pages, their kinds and shown names, and the browser over them (search, kind, sort,
// pages, selection, removal).
import { batch, signal } from "@preact/signals";
import { extensionOf } from "../chat/files";
import { fileKey, type FileRecord } from "../chat/records";
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";

export type FileDirection = "in" | "out";
export type FileKind = "image" | "document" | "media" | "other";
export type KindFilter = "all" | FileKind;
export type FileSort = "newest" | "oldest" | "name" | "size";

export const KIND_FILTERS: readonly KindFilter[] = ["all", "image", "document", "media", "other"];
export const FILE_SORTS: readonly FileSort[] = ["newest", "oldest", "name", "size"];

export const QUERY_DELAY_MS = 250;
export const PAGE_LIMIT = 100;
// "Show more" presses itself once it comes this near the view.
export const MORE_MARGIN_PX = 400;

export interface FileItem {
  id: string;
  name: string;
  uri: string;
  mime: string;
  ref: string | null;
  size: number | null;
  // Seconds.
  createdAt: number | null;
  direction: FileDirection;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;

export function readFileItem(value: unknown): FileItem | null {
  if (!isJsonObject(value)) return null;
  const id = text(value["id"]) ?? text(value["ref"]) ?? text(value["uri"]) ?? text(value["name"]);
  if (id === null) return null;
  return {
    id,
    name: text(value["name"]) ?? id,
    uri: text(value["uri"]) ?? "",
    mime: text(value["mime"]) ?? "",
    ref: text(value["ref"]),
    size: count(value["size"]),
    createdAt: count(value["created_at"]),
    direction: value["direction"] === "in" ? "in" : "out",
  };
}

export interface FilesPage {
  files: FileItem[];
  total: number;
  nextCursor: string | null;
}

// The command answers a JSON text; null for one that does not read as a page.
export function readFilesPage(answer: unknown): FilesPage | null {
  let value = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  if (!isJsonObject(value) || !Array.isArray(value["files"])) return null;
  const files = value["files"].map(readFileItem).filter((f): f is FileItem => f !== null);
  return {
    files,
    total: count(value["total"]) ?? files.length,
    nextCursor: text(value["next_cursor"]),
  };
}

export interface RemovalAnswer {
  removed: string[];
  notFound: string[];
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];

export function readRemoval(answer: unknown): RemovalAnswer | null {
  let value = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  if (!isJsonObject(value)) return null;
  return { removed: texts(value["removed"]), notFound: texts(value["not_found"]) };
}

// The name as shown: a leading "in/" or "out/" goes, the folder part is shown apart.
export function shownName(name: string): { folder: string; base: string } {
  const rest = name.replace(/^(?:in|out)\//, "");
  const slash = rest.lastIndexOf("/");
  return { folder: rest.slice(0, slash + 1), base: rest.slice(slash + 1) || rest };
}

const words = (list: string) => new Set(list.split(" "));
const IMAGE = words("png jpg jpeg gif webp avif heic bmp svg tif tiff");
const MEDIA = words("mp3 m4a wav ogg oga flac aac opus mp4 m4v mov webm mkv avi");
const DOCUMENT = words(
  "pdf txt md markdown csv tsv json rtf xml yaml yml toml doc docx xls xlsx ppt pptx odt ods odp pages numbers key htm html",
);
const DOCUMENT_MIME = new Set([
  "application/pdf",
  "application/json",
  "application/rtf",
  "application/xml",
  "application/msword",
  "application/x-yaml",
  "application/x-toml",
  "application/vnd.apple.pages",
  "application/vnd.apple.numbers",
  "application/vnd.apple.keynote",
]);
const DOCUMENT_FAMILIES = [
  "application/vnd.openxmlformats-officedocument.",
  "application/vnd.ms-",
  "application/vnd.oasis.opendocument.",
];

// Unlike a reply's previews, a picture named .png but sent as text is a document here.
export function fileKind(item: Pick<FileItem, "name" | "mime">): FileKind {
  const mime = (item.mime.split(";")[0] ?? "").trim().toLowerCase();
  const ext = extensionOf(item.name);
  const textual = mime.startsWith("text/");
  if (mime.startsWith("image/") || (!textual && IMAGE.has(ext))) return "image";
  if (mime.startsWith("audio/") || mime.startsWith("video/") || MEDIA.has(ext)) return "media";
  if (
    textual ||
    DOCUMENT_MIME.has(mime) ||
    DOCUMENT_FAMILIES.some((f) => mime.startsWith(f)) ||
    DOCUMENT.has(ext)
  )
    return "document";
  return "other";
}

// What the previews and downloads of the chat take.
export function fileRecordOf(item: FileItem): FileRecord {
  const record: FileRecord = { name: item.name, uri: item.uri, mime_type: item.mime };
  if (item.ref !== null) record.ref = item.ref;
  return record;
}

// ---- the browser

export type FilesStatus = "loading" | "ready" | "error";
export type FilesNotice = "load-failed" | "not-found" | "remove-failed";

interface Query {
  q: string | null;
  kind: string | null;
  sort: string | null;
}

export interface FilesBrowserOptions {
  agentId: string;
  // The files of the reply running now.
  liveFiles: () => readonly FileRecord[];
}

export class FilesBrowser {
  // What the search field holds; `applied` is what the list was read with.
  readonly query = signal("");
  readonly applied = signal("");
  readonly kind = signal<KindFilter>("all");
  readonly sort = signal<FileSort>("newest");
  readonly items = signal<readonly FileItem[]>([]);
  readonly total = signal(0);
  readonly nextCursor = signal<string | null>(null);
  readonly removable = signal(true);
  readonly status = signal<FilesStatus>("loading");
  readonly loadingMore = signal(false);
  readonly selecting = signal(false);
  readonly selected = signal<ReadonlySet<string>>(new Set());
  readonly open = signal<FileItem | null>(null);
  readonly pending = signal<readonly FileItem[] | null>(null);
  readonly removing = signal(false);
  readonly notice = signal<FilesNotice | null>(null);

  private readonly agentId: string;
  private readonly liveFiles: () => readonly FileRecord[];
  // Never shown again in this view, whatever a later page says.
  private readonly removed = new Set<string>();
  private request = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private liveCount = 0;
  private closed = false;

  constructor(options: FilesBrowserOptions) {
    this.agentId = options.agentId;
    this.liveFiles = options.liveFiles;
    this.liveCount = options.liveFiles().length;
  }

  dispose(): void {
    this.closed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  filtered(): boolean {
    return this.applied.value !== "" || this.kind.value !== "all";
  }

  private currentQuery(): Query {
    return {
      q: this.applied.value || null,
      kind: this.kind.value === "all" ? null : this.kind.value,
      sort: this.sort.value === "newest" ? null : this.sort.value,
    };
  }

  // ---- what the person changes

  setQuery(value: string): void {
    this.query.value = value;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.apply(value.trim());
    }, QUERY_DELAY_MS);
  }

  clearQuery(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.query.value = "";
    this.apply("");
  }

  private apply(q: string): void {
    if (q === this.applied.peek()) return;
    this.applied.value = q;
    void this.load();
  }

  setKind(kind: KindFilter): void {
    if (kind === this.kind.peek()) return;
    this.kind.value = kind;
    void this.load();
  }

  setSort(sort: FileSort): void {
    if (sort === this.sort.peek()) return;
    this.sort.value = sort;
    void this.load();
  }

  // The running reply's file list changed; a longer one is read again.
  liveChanged(): void {
    const now = this.liveFiles().length;
    const grew = now > this.liveCount;
    this.liveCount = now;
    if (grew) void this.load();
  }

  // ---- pages

  private async read(query: Query, cursor: string | null): Promise<FilesPage | null> {
    try {
      return readFilesPage(
        await invoke("agent_files_page", { agentId: this.agentId, ...query, limit: PAGE_LIMIT, cursor }),
      );
    } catch {
      return null;
    }
  }

  // Drops what was removed here and what is already listed; answers how many were dropped for
  // having been removed, which the total no longer counts.
  private fresh(
    files: readonly FileItem[],
    listed: ReadonlySet<string>,
  ): { items: FileItem[]; hidden: number } {
    const seen = new Set(listed);
    const items: FileItem[] = [];
    let hidden = 0;
    for (const f of files) {
      if (this.removed.has(f.id)) hidden++;
      else if (!seen.has(f.id)) {
        seen.add(f.id);
        items.push(f);
      }
    }
    return { items, hidden };
  }

  // The running reply's files the page does not list, by file key or uri, as the agent's.
  private unlisted(page: readonly FileItem[]): FileItem[] {
    const keys = new Set(page.map((f) => fileKey(fileRecordOf(f))));
    const uris = new Set(page.map((f) => f.uri).filter(Boolean));
    const ids = new Set(page.map((f) => f.id));
    const out: FileItem[] = [];
    for (const live of this.liveFiles()) {
      if (keys.has(fileKey(live)) || (live.uri && uris.has(live.uri))) continue;
      const item = readFileItem({ ...live, mime: live.mime_type ?? live["mime"], direction: "out" });
      if (!item || ids.has(item.id) || this.removed.has(item.id)) continue;
      ids.add(item.id);
      out.push(item);
    }
    return out;
  }

  async load(): Promise<void> {
    const request = ++this.request;
    const query = this.currentQuery();
    batch(() => {
      this.status.value = "loading";
      this.loadingMore.value = false;
    });
    const page = await this.read(query, null);
    if (this.closed || request !== this.request) return;
    if (!page) {
      this.status.value = "error";
      return;
    }
    const { items, hidden } = this.fresh(page.files, new Set());
    const live = query.q === null && query.kind === null && query.sort === null ? this.unlisted(items) : [];
    const all = [...live, ...items];
    const ids = new Set(all.map((f) => f.id));
    batch(() => {
      this.items.value = all;
      this.total.value = Math.max(0, page.total - hidden) + live.length;
      this.nextCursor.value = page.nextCursor;
      this.status.value = "ready";
      this.selected.value = new Set([...this.selected.peek()].filter((id) => ids.has(id)));
    });
  }

  async more(): Promise<void> {
    const cursor = this.nextCursor.peek();
    if (cursor === null || this.loadingMore.peek() || this.status.peek() !== "ready") return;
    const request = ++this.request;
    this.loadingMore.value = true;
    const page = await this.read(this.currentQuery(), cursor);
    if (this.closed || request !== this.request) return;
    if (!page) {
      batch(() => {
        this.loadingMore.value = false;
        this.notice.value = "load-failed";
      });
      return;
    }
    const listed = this.items.peek();
    const { items, hidden } = this.fresh(page.files, new Set(listed.map((f) => f.id)));
    batch(() => {
      this.items.value = [...listed, ...items];
      this.total.value = Math.max(0, this.total.peek() - hidden);
      this.nextCursor.value = page.nextCursor;
      this.loadingMore.value = false;
    });
  }

  retry(): void {
    void this.load();
  }

  dismissNotice(): void {
    this.notice.value = null;
  }

  // ---- selection and the open item

  startSelecting(): void {
    this.selecting.value = true;
  }

  doneSelecting(): void {
    batch(() => {
      this.selecting.value = false;
      this.selected.value = new Set();
    });
  }

  toggle(id: string): void {
    const next = new Set(this.selected.peek());
    if (!next.delete(id)) next.add(id);
    this.selected.value = next;
  }

  selectedItems(): FileItem[] {
    const selected = this.selected.value;
    return this.items.value.filter((f) => selected.has(f.id));
  }

  openItem(item: FileItem | null): void {
    this.open.value = item;
  }

  // ---- removal

  askRemoval(items: readonly FileItem[]): void {
    if (items.length && this.removable.peek()) this.pending.value = items;
  }

  cancelRemoval(): void {
    if (!this.removing.peek()) this.pending.value = null;
  }

  async confirmRemoval(): Promise<void> {
    const pending = this.pending.peek();
    if (!pending || this.removing.peek()) return;
    this.removing.value = true;
    let answer: RemovalAnswer | null;
    try {
      answer = readRemoval(
        await invoke("agent_files_remove", { agentId: this.agentId, ids: pending.map((f) => f.id) }),
      );
    } catch {
      answer = null;
    }
    if (this.closed) return;
    batch(() => {
      this.removing.value = false;
      this.pending.value = null;
      if (!answer) {
        this.notice.value = "remove-failed";
        return;
      }
      const gone = new Set(answer.removed);
      for (const id of gone) this.removed.add(id);
      const items = this.items.peek();
      const kept = items.filter((f) => !gone.has(f.id));
      this.items.value = kept;
      this.total.value = Math.max(0, this.total.peek() - (items.length - kept.length));
      this.selected.value = new Set([...this.selected.peek()].filter((id) => !gone.has(id)));
      const open = this.open.peek();
      if (open && gone.has(open.id)) this.open.value = null;
      this.notice.value = answer.notFound.length ? "not-found" : null;
    });
  }
}
