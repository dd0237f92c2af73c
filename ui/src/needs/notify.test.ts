import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "../core/testing";
import { BadgeReporter, NeedsNotifier, type NotifierDeps } from "./notify";

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

function notifier(change: Partial<NotifierDeps> = {}) {
  const shown: Array<[string, string]> = [];
  const env = { enabled: true, focused: false, app: Promise.resolve(false) as Promise<boolean> };
  const opened = vi.fn();
  const n = new NeedsNotifier({
    now: Date.now,
    enabled: () => env.enabled,
    windowFocused: () => env.focused,
    appFocused: () => env.app,
    show: async (title, body) => void shown.push([title, body]),
    openDeck: opened,
    ...change,
  });
  return { n, shown, env, opened };
}

describe("needs notifications", () => {
  it("primes on the first list, then tells of a new id with the title and body", async () => {
    const { n, shown } = notifier();
    await n.onList(["a", "b"]);
    await n.onList(["a", "b"]);
    expect(shown).toEqual([]);
    await n.onList(["a", "b", "c"]);
    expect(shown).toEqual([["Vantor Chat", "Something is waiting for your OK in Vantor Chat"]]);
  });

  it.each<[string, (env: ReturnType<typeof notifier>["env"]) => void]>([
    ["the window has focus", (env) => (env.focused = true)],
    ["the desktop says the app is focused", (env) => (env.app = Promise.resolve(true))],
    ["the focus check fails", (env) => (env.app = Promise.reject(new Error("not built yet")))],
    ["the preference is off", (env) => (env.enabled = false)],
  ])("raises nothing when %s", async (_name, set) => {
    const { n, shown, env } = notifier();
    await n.onList(["a"]);
    set(env);
    await n.onList(["a", "b"]);
    expect(shown).toEqual([]);
  });

  it("waits 60 s between notifications, and a seen id never raises one again", async () => {
    const { n, shown } = notifier();
    await n.onList([]);
    await n.onList(["a"]);
    vi.advanceTimersByTime(59_000);
    await n.onList(["a", "b"]);
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(2_000);
    await n.onList(["a", "b"]);
    expect(shown).toHaveLength(1);
    await n.onList(["a", "b", "c"]);
    expect(shown).toHaveLength(2);
  });

  it("after more than 2,000 ids a list with nothing new raises nothing", async () => {
    const { n, shown, env } = notifier();
    await n.onList([]);
    env.focused = true;
    for (let i = 0; i < 2_001; i += 100) await n.onList(Array.from({ length: 100 }, (_, k) => `id${i + k}`));
    env.focused = false;
    vi.advanceTimersByTime(120_000);
    await n.onList(["id2000", "id2001"]);
    expect(shown).toEqual([]);
  });

  it("focusing the window within 60 s of one opens the deck, later not", async () => {
    const { n, opened } = notifier();
    await n.onList([]);
    await n.onList(["a"]);
    vi.advanceTimersByTime(30_000);
    n.onFocus();
    n.onFocus();
    expect(opened).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    await n.onList(["a", "b"]);
    vi.advanceTimersByTime(61_000);
    n.onFocus();
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it("primes again after sign-out", async () => {
    const { n, shown } = notifier();
    await n.onList(["a"]);
    n.reset();
    await n.onList(["a", "b"]);
    expect(shown).toEqual([]);
  });
});

describe("window badge", () => {
  it("sends 0 at once, other counts after 400 ms with only the last value", () => {
    const sent: number[] = [];
    const badge = new BadgeReporter((n) => sent.push(n));
    badge.update(3);
    badge.update(4);
    vi.advanceTimersByTime(399);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([4]);
    badge.update(2);
    badge.update(0);
    expect(sent).toEqual([4, 0]);
    vi.advanceTimersByTime(1_000);
    expect(sent).toEqual([4, 0]);
  });

  it("clears a shown count on sign-out", async () => {
    const sent: number[] = [];
    const badge = new BadgeReporter((n) => sent.push(n));
    badge.update(2);
    vi.advanceTimersByTime(400);
    badge.reset();
    await flushPromises();
    expect(sent).toEqual([2, 0]);
  });
});
