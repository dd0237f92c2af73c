import { render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { afterFirstPaint, lazyView } from "./lazyView";

function Shown({ name }: { name: string }) {
  return <p>{`hello ${name}`}</p>;
}

function Waiting() {
  return <p>loading</p>;
}

// A module fetch the test settles by hand.
function controlledLoad() {
  const settles: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
  const load = vi.fn(
    () =>
      new Promise<typeof Shown>((resolve, reject) => settles.push({ resolve: () => resolve(Shown), reject })),
  );
  return { load, settles };
}

describe("lazyView", () => {
  it("shows its loading view once; later mounts render at once", async () => {
    const { load, settles } = controlledLoad();
    const View = lazyView(load, Waiting);
    const first = render(<View name="Ada" />);
    screen.getByText("loading");
    settles[0]!.resolve();
    await screen.findByText("hello Ada");
    first.unmount();
    render(<View name="Cy" />);
    screen.getByText("hello Cy");
    expect(screen.queryByText("loading")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shares one fetch between a preload and a mount", async () => {
    const { load, settles } = controlledLoad();
    const View = lazyView(load);
    const preloaded = View.preload();
    const { container } = render(<View name="Ada" />);
    expect(container.innerHTML).toBe("");
    settles[0]!.resolve();
    await preloaded;
    await screen.findByText("hello Ada");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("does not remember a failed fetch: the next mount fetches again", async () => {
    const { load, settles } = controlledLoad();
    const View = lazyView(load, Waiting);
    const preloaded = View.preload();
    settles[0]!.reject(new Error("offline"));
    await expect(preloaded).resolves.toBeUndefined();
    render(<View name="Ada" />);
    screen.getByText("loading");
    expect(load).toHaveBeenCalledTimes(2);
    settles[1]!.resolve();
    await screen.findByText("hello Ada");
  });
});

describe("afterFirstPaint", () => {
  it("runs after the second frame has begun, and not once cancelled", () => {
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
    });
    const order: string[] = [];
    afterFirstPaint(() => order.push("work"));
    const cancel = afterFirstPaint(() => order.push("cancelled"));
    requestAnimationFrame(() => order.push("frame"));
    cancel();
    expect(order).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(order).toEqual(["frame"]);
    vi.advanceTimersByTime(1);
    expect(order).toEqual(["frame"]);
    vi.advanceTimersToNextFrame();
    vi.runAllTimers();
    expect(order).toEqual(["frame", "work"]);
  });
});
