import { describe, expect, it } from "vitest";
import { DriveOffers } from "./offers";
import { offerRoute, readHandoff, readOffer, readStep, safePath, withQuery } from "./rules";

const STEP = { type: "ui.drive", session: "s1", agent: "ada", intent: "point", step: "2" };

describe("a drive step", () => {
  it.each([
    ["a session of 64", { session: "a".repeat(64) }, true],
    ["a session of 65", { session: "a".repeat(65) }, false],
    ["a session with a dot", { session: "s.1" }, false],
    ["no agent", { agent: "" }, false],
    ["an unknown intent", { intent: "click" }, false],
    ["no step id", { step: undefined }, true],
    ["a step id of 65", { step: "2".repeat(65) }, false],
    ["an item of ids", { item: "room:r-1.a_b" }, true],
    ["an item with a space", { item: "room 1" }, false],
    ["an item of 129", { item: "i".repeat(129) }, false],
    ["a note of 280", { note: "n".repeat(280) }, true],
    ["a note of 281", { note: "n".repeat(281) }, false],
    ["a note of 280 emoji", { note: "😀".repeat(280) }, true],
  ])("%s: accepted %s", (_, change, accepted) => {
    expect(readStep({ ...STEP, ...change }) !== null).toBe(accepted);
  });

  it("names the agent by its label, else its name, in at most 80 characters", () => {
    expect(readStep({ ...STEP, agent_label: "Ada from Sales" })?.label).toBe("Ada from Sales");
    expect(readStep({ ...STEP, agent_label: "  " })?.label).toBe("ada");
    expect(readStep({ ...STEP, agent_label: "x".repeat(90) })?.label).toBe("x".repeat(80));
    expect(readStep({ ...STEP, agent: "y".repeat(90) })?.label).toBe("y".repeat(80));
  });
});

describe("a safe path", () => {
  it.each([
    ["/a/b", true],
    ["/chat?agent=ada&x=1#top", true],
    ["/a/b.c/..d", true],
    ["//x", false],
    ["/a/../b", false],
    ["/a/./b", false],
    ["/a/..", false],
    ["/a\\b", false],
    ["/a\nb", false],
    ["/a\u0000b", false],
    ["/a\u007fb", false],
    ["a/b", false],
    ["https://elsewhere.test/a", false],
    ["/" + "a".repeat(399), true],
    ["/" + "a".repeat(400), false],
  ])("%j: %s", (path, safe) => {
    expect(safePath(path)).toBe(safe ? path : null);
  });

  it("takes one more query parameter before the fragment", () => {
    expect(withQuery("/a", "uiDriveClaim", "c 1")).toBe("/a?uiDriveClaim=c+1");
    expect(withQuery("/a?x=1#top", "uiDriveOffer", "o1")).toBe("/a?x=1&uiDriveOffer=o1#top");
  });

  it("a handoff keeps its session but not a path or claim it may not use", () => {
    const claim = "c".repeat(16);
    expect(readHandoff({ session: "s1", agent: "ada", claim, path: "/a" })).toEqual({
      session: "s1",
      agent: "ada",
      claim,
      path: "/a",
    });
    for (const change of [{ path: "/a/../b" }, { claim: "short" }, { path: undefined }])
      expect(readHandoff({ session: "s1", agent: "ada", claim, path: "/a", ...change })).toMatchObject({
        session: "s1",
        claim: null,
        path: null,
      });
    expect(readHandoff({ session: "", agent: "ada", claim, path: "/a" })).toBeNull();
  });
});

const offer = (id: string, agent = "ada", extra: Record<string, unknown> = {}) =>
  readOffer({ id, agent, screen: "app.agenda", path: "/tour", created: 1, ...extra })!;

describe("offers", () => {
  it("reads an offer with only the parts it may use", () => {
    expect(readOffer({ id: "o 1", agent: "ada" })).toBeNull();
    const read = offer("o1", "ada", { path: "//evil", note: "n".repeat(300), reach: ["Agenda", 3, "Today"] });
    expect([read.path, read.note.length, read.reach]).toEqual([null, 280, ["Agenda", "Today"]]);
    expect(offerRoute(offer("o1", "ada", { reach: ["Agenda", "Today"], label: "Add" }))).toBe(
      "Agenda → Today → Add",
    );
    expect(offerRoute(offer("o1", "ada", { title: "Your week", label: "Add" }))).toBe("Your week → Add");
  });

  it("keeps the three newest distinct ids; a fourth pushes out the oldest", () => {
    const offers = new DriveOffers();
    for (const id of ["o1", "o2", "o3", "o2", "o4"]) offers.add(offer(id));
    expect(offers.list.value.map((o) => o.id)).toEqual(["o3", "o2", "o4"]);
    offers.replace([offer("a", "ada", { created: 9 }), offer("b", "ada", { created: 2 })]);
    expect(offers.list.value.map((o) => o.id)).toEqual(["b", "a"]);
    offers.gone(["a", ...Array.from({ length: 60 }, (_, i) => `x${i}`)]);
    expect(offers.list.value.map((o) => o.id)).toEqual(["b"]);
  });

  it("an id past the first 50 of a gone event stays", () => {
    const offers = new DriveOffers();
    offers.add(offer("late"));
    offers.gone([...Array.from({ length: 50 }, (_, i) => `x${i}`), "late"]);
    expect(offers.list.value.map((o) => o.id)).toEqual(["late"]);
  });

  it("Not now drops the agent's offers for that screen; Don’t suggest this every one of the agent's", () => {
    const offers = new DriveOffers();
    offers.add(offer("o1", "Ada"));
    offers.add(offer("o2", "bob"));
    offers.add(offer("o3", "ada", { screen: "app.apps" }));
    offers.dismiss(offer("o4", "ADA"));
    expect(offers.list.value.map((o) => o.id)).toEqual(["o2", "o3"]);
    offers.add(offer("o1", "Ada"));
    offers.mute(offers.newestOf("ada")!);
    expect(offers.list.value.map((o) => o.id)).toEqual(["o2"]);
  });
});
