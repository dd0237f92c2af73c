import { render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { isSemanticProgress, ResponseSection } from "./designSystem";

describe("response sections", () => {
  it("is a region named by its title, of kind result unless told", () => {
    render(
      <>
        <ResponseSection title="Done" description="All three files." actions={<button>Open</button>} />
        <ResponseSection title="Needs you" kind="needs-you" />
      </>,
    );
    const done = screen.getByRole("region", { name: "Done" });
    expect(done.className).toBe("vantor-response vantor-response-result");
    expect(done.querySelector(".vantor-response-description")?.textContent).toBe("All three files.");
    expect(done.querySelector(".vantor-response-actions button")).not.toBeNull();
    const needs = screen.getByRole("region", { name: "Needs you" });
    expect(needs.className).toBe("vantor-response vantor-response-needs-you");
    expect(
      needs.querySelector(".vantor-response-description, .vantor-response-body, .vantor-response-actions"),
    ).toBeNull();
  });
});

describe("semantic progress", () => {
  const working = {
    channel: "semantic",
    summary: "Working",
    phase_id: "working",
    next_action: "Working on the requested task.",
  };
  it.each([
    [{ channel: "semantic", summary: "Reading the contract" }, true],
    [{ ...working, next_action: "Reading the contract." }, true],
    [working, false],
    [{ channel: "semantic", summary: "   " }, false],
    [{ channel: "log", summary: "Reading" }, false],
    [{ channel: "semantic", summary: 3 }, false],
    [null, false],
  ])("%j counts: %s", (record, expected) => {
    expect(isSemanticProgress(record)).toBe(expected);
  });
});
