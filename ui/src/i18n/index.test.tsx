import { act, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CatalogueProvider, localeController, startLocale, t, useAccountLanguage, useLocale } from ".";
import { UI_LANGUAGE_KEY } from "./controller";
import { flushPromises, installMockBridge } from "../core/testing";

afterEach(async () => {
  await localeController.setAccountChoice(null);
});

describe("the page's locale", () => {
  it("has told the core its language and native labels by the time the start resolves", async () => {
    const bridge = installMockBridge().answer("set_ui_locale", null).answer("set_native_copy", null);
    await startLocale();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["set_ui_locale", "set_native_copy"]);
    expect(bridge.callsOf("set_ui_locale")).toEqual([{ locale: "en" }]);
  });

  it("re-renders the page when the language changes", async () => {
    function Screen() {
      const { ui, dir } = useLocale();
      return <p data-testid="p">{`${ui} ${dir} ${t("Cancel")}`}</p>;
    }
    render(
      <CatalogueProvider>
        <Screen />
      </CatalogueProvider>,
    );
    await act(async () => void (await startLocale()));
    expect(screen.getByTestId("p").textContent).toBe("en ltr Cancel");
    await act(async () => void (await localeController.setAccountChoice("he")));
    expect(screen.getByTestId("p").textContent).toBe("he rtl ביטול");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
  });
});

describe("the account's language in the main window", () => {
  function Frame({ email }: { email: string | null }) {
    useAccountLanguage(email);
    return null;
  }

  it("asks at sign-in, on focus at most every 2 s, again for another account, and forgets it at sign-out", async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ["Date"] });
    const bridge = installMockBridge().answer("coordinator_ui_language", { available: true, language: "de" });
    const asks = () => bridge.callsOf("coordinator_ui_language").length;
    const view = render(<Frame email="ada@example.com" />);
    await act(async () => {
      await flushPromises();
      await localeController.start();
    });
    expect(asks()).toBe(1);
    expect(localeController.state.accountChoice).toBe("de");
    expect(localStorage.getItem(UI_LANGUAGE_KEY)).toBe('{"choice":"de"}');

    window.dispatchEvent(new Event("focus"));
    expect(asks()).toBe(1);
    vi.setSystemTime(1_002_000);
    window.dispatchEvent(new Event("focus"));
    expect(asks()).toBe(2);

    view.rerender(<Frame email="rowan@example.com" />);
    expect(asks()).toBe(3);

    view.rerender(<Frame email={null} />);
    await act(async () => {
      await flushPromises();
      await localeController.start();
    });
    expect(localeController.state.accountChoice).toBeNull();
    expect(localStorage.getItem(UI_LANGUAGE_KEY)).toBeNull();
    vi.setSystemTime(1_010_000);
    window.dispatchEvent(new Event("focus"));
    expect(asks()).toBe(3);
  });
});
