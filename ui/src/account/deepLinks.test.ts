import { describe, expect, it } from "vitest";
import { parseDeepLink } from "./deepLinks";

describe("deep-link grammar", () => {
  it.each([
    ["ombrelclient://auth?code=vc_abc", { kind: "auth", code: "vc_abc" }],
    ["  OMBRELCLIENT://AUTH/?code=vc_abc#x  ", { kind: "auth", code: "vc_abc" }],
    ["ombrelclient://auth?state=1&code=vc%2Fa+b&code=second", { kind: "auth", code: "vc/a+b" }],
    ["ombrelclient://desktop?agent=Ada.2_x-y", { kind: "desktop", agent: "Ada.2_x-y" }],
    [`ombrelclient://desktop?agent=${"a".repeat(63)}`, { kind: "desktop", agent: "a".repeat(63) }],
    ["ombrelclient://now", { kind: "jump", place: "now", agent: null }],
    ["ombrelclient://Needs-You/", { kind: "jump", place: "needs-you", agent: null }],
    ["ombrelclient://rooms?agent=whatever", { kind: "jump", place: "rooms", agent: null }],
    ["ombrelclient://watch", { kind: "jump", place: "watch", agent: null }],
    ["ombrelclient://talk?agent=ada", { kind: "jump", place: "talk", agent: "ada" }],
    ["ombrelclient://watch#agent=bo", { kind: "jump", place: "watch", agent: null }],
  ])("%s", (text, link) => {
    expect(parseDeepLink(text)).toEqual(link);
  });

  it.each([
    "ombrelclient://auth",
    "ombrelclient://auth?code=",
    "ombrelclient://auth?code=%E0%A4%A",
    "ombrelclient://desktop",
    "ombrelclient://desktop?agent=_ada",
    `ombrelclient://desktop?agent=${"a".repeat(64)}`,
    "ombrelclient://desktop?agent=a/b",
    "ombrelclient://talk?agent=",
    "ombrelclient://watch?agent=-x",
    "ombrelclient://settings",
    "ombrelclient://now/extra",
    "ombrelclient://now//",
    "ombrelclient:/now",
    "ombrelclient:now",
    "otherclient://now",
    "https://vantor.app/now",
    "",
  ])("ignores %s", (text) => {
    expect(parseDeepLink(text)).toBeNull();
  });

  it("ignores what is not text", () => {
    expect(parseDeepLink(null)).toBeNull();
    expect(parseDeepLink(["ombrelclient://now"])).toBeNull();
  });
});
