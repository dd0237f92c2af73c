import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge } from "../core/testing";
import {
  engineLine,
  forgetModelNames,
  loadModelNames,
  NAMES_FAILURE_TTL_MS,
  NAMES_TTL_MS,
  type ModelNames,
} from "./engineLine";

const names: ModelNames = {
  providers: { cloudco: "CloudCo", acme: "Acme AI" },
  natives: { loom: "acme" },
  makers: { "acme/m1": "Acme Labs", cloudco: "Cloud Makers" },
};

describe("the engine line", () => {
  it.each<[Record<string, unknown>, string | null]>([
    [{ framework: "loom", model: "m1", model_ref: "acme/m1", provider: "acme" }, "m1 by Acme Labs"],
    [
      { framework: "loom", label: "Model One", model_ref: "acme/m1", provider: "cloudco" },
      "Model One by Acme Labs, run by CloudCo",
    ],
    [{ framework: "loom", model: "x", provider: "cloudco" }, "x by Cloud Makers, run by CloudCo"],
    [{ framework: "other", model: "y", provider: "acme" }, "y, run by Acme AI"],
    [
      { framework: "loom", model: "z", model_ref: "private/z", provider: "cloudco" },
      "Private model by Cloud Makers",
    ],
    [{ framework: "loom", model: "w", provider: "local" }, "w"],
    [{ framework: "other", model: "v", provider: "acme", trust_class: "owner-visible" }, "v"],
    [{ framework: "loom" }, null],
  ])("%j reads %j", (engine, line) => {
    expect(engineLine(engine, names)).toBe(line);
  });
});

describe("the model names", () => {
  afterEach(forgetModelNames);

  it("are read once per half hour, and again a minute after a failure", async () => {
    const bridge = installMockBridge();
    bridge
      .rejectOnce("ai_model_names", "down")
      .answer("ai_model_names", { providers: {}, natives: {}, makers: {} });
    await loadModelNames(0);
    await loadModelNames(NAMES_FAILURE_TTL_MS - 1);
    expect(bridge.callsOf("ai_model_names").length).toBe(1);
    await loadModelNames(NAMES_FAILURE_TTL_MS);
    await loadModelNames(NAMES_FAILURE_TTL_MS + NAMES_TTL_MS - 1);
    expect(bridge.callsOf("ai_model_names").length).toBe(2);
    await loadModelNames(NAMES_FAILURE_TTL_MS + NAMES_TTL_MS);
    expect(bridge.callsOf("ai_model_names").length).toBe(3);
  });
});
