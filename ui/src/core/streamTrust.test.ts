import { beforeEach, describe, expect, it, vi } from "vitest";
import { agendaMatcher, decisionsMatcher } from "./matchers";
import { startStreamAwarePoller } from "./poller";
import { createStreamTrust, type Classification, type StreamFrame } from "./streamTrust";
import { fakeVisibility } from "./testing";

describe("stream trust", () => {
  it.each<
    [string, unknown[], Array<Classification | null>, { trusted: boolean; epoch: number; tapped: number }]
  >([
    [
      "a frame without a type is ignored",
      [{ stream_seq: 1 }, "x", null],
      [null, null, null],
      { trusted: false, epoch: 0, tapped: 0 },
    ],
    [
      "hello with push_v1 trusts; ordinary frames in sequence are events",
      [
        { type: "stream.hello", stream_seq: 3, features: ["push_v1"] },
        { type: "job.event", stream_seq: 4 },
      ],
      ["control", "event"],
      { trusted: true, epoch: 0, tapped: 1 },
    ],
    [
      "hello without push_v1 does not",
      [{ type: "stream.hello", features: ["other"] }],
      ["control"],
      { trusted: false, epoch: 0, tapped: 0 },
    ],
    [
      "stream_seq 7 after 5 is a gap: a resync, still handed on",
      [
        { type: "job.event", stream_seq: 5 },
        { type: "job.event", stream_seq: 7 },
        { type: "job.event", stream_seq: 8 },
      ],
      ["event", "resync", "event"],
      { trusted: false, epoch: 1, tapped: 3 },
    ],
    [
      "stream.resync re-reads and is not handed on",
      [
        { type: "stream.hello", stream_seq: 1, features: ["push_v1"] },
        { type: "stream.resync", stream_seq: 2 },
      ],
      ["control", "resync"],
      { trusted: true, epoch: 1, tapped: 0 },
    ],
    [
      "disconnected drops trust, keeps the epoch, and restarts the sequence",
      [
        { type: "stream.hello", stream_seq: 9, features: ["push_v1"] },
        { type: "coord.disconnected" },
        { type: "x", stream_seq: 1 },
      ],
      ["control", "control", "event"],
      { trusted: false, epoch: 0, tapped: 1 },
    ],
    [
      "reconnected drops trust and bumps the epoch",
      [
        { type: "stream.hello", stream_seq: 9, features: ["push_v1"] },
        { type: "coord.reconnected" },
        { type: "x", stream_seq: 4 },
      ],
      ["control", "resync", "event"],
      { trusted: false, epoch: 1, tapped: 1 },
    ],
  ])("%s", (_, frames, results, after) => {
    const trust = createStreamTrust();
    let tapped = 0;
    trust.tap(() => tapped++);
    trust.tap(() => {
      throw new Error("a broken tap");
    });
    expect(frames.map((f) => trust.classify(f))).toEqual(results);
    expect({ trusted: trust.trusted, epoch: trust.epoch, tapped }).toEqual(after);
  });
});

describe("stream-aware poller", () => {
  let setVisible: (visible: boolean) => void;
  beforeEach(() => {
    vi.useFakeTimers();
    setVisible = fakeVisibility();
  });

  it("reads at once and every interval while visible, stops while hidden, reads again on return", () => {
    const trust = createStreamTrust();
    const read = vi.fn();
    const stop = startStreamAwarePoller({ read, intervalMs: 30_000, trust });
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(read).toHaveBeenCalledTimes(3);
    setVisible(false);
    vi.advanceTimersByTime(120_000);
    expect(read).toHaveBeenCalledTimes(3);
    setVisible(true);
    expect(read).toHaveBeenCalledTimes(4);
    stop();
    vi.advanceTimersByTime(120_000);
    expect(read).toHaveBeenCalledTimes(4);
  });

  it("stretches to 300 s while trusted and restarts its timer when the epoch moves", () => {
    const trust = createStreamTrust();
    const read = vi.fn();
    startStreamAwarePoller({ read, intervalMs: 30_000, trust, immediate: false });
    trust.classify({ type: "stream.hello", stream_seq: 1, features: ["push_v1"] });
    vi.advanceTimersByTime(299_999);
    expect(read).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(200_000);
    trust.classify({ type: "stream.resync" });
    vi.advanceTimersByTime(299_999);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("a matching event brings one read, no sooner than the refresh delay after the last", () => {
    const trust = createStreamTrust();
    const read = vi.fn();
    startStreamAwarePoller({ read, intervalMs: 60_000, trust, matcher: (f) => f.type === "agenda.changed" });
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_000);
    trust.classify({ type: "agenda.changed" });
    trust.classify({ type: "agenda.changed" });
    trust.classify({ type: "job.event" });
    vi.advanceTimersByTime(1_499);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(read).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(10_000);
    trust.classify({ type: "agenda.changed" });
    vi.advanceTimersByTime(0);
    expect(read).toHaveBeenCalledTimes(3);
  });
});

describe("stock matchers", () => {
  beforeEach(() => vi.useFakeTimers());

  const frame = (type: string, extra: Record<string, unknown> = {}): StreamFrame => ({ type, ...extra });

  it.each<[string, (f: StreamFrame) => boolean, StreamFrame, boolean]>([
    ["agenda: agenda.changed", agendaMatcher().matcher, frame("agenda.changed"), true],
    ["agenda: needs_you.changed", agendaMatcher().matcher, frame("needs_you.changed"), true],
    ["agenda: job.event", agendaMatcher().matcher, frame("job.event"), true],
    ["agenda: any agent's final", agendaMatcher().matcher, frame("chat.turn.final", { agent: "bo" }), true],
    [
      "agenda of ada: ada's final",
      agendaMatcher("ada").matcher,
      frame("chat.turn.final", { agent: "ada" }),
      true,
    ],
    [
      "agenda of ada: bo's final",
      agendaMatcher("ada").matcher,
      frame("chat.turn.final", { agent: "bo" }),
      false,
    ],
    ["agenda: a delta", agendaMatcher().matcher, frame("chat.turn.delta"), false],
    [
      "decisions: by room_id",
      decisionsMatcher("r1").matcher,
      frame("decisions.changed", { room_id: "r1" }),
      true,
    ],
    [
      "decisions: by conversation_id",
      decisionsMatcher("r1").matcher,
      frame("decisions.changed", { conversation_id: "r1" }),
      true,
    ],
    [
      "decisions: by meta.room_id",
      decisionsMatcher("r1").matcher,
      frame("decisions.changed", { meta: { room_id: "r1" } }),
      true,
    ],
    [
      "decisions: another room",
      decisionsMatcher("r1").matcher,
      frame("decisions.changed", { room_id: "r2" }),
      false,
    ],
    ["decisions: no room", decisionsMatcher("r1").matcher, frame("decisions.changed"), false],
  ])("%s", (_, matcher, f, matches) => {
    expect(matcher(f)).toBe(matches);
  });

  it("an agenda event brings one read, 5 s after the last", () => {
    const trust = createStreamTrust();
    const read = vi.fn();
    startStreamAwarePoller({ read, intervalMs: 60_000, trust, ...agendaMatcher() });
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_000);
    trust.classify({ type: "agenda.changed" });
    trust.classify({ type: "job.event" });
    vi.advanceTimersByTime(3_999);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(read).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(10_000);
    expect(read).toHaveBeenCalledTimes(2);
  });
});
