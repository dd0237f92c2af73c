// Test helpers: a scripted bridge for the test at hand.
import { vi } from "vitest";
import { setTransport } from "./bridge";
import { MockBridge, type MockBridgeOptions } from "./mockBridge";

export function installMockBridge(options?: MockBridgeOptions): MockBridge {
  const bridge = new MockBridge(options);
  setTransport(bridge);
  return bridge;
}

// Lets pending promise callbacks run (no timers involved).
export async function flushPromises(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

// The page's visibility, driven by the test: the returned switch also fires "visibilitychange".
export function fakeVisibility(): (visible: boolean) => void {
  let hidden = false;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
  return (visible) => {
    hidden = !visible;
    document.dispatchEvent(new Event("visibilitychange"));
  };
}
