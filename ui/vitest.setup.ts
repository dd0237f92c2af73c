import { cleanup, configure } from "@testing-library/preact";
import { afterEach, beforeEach, vi } from "vitest";
import { setTransport } from "./src/core/bridge";
import { MockBridge } from "./src/core/mockBridge";

// Lazy views are transformed on first import; on a busy machine that alone can pass the default
// one second a wait allows, so waits get a generous bound.
configure({ asyncUtilTimeout: 15000 });

// Every test starts inside a pretend shell with nothing scripted; tests that need answers
// install their own MockBridge (src/core/testing.ts).
beforeEach(() => {
  setTransport(new MockBridge());
});

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
  document.body.className = "";
});
