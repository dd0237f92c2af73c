import { render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { AgentCast, castLabel } from "./AgentCast";
import { castSeed, castTraits, desaturated, fnv1a } from "./cast";
import { appearance } from "./designSystem";

afterEach(() => {
  appearance().setPreference("system");
});

const vector = (id: string | undefined) => {
  const t = castTraits(castSeed(id));
  return [t.glaze, t.shape, t.hair, t.hairColour, t.top, t.glasses];
};

describe("portrait traits", () => {
  // Pinned: a change here changes every agent's face in every window.
  it.each([
    ["ada", 943263163, ["sulphur", "square", "side", "#2b2320", "#d9d2c2", true]],
    ["agent", 1340600742, ["cinnabar", "round", "bangs", "#8b5a2b", "#efe7d6", false]],
    ["rowan", 1272686208, ["cobalt", "round", "side", "#2b2320", "#d9d2c2", false]],
    ["ring:Ada", 362684869, ["celadon", "tall", "puffs", "#c98a3f", "#d9d2c2", false]],
    ["émile", 4170081057, ["cinnabar", "round", "bangs", "#b4453a", "#efe7d6", false]],
    ["😀", 931276136, ["celadon", "round", "puffs", "#b4453a", "#d9d2c2", false]],
  ])("%s hashes to %d and draws %j", (id, hash, traits) => {
    expect(fnv1a(id)).toBe(hash);
    expect(vector(id)).toEqual(traits);
  });

  it("draws an agent without an id as the id agent, and seed 0 as seed 1", () => {
    expect(castSeed(undefined)).toBe(fnv1a("agent"));
    expect(castSeed("", null)).toBe(fnv1a("agent"));
    expect(castSeed("ada", 7)).toBe(7);
    expect(castTraits(0)).toEqual(castTraits(1));
  });

  it("takes valid overrides and keeps the other draws where they were", () => {
    const drawn = castTraits(castSeed("ada"));
    const over = castTraits(castSeed("ada"), { glaze: "iris", hairColour: "#abc", glasses: false });
    expect(over).toEqual({ ...drawn, glaze: "iris", hairColour: "#abc", glasses: false });
    const invalid = castTraits(castSeed("ada"), {
      glaze: "plaid",
      shape: "oval",
      hair: "mohawk",
      hairColour: "red",
      top: "#12",
    });
    expect(invalid).toEqual(drawn);
  });
});

describe("the portrait", () => {
  it.each([
    ["Ada", "alert", "Ada, needs you", "alert"],
    ["Ada", "calm", "Ada, available", "calm"],
    ["Ada", "away", "Ada, offline", "away"],
    ["Ada", "grumpy", "Ada", "calm"],
    [null, "asleep", "Agent, asleep", "asleep"],
  ])("%s in mood %s is labelled %j", (name, mood, label, drawnMood) => {
    const { container } = render(<AgentCast id="ada" name={name} mood={mood} />);
    const span = container.querySelector("span.vantor-cast") as HTMLElement;
    expect(span.getAttribute("aria-label")).toBe(label);
    expect(span.getAttribute("data-mood")).toBe(drawnMood);
    expect(span.getAttribute("title")).toBe(name);
    expect(castLabel(name, mood)).toBe(label);
  });

  it("is a square of the given size, 32 px by default", () => {
    const { container } = render(
      <>
        <AgentCast id="a" />
        <AgentCast id="a" size={48} />
      </>,
    );
    const [small, large] = Array.from(container.querySelectorAll<HTMLElement>(".vantor-cast"));
    expect([small?.style.width, small?.style.height, large?.style.width]).toEqual(["32px", "32px", "48px"]);
  });

  it("gives two portraits of one agent their own gradients", () => {
    const { container } = render(
      <>
        <AgentCast id="ada" />
        <AgentCast id="ada" />
      </>,
    );
    const ids = Array.from(container.querySelectorAll("linearGradient, radialGradient")).map((g) => g.id);
    expect(new Set(ids).size).toBe(4);
    for (const rect of Array.from(container.querySelectorAll("rect[fill^='url(']"))) {
      expect(ids).toContain(/url\(#(.*)\)/.exec(rect.getAttribute("fill") ?? "")?.[1]);
    }
  });

  it("draws the background of the current theme and follows a theme change", async () => {
    appearance().setPreference("light");
    const { container } = render(<AgentCast id="ada" />);
    const stops = () =>
      Array.from(container.querySelectorAll("linearGradient stop")).map((s) => s.getAttribute("stop-color"));
    expect(stops()).toEqual(["#eff1f4", "#e3e6eb"]);
    appearance().setPreference("dark");
    await waitFor(() => expect(stops()).toEqual(["#30333a", "#24272d"]));
  });

  it("is drawn desaturated by 30 % when away, in its colours rather than through a filter", () => {
    const { container } = render(
      <>
        <AgentCast id="ada" mood="calm" />
        <AgentCast id="ada" mood="away" />
      </>,
    );
    const [calm, away] = Array.from(container.querySelectorAll("svg"));
    const fills = (svg: SVGElement | undefined) =>
      Array.from(svg?.querySelectorAll("[fill], stop") ?? [])
        .map((e) => e.getAttribute("fill") ?? e.getAttribute("stop-color") ?? "")
        .filter((c) => c.startsWith("#"));
    expect(away?.getAttribute("style")).toBeNull();
    const drawn = new Set(fills(away));
    for (const colour of new Set(fills(calm))) expect([...drawn]).toContain(desaturated(colour, 0.7));
    // the glaze really changed: the head's gradient is not the calm one
    expect(fills(away)).not.toEqual(fills(calm));
  });
});

describe("a desaturated colour", () => {
  it.each([
    ["#17a9a6", 1, "#17a9a6"],
    ["#808080", 0.7, "#808080"],
    ["#ffffff", 0, "#ffffff"],
    // all the way to grey: the colour's luminance in each channel
    ["#ff0000", 0, "#363636"],
    ["#f00", 0, "#363636"],
    // alpha is kept
    ["#ff000080", 0, "#36363680"],
    ["#ff0000", 0.7, "#c31010"],
    ["rgb(1, 2, 3)", 0.7, "rgb(1, 2, 3)"],
    ["#12345", 0.7, "#12345"],
  ])("%s at %f is %s", (colour, amount, out) => {
    expect(desaturated(colour, amount)).toBe(out);
  });
});
