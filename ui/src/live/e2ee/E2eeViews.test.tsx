import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import german from "../../i18n/compiled/de";
import { activateCatalogue, ENGLISH } from "../../i18n/runtime";
import { E2eeStatus } from "./E2eeViews";
import type { ScreenCryptoState } from "./session";

const CODE = "0123 4567 8901 2345";
const FSI = "\u2068";
const PDI = "\u2069";
const bare = (text: string | null | undefined) => (text ?? "").replaceAll(FSI, "").replaceAll(PDI, "");

afterEach(() => activateCatalogue("en", ENGLISH, "ltr"));

describe("the viewer's encryption pieces", () => {
  it("the encrypted button names the code in its title and shows it when pressed", () => {
    render(<E2eeStatus state={{ state: "on", code: CODE, first: true }} onTrust={() => {}} />);
    const button = screen.getByRole("button", { name: "End-to-end encrypted" });
    expect(bare(button.getAttribute("title"))).toBe(`End-to-end encrypted · Security code ${CODE}`);
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(button);
    expect(bare(screen.getByRole("status").textContent)).toBe(`Security code ${CODE}`);
    fireEvent.click(button);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a changed code asks for trust", () => {
    const trust = vi.fn();
    render(<E2eeStatus state={{ state: "changed", code: CODE }} onTrust={trust} />);
    expect(bare(screen.getByRole("alert").textContent)).toContain(
      `This computer’s security code changed to ${CODE}. That happens when the Agent moves to another computer.`,
    );
    fireEvent.click(screen.getByRole("button", { name: "Trust the new code" }));
    expect(trust).toHaveBeenCalledOnce();
  });

  it.each<[ScreenCryptoState, string]>([
    [{ state: "refused", reason: "unsupported" }, "can’t open it on this device"],
    [{ state: "refused", reason: "failed" }, "Vantor couldn’t confirm this screen’s encryption"],
    [{ state: "refused", reason: "required" }, "but it isn’t right now, so it isn’t shown"],
  ])("refused %o says why", (state, text) => {
    render(<E2eeStatus state={state} onTrust={() => {}} />);
    expect(screen.getByRole("alert").textContent).toContain(text);
  });

  it("shows nothing while off or waiting, and speaks the catalogue's language", () => {
    const { container, rerender } = render(<E2eeStatus state={{ state: "waiting" }} onTrust={() => {}} />);
    expect(container.innerHTML).toBe("");
    activateCatalogue("de", german, "ltr");
    rerender(<E2eeStatus state={{ state: "changed", code: CODE }} onTrust={() => {}} />);
    expect(screen.getByRole("button", { name: "Dem neuen Code vertrauen" })).toBeTruthy();
  });
});
