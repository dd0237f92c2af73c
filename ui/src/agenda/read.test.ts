import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import {
  AgendaReader,
  CACHE_KEYS,
  RETRY_AFTER_MS,
  StaleRead,
  cachedAnswer,
  clearAgendaCache,
  type AgendaQuery,
} from "./read";

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers();
  clearAgendaCache();
  bridge = installMockBridge();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const query = (n = 0): AgendaQuery => ({
  agent: null,
  from: `2026-03-0${n}`,
  to: "2026-03-09",
  openRuns: false,
});
const answerWith = (title: string) => ({ items: [{ id: title, agent: "ada", lane: "done", title }] });
const titles = (a: { items: Array<{ title: string }> }) => a.items.map((i) => i.title);

describe("reading the agenda", () => {
  it("asks again when a read has not answered after 12 s, and the first answer wins", async () => {
    const pending: Array<(v: unknown) => void> = [];
    bridge.answer("agenda_read", () => new Promise((resolve) => pending.push(resolve)));
    const read = new AgendaReader().read(query());
    await flushPromises();
    expect(bridge.callsOf("agenda_read")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS - 1);
    expect(bridge.callsOf("agenda_read")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("agenda_read")).toEqual([
      { agent: null, from: "2026-03-00", to: "2026-03-09", openRuns: false },
      { agent: null, from: "2026-03-00", to: "2026-03-09", openRuns: false },
    ]);
    pending[1]!(answerWith("second"));
    pending[0]!(answerWith("first, late"));
    expect(titles(await read)).toEqual(["second"]);
    expect(titles(cachedAnswer(query())!)).toEqual(["second"]);
  });

  it("waits for the second ask when the first fails after it was sent", async () => {
    const pending: Array<[(v: unknown) => void, (e: unknown) => void]> = [];
    bridge.answer("agenda_read", () => new Promise((resolve, reject) => pending.push([resolve, reject])));
    const read = new AgendaReader().read(query());
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_MS);
    pending[0]![1]("HTTP 502");
    await flushPromises();
    pending[1]![0](answerWith("ok"));
    expect(titles(await read)).toEqual(["ok"]);
  });

  it("lets a newer read supersede an older one", async () => {
    const pending: Array<(v: unknown) => void> = [];
    bridge.answer("agenda_read", () => new Promise((resolve) => pending.push(resolve)));
    const reader = new AgendaReader();
    const older = reader.read(query(1));
    const newer = reader.read(query(2));
    pending[0]!(answerWith("old"));
    pending[1]!(answerWith("new"));
    await expect(older).rejects.toBeInstanceOf(StaleRead);
    expect(titles(await newer)).toEqual(["new"]);
  });

  it("keeps the 24 most recent windows", async () => {
    bridge.answer("agenda_read", (args: unknown) => answerWith((args as AgendaQuery).from));
    const reader = new AgendaReader();
    for (let n = 0; n <= CACHE_KEYS; n++) await reader.read({ ...query(), from: `f${n}` });
    expect(cachedAnswer({ ...query(), from: "f0" })).toBeNull();
    expect(titles(cachedAnswer({ ...query(), from: "f1" })!)).toEqual(["f1"]);
    expect(titles(cachedAnswer({ ...query(), from: `f${CACHE_KEYS}` })!)).toEqual([`f${CACHE_KEYS}`]);
  });

  it("drops the cache on a session change, and answers in flight fail quietly", async () => {
    bridge.answer("agenda_read", answerWith("before"));
    await new AgendaReader().read(query());
    let resolve: (v: unknown) => void = () => {};
    bridge.answer("agenda_read", () => new Promise((r) => (resolve = r)));
    const inFlight = new AgendaReader().read(query());
    clearAgendaCache();
    expect(cachedAnswer(query())).toBeNull();
    resolve(answerWith("other account"));
    await expect(inFlight).rejects.toBeInstanceOf(StaleRead);
    expect(cachedAnswer(query())).toBeNull();
  });
});
