import { signal } from "@preact/signals";
import { act, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { describe, expect, it } from "vitest";
import { pure, sameProps } from "./pure";

describe("a pure view", () => {
  it("is spared its parent's renders while its props stay, and still follows what it reads itself", () => {
    const word = signal("one");
    let renders = 0;
    const Label = pure(({ item }: { item: { text: string } }) => {
      renders++;
      return <span data-testid="label">{`${item.text} ${word.value}`}</span>;
    }, sameProps);
    let bump: (n: number) => void = () => {};
    let swap: (item: { text: string }) => void = () => {};
    const first = { text: "a" };
    function Parent() {
      const [n, setN] = useState(0);
      const [item, setItem] = useState(first);
      bump = setN;
      swap = setItem;
      return (
        <div data-n={n}>
          <Label item={item} />
        </div>
      );
    }
    render(<Parent />);
    expect(renders).toBe(1);
    act(() => bump(1));
    act(() => bump(2));
    expect(renders).toBe(1);
    act(() => void (word.value = "two"));
    expect(screen.getByTestId("label").textContent).toBe("a two");
    act(() => swap({ text: "b" }));
    expect(screen.getByTestId("label").textContent).toBe("b two");
  });
});
