import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appendTurn, applyEdit, DictationSession, type DictationDeps } from "./dictation";
import { settle, socketRig, voiceTicket } from "./voiceTestKit";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

type Review = (text: string, context: string) => Promise<unknown>;

function dictation(base: string, review: Review = async (text) => ({ text })) {
  const rig = socketRig();
  let draft = base;
  const payloads: unknown[] = [];
  const reviews: Array<[string, string]> = [];
  const engine = { opened: 0, closed: 0, input: (_: Int16Array) => {} };
  const deps: DictationDeps = {
    owner: "dictation:test",
    context: { agent: "demo" },
    getDraft: () => draft,
    setDraft: (text) => (draft = text),
    languages: async () => ["de", "en"],
    ticket: async (payload) => {
      payloads.push(payload);
      return voiceTicket({ dictation: 1, max_seconds: 120 });
    },
    review: (text, context) => {
      reviews.push([text, context]);
      return review(text, context);
    },
    engine: (onInput) => {
      engine.input = onInput;
      return {
        open: async () => void engine.opened++,
        finishCapture: async () => {},
        close: () => void engine.closed++,
      };
    },
    claim: async () => true,
    socket: rig.factory,
  };
  const session = new DictationSession(deps);
  return {
    session,
    rig,
    payloads,
    reviews,
    engine,
    draft: () => draft,
    type: (text: string) => {
      draft = text;
    },
    async listen() {
      void session.start();
      await settle();
      rig.last().open();
      rig.last().frame({ type: "ready" });
      await settle();
    },
    say(kind: "partial" | "final", id: string, text: string) {
      rig.last().frame({ type: kind, utterance_id: id, text });
    },
  };
}

describe("dictation", () => {
  it("asks for a dictation ticket in the spoken language, then the page's, and streams the microphone", async () => {
    const d = dictation("Hi");
    await d.listen();
    expect(d.payloads).toEqual([{ dictation: true, language: "de", languages: ["de", "en"] }]);
    expect(d.session.phase.value).toBe("listening");
    d.engine.input(new Int16Array(1600));
    expect(d.rig.last().audio()).toHaveLength(1);
  });

  it("turns follow the base: partials replace, an empty partial removes, blanks only where needed", async () => {
    const d = dictation("Dear team,");
    await d.listen();
    d.say("partial", "u1", "we are");
    expect(d.draft()).toBe("Dear team, we are");
    d.say("partial", "u1", "we are late");
    d.say("partial", "u2", "sorry");
    expect(d.draft()).toBe("Dear team, we are late sorry");
    d.say("partial", "u2", "");
    expect(d.draft()).toBe("Dear team, we are late");

    const spaced = dictation("Line\n");
    await spaced.listen();
    spaced.say("partial", "u1", "next");
    expect(spaced.draft()).toBe("Line\nnext");
  });

  it("uses a review that answers within 6 s and keeps the heard text after that", async () => {
    const answerIn = (ms: number) => () =>
      new Promise((resolve) => setTimeout(() => resolve({ text: "Reviewed." }), ms));
    const quick = dictation("Base", answerIn(5_900));
    await quick.listen();
    quick.say("final", "u1", "heard");
    expect(quick.reviews).toEqual([["heard", "Base"]]);
    await vi.advanceTimersByTimeAsync(5_900);
    expect(quick.draft()).toBe("Base Reviewed.");

    const late = dictation("Base", answerIn(6_100));
    await late.listen();
    late.say("final", "u1", "heard");
    await vi.advanceTimersByTimeAsync(6_100);
    expect(late.draft()).toBe("Base heard");
  });

  it("gives the review the draft before the turn, its last 2,000 characters", async () => {
    const d = dictation("x".repeat(2_500));
    await d.listen();
    d.say("final", "u1", "one");
    d.say("final", "u2", "two");
    expect(d.reviews[1]![1]).toBe(`${"x".repeat(1_996)} one`);
  });

  it.each([
    ["new_paragraph", { kind: "new_paragraph" }, "First one. Gone soon.\n\nnext"],
    ["delete_last_sentence", { kind: "delete_last_sentence" }, "First one. next"],
    ["replace", { kind: "replace", target: "First", replacement: "Last" }, "Last one. Gone soon. next"],
  ])("an edit %s wins over the text", async (_, edit, expected) => {
    const d = dictation("First one.", async (text) =>
      text === "command" ? { text: "ignored", edit } : { text },
    );
    await d.listen();
    for (const [id, text] of [
      ["u1", "Gone soon."],
      ["u2", "command"],
      ["u3", "next"],
    ] as const) {
      d.say("final", id, text);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(d.draft()).toBe(expected);
  });

  it("typing stops dictation and keeps the typed text; cancel restores the base", async () => {
    const typed = dictation("Base");
    await typed.listen();
    typed.say("partial", "u1", "words");
    typed.type("Base words and mine");
    typed.session.typed();
    expect(typed.session.phase.value).toBe("idle");
    expect(typed.session.note.value).toBe("Your typed changes were kept. Review the draft before sending.");
    typed.say("final", "u1", "more");
    expect(typed.draft()).toBe("Base words and mine");
    expect(typed.rig.last().closed).toBe(true);
    expect(typed.engine.closed).toBe(1);

    const cancelled = dictation("Base");
    await cancelled.listen();
    cancelled.say("final", "u1", "words");
    cancelled.session.cancel();
    expect(cancelled.draft()).toBe("Base");
  });

  it("a release while the microphone is still being taken ends it quietly", async () => {
    const d = dictation("Base");
    void d.session.start();
    await d.session.finish();
    await settle();
    expect(d.session.phase.value).toBe("idle");
    expect(d.rig.sockets).toHaveLength(0);
    expect(d.draft()).toBe("Base");
  });

  it("finishing before ready transcribes nothing; after ready it waits for the end and keeps the finals", async () => {
    const early = dictation("Base");
    void early.session.start();
    await settle();
    await early.session.finish();
    expect(early.session.note.value).toBe(
      "Dictation stopped before it connected, so nothing was transcribed.",
    );
    expect(early.rig.last().closed).toBe(true);

    const d = dictation("Base");
    await d.listen();
    d.say("final", "u1", "kept");
    d.say("partial", "u2", "half");
    const done = d.session.finish();
    await settle();
    expect(d.rig.last().texts().at(-1)).toEqual({ type: "end" });
    d.rig.last().frame({ type: "end", reason: "finished" });
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(d.draft()).toBe("Base kept");
    expect(d.session.phase.value).toBe("idle");
  });

  it("a failure shows its sentence and keeps only the final turns; notes clear after 10 s", async () => {
    const d = dictation("Base");
    await d.listen();
    d.say("final", "u1", "kept");
    d.say("partial", "u2", "lost");
    d.rig.last().frame({ type: "error", code: "authorization_changed" });
    expect(d.session.error.value).toBe("Your voice access changed. End voice, then start it again.");
    expect(d.draft()).toBe("Base kept");

    const r = dictation("Base");
    await r.listen();
    r.rig.last().drop();
    expect(r.session.phase.value).toBe("reconnecting");
    await vi.advanceTimersByTimeAsync(500);
    r.rig.last().open();
    r.rig.last().frame({ type: "ready" });
    expect(r.session.note.value).toBe("Listening reconnected.");
    vi.advanceTimersByTime(10_000);
    expect(r.session.note.value).toBeNull();
  });

  it("counts down in the last minute and stops at the limit", async () => {
    const d = dictation("");
    await d.listen();
    vi.advanceTimersByTime(59_000);
    expect(d.session.left.value).toBeNull();
    vi.advanceTimersByTime(2_000);
    expect(d.session.left.value).toBe(59);
    vi.advanceTimersByTime(59_000);
    expect(d.session.note.value).toBe("Dictation stops after 2 minutes. Tap the microphone to keep going.");
    expect(d.session.phase.value).toBe("finishing");
  });
});

describe("drafts", () => {
  it.each([
    ["", "a", "a"],
    ["x", "a", "x a"],
    ["x ", "a", "x a"],
    ["x\n\n", "a", "x\n\na"],
    ["x", "", "x"],
  ])("%j + %j", (so, text, out) => expect(appendTurn(so, text)).toBe(out));

  it.each([
    ["One. Two.", "One."],
    ["One! Two? Three", "One! Two?"],
    ["Only one", ""],
  ])("deleting the last sentence of %j", (so, out) =>
    expect(applyEdit(so, { kind: "delete_last_sentence" })).toBe(out),
  );

  it("replaces the last occurrence only", () => {
    expect(applyEdit("a b a", { kind: "replace", target: "a", replacement: "c" })).toBe("a b c");
    expect(applyEdit("a b", { kind: "replace", target: "z", replacement: "c" })).toBe("a b");
  });
});
