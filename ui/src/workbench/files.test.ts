import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileRecord } from "../chat/records";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { FilesBrowser, fileKind, readFileItem, readFilesPage, shownName, QUERY_DELAY_MS } from "./files";

const AGENT = "https://cell.test/a/ada/";

function file(id: string, extra: Record<string, unknown> = {}) {
  return { id, name: `${id}.txt`, uri: `https://cell.test/a/ada/files/${id}`, mime: "text/plain", ...extra };
}

function page(files: unknown[], total = files.length, next: string | null = null): string {
  return JSON.stringify({ files, total, next_cursor: next });
}

let bridge: MockBridge;
let live: FileRecord[];
let browsers: FilesBrowser[];

function browser(): FilesBrowser {
  const b = new FilesBrowser({ agentId: AGENT, liveFiles: () => live });
  browsers.push(b);
  return b;
}

const settle = () => flushPromises(20);
const ids = (b: FilesBrowser) => b.items.value.map((f) => f.id);

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  live = [];
  browsers = [];
});
afterEach(() => browsers.forEach((b) => b.dispose()));

describe("file items", () => {
  it.each([
    ["image/svg+xml", "chart", "image"],
    ["text/plain", "photo.png", "document"],
    ["", "photo.png", "image"],
    ["application/octet-stream", "scan.heic", "image"],
    ["application/pdf", "contract", "document"],
    ["audio/mpeg", "call", "media"],
    ["", "clip.mkv", "media"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x", "document"],
    ["application/vnd.oasis.opendocument.text", "x", "document"],
    ["application/vnd.apple.keynote", "x", "document"],
    ["text/csv; charset=utf-8", "x", "document"],
    ["", "deck.key", "document"],
    ["application/zip", "bundle.zip", "other"],
    ["", "README", "other"],
  ])("%s %s is %s", (mime, name, kind) => {
    expect(fileKind({ mime, name })).toBe(kind);
  });

  it("takes its id from id, else ref, else uri, else name", () => {
    expect(readFileItem({ id: "i", ref: "r", uri: "u", name: "n" })?.id).toBe("i");
    expect(readFileItem({ id: "", ref: "r", uri: "u", name: "n" })?.id).toBe("r");
    expect(readFileItem({ uri: "u", name: "n" })?.id).toBe("u");
    expect(readFileItem({ name: "n" })).toMatchObject({ id: "n", direction: "out", size: null });
    expect(readFileItem({ size: 3 })).toBeNull();
    expect(readFileItem({ name: "n", direction: "in" })?.direction).toBe("in");
  });

  it("shows the folder apart and no leading in or out", () => {
    expect(shownName("out/charts/q3.png")).toEqual({ folder: "charts/", base: "q3.png" });
    expect(shownName("in/brief.md")).toEqual({ folder: "", base: "brief.md" });
    expect(shownName("inbox/a.txt")).toEqual({ folder: "inbox/", base: "a.txt" });
  });

  it("reads a page from its JSON text, and nothing from another answer", () => {
    expect(readFilesPage(page([file("a"), { size: 1 }], 7, "c1"))).toMatchObject({
      files: [{ id: "a" }],
      total: 7,
      nextCursor: "c1",
    });
    expect(readFilesPage("not json")).toBeNull();
    expect(readFilesPage(JSON.stringify({ total: 1 }))).toBeNull();
  });
});

describe("the files browser", () => {
  it("reads once, with the last text, 250 ms after the last keystroke", async () => {
    bridge.answer("agent_files_page", page([]));
    const b = browser();
    await b.load();
    b.setQuery("rep");
    vi.advanceTimersByTime(100);
    b.setQuery("report ");
    vi.advanceTimersByTime(QUERY_DELAY_MS - 1);
    expect(bridge.callsOf("agent_files_page")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(bridge.callsOf("agent_files_page")).toEqual([
      { agentId: AGENT, q: null, kind: null, sort: null, limit: 100, cursor: null },
      { agentId: AGENT, q: "report", kind: null, sort: null, limit: 100, cursor: null },
    ]);
    // The same text again reads nothing; clearing reads at once.
    b.setQuery("report");
    vi.advanceTimersByTime(QUERY_DELAY_MS);
    b.clearQuery();
    await settle();
    expect(bridge.callsOf("agent_files_page").map((a) => (a as { q: unknown }).q)).toEqual([
      null,
      "report",
      null,
    ]);
  });

  it("ignores an answer older than the newest request", async () => {
    const answers: Array<(value: string) => void> = [];
    bridge.answer("agent_files_page", () => new Promise<string>((resolve) => answers.push(resolve)));
    const b = browser();
    const first = b.load();
    b.setKind("image");
    answers[1]?.(page([file("new")]));
    await settle();
    answers[0]?.(page([file("old")]));
    await first;
    expect(ids(b)).toEqual(["new"]);
    expect(bridge.callsOf("agent_files_page")[1]).toMatchObject({ kind: "image" });
  });

  it("puts the running reply's unlisted files first on the default view only", async () => {
    live = [
      { name: "chart.png", uri: "https://cell.test/a/ada/files/chart" },
      { name: "a.txt", uri: "https://cell.test/a/ada/files/a" },
      { name: "keyed.txt", uri: "https://elsewhere/k", ref: "r-a" },
    ];
    bridge.answer("agent_files_page", page([file("a", { ref: "r-a" }), file("b")], 9));
    const b = browser();
    await b.load();
    expect(ids(b)).toEqual(["https://cell.test/a/ada/files/chart", "a", "b"]);
    expect(b.items.value[0]).toMatchObject({ name: "chart.png", direction: "out" });
    expect(b.total.value).toBe(10);

    b.setSort("name");
    await settle();
    expect(ids(b)).toEqual(["a", "b"]);
    expect(b.total.value).toBe(9);
    b.setSort("newest");
    b.setQuery("a");
    vi.advanceTimersByTime(QUERY_DELAY_MS);
    await settle();
    expect(ids(b)).toEqual(["a", "b"]);
  });

  it("reads the first page again when the reply's files grow", async () => {
    bridge.answer("agent_files_page", page([]));
    const b = browser();
    await b.load();
    b.liveChanged();
    expect(bridge.callsOf("agent_files_page")).toHaveLength(1);
    live = [{ name: "new.txt", uri: "u-new" }];
    b.liveChanged();
    await settle();
    expect(bridge.callsOf("agent_files_page")).toHaveLength(2);
    expect(ids(b)).toEqual(["u-new"]);
    live = [];
    b.liveChanged();
    expect(bridge.callsOf("agent_files_page")).toHaveLength(2);
  });

  it("pages on with the same query, appending only new ids", async () => {
    bridge
      .answerOnce("agent_files_page", page([file("a"), file("b")], 4, "c2"))
      .answerOnce("agent_files_page", page([file("b"), file("c")], 4, null));
    const b = browser();
    b.setKind("document");
    await settle();
    await b.more();
    expect(ids(b)).toEqual(["a", "b", "c"]);
    expect(b.nextCursor.value).toBeNull();
    expect(bridge.callsOf("agent_files_page")[1]).toMatchObject({ kind: "document", cursor: "c2" });
  });

  it("never shows a removed file again, even when a later page lists it", async () => {
    bridge
      .answerOnce("agent_files_page", page([file("a"), file("b")], 4, "c2"))
      .answer("agent_files_remove", JSON.stringify({ removed: ["a"], not_found: [] }));
    const b = browser();
    await b.load();
    b.toggle("a");
    b.openItem(b.items.value[0]!);
    b.askRemoval([b.items.value[0]!]);
    await b.confirmRemoval();
    expect(bridge.callsOf("agent_files_remove")).toEqual([{ agentId: AGENT, ids: ["a"] }]);
    expect([ids(b), b.total.value, [...b.selected.value], b.open.value]).toEqual([["b"], 3, [], null]);

    bridge.answerOnce("agent_files_page", page([file("a"), file("c")], 4, null));
    await b.more();
    expect([ids(b), b.total.value]).toEqual([["b", "c"], 2]);
    // A fresh first page that still lists it counts it out too.
    bridge.answerOnce("agent_files_page", page([file("a"), file("b"), file("c")], 3, null));
    await b.load();
    expect([ids(b), b.total.value]).toEqual([["b", "c"], 2]);
  });

  it("keeps what was not found, says so, and says when removal failed", async () => {
    bridge.answer("agent_files_page", page([file("a"), file("b"), file("c")]));
    const b = browser();
    await b.load();
    bridge.answerOnce("agent_files_remove", JSON.stringify({ removed: ["a"], not_found: ["b"] }));
    b.askRemoval(b.items.value.slice(0, 2));
    const removing = b.confirmRemoval();
    expect(b.removing.value).toBe(true);
    b.cancelRemoval();
    expect(b.pending.value).not.toBeNull();
    await removing;
    expect([ids(b), b.total.value, b.notice.value, b.pending.value]).toEqual([
      ["b", "c"],
      2,
      "not-found",
      null,
    ]);

    bridge.rejectOnce("agent_files_remove", "HTTP 500");
    b.askRemoval([b.items.value[1]!]);
    await b.confirmRemoval();
    expect([ids(b), b.notice.value]).toEqual([["b", "c"], "remove-failed"]);
    bridge.answerOnce("agent_files_remove", "<html>");
    b.askRemoval([b.items.value[1]!]);
    await b.confirmRemoval();
    expect([ids(b), b.notice.value]).toEqual([["b", "c"], "remove-failed"]);
  });

  it("fails the first page as its status and a later page as a notice", async () => {
    bridge.rejectOnce("agent_files_page", "agent.not_connected: Not connected to ada.");
    const b = browser();
    await b.load();
    expect(b.status.value).toBe("error");
    bridge.answerOnce("agent_files_page", page([file("a")], 2, "c1"));
    b.retry();
    await settle();
    expect(b.status.value).toBe("ready");
    bridge.rejectOnce("agent_files_page", "HTTP 503");
    await b.more();
    expect([b.status.value, b.notice.value, b.loadingMore.value, ids(b)]).toEqual([
      "ready",
      "load-failed",
      false,
      ["a"],
    ]);
  });
});
