import { render } from "@testing-library/preact";
import type { ComponentChild } from "preact";
import { describe, expect, it } from "vitest";
import { contrast, firstName, initials, personInk, personTone, PERSON_TONES } from "../account/avatar";
import { AgentCast } from "../appearance/AgentCast";
import { agentColour, AgentFace, CastRing, CastScene, PersonAvatar, SignedInPerson } from "./avatars";

describe("initials and first names", () => {
  it.each([
    ["Grace Hopper", null, "GH"],
    ["  ada  ", null, "A"],
    ["Jean Luc Picard", null, "JP"],
    [null, "jean.luc-picard@example.com", "JP"],
    [null, "jean.luc_picard@example.com", "JP"],
    [null, "x1@example.com", "X"],
    ["You", "grace.hopper@example.com", "GH"],
    ["pat.lee@example.com", null, "PL"],
    ["42 7", "bo@example.com", "B"],
    ["émile zola", null, "ÉZ"],
    [null, null, "·"],
    ["   ", "  ", "·"],
  ])("initials of %j / %j are %j", (name, email, want) => {
    expect(initials(name, email)).toBe(want);
  });

  it.each([
    ["Grace Hopper", null, "Grace"],
    ["  ada  ", "zed@example.com", "ada"],
    ["42 Ada Lovelace", null, "Ada"],
    ["You", "grace.hopper@example.com", "Grace"],
    ["You", "GRACE_hopper@example.com", "Grace"],
    ["pat.lee@example.com", "jo.doe@example.com", "Jo"],
    [null, "j.hopper@example.com", null],
    [null, "x1@example.com", null],
    ["42", null, null],
    [null, null, null],
  ])("the first name of %j / %j is %j", (name, email, want) => {
    expect(firstName(name, email)).toBe(want);
  });
});

// The first stop of the head's gradient is the glaze's light colour.
const drawnGlaze = (id: string) => {
  const { container, unmount } = render(<AgentCast id={id} name="x" />);
  const colour = container.querySelector("radialGradient stop")!.getAttribute("stop-color");
  unmount();
  return colour;
};

describe("agent colours", () => {
  // Values worked out apart from the code, from the hash, one draw and the glaze list.
  it.each([
    ["ada", "#efc043"],
    ["Ada", "#efc043"],
    ["rowan", "#4f80d3"],
    ["ring:Ada", "#a3c9b6"],
    ["demo-agent", "#e2703c"],
    ["😀", "#a3c9b6"],
  ])("%s is %s, the glaze its face is drawn in", (id, colour) => {
    expect(agentColour(id)).toBe(colour);
    expect(drawnGlaze(id)).toBe(colour);
  });

  it("hashes an empty id as it is, and has a colour for no id at all", () => {
    // The portrait draws an empty id as "agent" (cinnabar); the colour rule does not.
    expect(agentColour("")).toBe("#a3c9b6");
    expect(agentColour(null)).toBe("#2f6fed");
    expect(agentColour(undefined)).toBe("#2f6fed");
  });
});

describe("agent faces", () => {
  it.each([
    [{ name: "Ada", label: "Ada, on your computer" }, "Ada, on your computer"],
    [{ name: "Ada" }, "Ada"],
    [{ name: "Ada", label: "  " }, "Ada"],
    [{}, "Agent, available"],
  ])("%j is labelled %j", (props, label) => {
    const { getByRole } = render(<AgentFace id="ada" {...props} />);
    expect(getByRole("img").getAttribute("aria-label")).toBe(label);
  });

  it("is 30 px and calm unless told, and keeps the class and style it is given", () => {
    const { container, rerender } = render(<AgentFace id="ada" name="Ada" />);
    const face = () => container.querySelector(".vantor-cast") as HTMLElement;
    expect([face().style.width, face().dataset["mood"]]).toEqual(["30px", "calm"]);
    rerender(
      <AgentFace id="ada" name="Ada" mood="think" size={48} className="big" style={{ left: "3px" }} />,
    );
    expect([face().style.width, face().dataset["mood"], face().style.left]).toEqual(["48px", "think", "3px"]);
    expect(face().classList.contains("big")).toBe(true);
  });
});

describe("person avatars", () => {
  const me = { name: "Grace Hopper", email: "grace@example.com" };
  const avatar = (
    node: ComponentChild,
    person: { name: string | null; email: string | null } | null = me,
  ) => {
    const { container } = render(<SignedInPerson.Provider value={person}>{node}</SignedInPerson.Provider>);
    const span = container.querySelector(".vantor-person-avatar") as HTMLElement;
    return {
      text: span.textContent,
      tone: span.style.background,
      font: span.style.fontSize,
      width: span.style.width,
    };
  };
  const rgb = (hex: string) => {
    const n = parseInt(hex.slice(1), 16);
    return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
  };
  const toneOf = (text: string) => [rgb(personTone(text)), personTone(text)];

  it.each([
    ["self", <PersonAvatar name="Grace Hopper" self />, me, "GH", "grace@example.com"],
    ["the name You", <PersonAvatar name=" You " />, me, "GH", "grace@example.com"],
    [
      "self with no e-mail",
      <PersonAvatar name="You" self />,
      { name: "Grace Hopper", email: null },
      "GH",
      "Grace Hopper",
    ],
    [
      "self known by e-mail only",
      <PersonAvatar name="You" />,
      { name: null, email: "jean.luc-picard@x.test" },
      "JP",
      "jean.luc-picard@x.test",
    ],
    ["someone else", <PersonAvatar name="Ada Lovelace" />, me, "AL", "Ada Lovelace"],
  ])("%s", (_, node, person, letters, toneText) => {
    const got = avatar(node, person);
    expect(got.text).toBe(letters);
    expect(toneOf(toneText)).toContain(got.tone);
  });

  it.each(PERSON_TONES.map((tone) => [tone]))("initials on %s reach 4.5:1", (tone) => {
    expect(contrast(personInk(tone), tone)).toBeGreaterThanOrEqual(4.5);
  });

  it("contrast ratios: black on white 21:1, a colour on itself 1:1, the tone that white fails", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#9b687f", "#9b687f")).toBe(1);
    expect(contrast("#ffffff", "#9b687f")).toBeLessThan(4.5);
    expect(personInk("#9b687f")).toBe("#000000");
    expect(personInk("#77699b")).toBe("#ffffff");
  });

  it("sizes its text at 0.4 of its size, 30 px unless told", () => {
    expect(avatar(<PersonAvatar name="Ada" />)).toMatchObject({ width: "30px", font: "12px" });
    expect(avatar(<PersonAvatar name="Ada" size={45} />)).toMatchObject({ width: "45px", font: "18px" });
  });
});

describe("cast ring and scenes", () => {
  const faces = (container: Element) =>
    [...container.querySelectorAll(".vantor-cast")].map((el) => {
      const face = el as HTMLElement;
      return {
        label: face.getAttribute("aria-label"),
        mood: face.dataset["mood"],
        delay: face.style.animationDelay,
        left: face.style.left,
        top: face.style.top,
      };
    });

  it("puts eight faces on the circle from the top, 0.7 s apart, every third smiling", () => {
    const { container } = render(<CastRing />);
    const ring = faces(container);
    expect(ring.map((f) => f.label)).toEqual(["Ada", "Rowan", "June", "Sol", "Wren", "Ines", "Kai", "Mara"]);
    expect(ring.map((f) => f.delay)).toEqual(["0s", "0.7s", "1.4s", "2.1s", "2.8s", "3.5s", "4.2s", "4.9s"]);
    expect(ring.map((f) => f.mood)).toEqual([
      "smile",
      "calm",
      "calm",
      "smile",
      "calm",
      "calm",
      "smile",
      "calm",
    ]);
    // Radius 220 / 2 − 44 / 2 = 88: the first face at the top, the third at the right.
    expect([ring[0]!.left, ring[0]!.top]).toEqual(["88px", "0px"]);
    expect([ring[2]!.left, ring[2]!.top]).toEqual(["176px", "88px"]);
    expect(container.querySelector(".vantor-cast")!.getAttribute("style")).toContain("width: 44px");
  });

  it("takes the moods it is given, face by face", () => {
    const { container } = render(<CastRing size={120} faceSize={20} moods={["think", "alert"]} />);
    expect(
      faces(container)
        .map((f) => f.mood)
        .slice(0, 4),
    ).toEqual(["think", "alert", "calm", "smile"]);
    expect(faces(container)[0]).toMatchObject({ left: "50px", top: "0px" });
  });

  it.each([
    [
      "table",
      "table",
      [
        ["Rowan", "smile"],
        ["June", "calm"],
      ],
    ],
    ["asleep", "asleep", [["Sol", "asleep"]]],
    ["wave", "wave", [["Ada", "smile"]]],
    ["anything else", "wave", [["Ada", "smile"]]],
  ])("the %s scene", (scene, kind, cast) => {
    const { container } = render(<CastScene scene={scene} />);
    const root = container.firstElementChild as HTMLElement;
    expect([root.dataset["scene"], root.style.width]).toEqual([kind, "56px"]);
    expect(faces(container).map((f) => [f.label, f.mood])).toEqual(cast);
    if (kind === "asleep") expect(root.textContent).toContain("z z");
    if (kind === "table") expect(root.querySelector(".vantor-cast-scene-table")).not.toBeNull();
    if (kind === "wave") expect(root.querySelector(".vantor-cast-scene-hand")).not.toBeNull();
  });
});
