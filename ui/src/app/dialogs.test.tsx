import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { alertDialog, confirmDialog, DialogHost, promptDialog } from "./dialogs";

describe("dialog host", () => {
  it("shows one request at a time, in order, with default labels", async () => {
    render(<DialogHost />);
    const first = confirmDialog({ title: "Remove Room?", message: "This can't be undone.", danger: true });
    const second = alertDialog({ message: "Done." });
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("This can't be undone.");
    expect(screen.queryByText("Done.")).toBeNull();
    const confirm = screen.getByRole("button", { name: "OK" });
    expect(confirm.className).toBe("danger");
    screen.getByRole("button", { name: "Cancel" });
    fireEvent.click(confirm);
    await expect(first).resolves.toBe(true);
    await screen.findByText("Done.");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await expect(second).resolves.toBeUndefined();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("answers an identical request at once as cancelled", async () => {
    render(<DialogHost />);
    const first = confirmDialog({ message: "Stop the Mission?", confirmLabel: "Stop" });
    const second = confirmDialog({ confirmLabel: "Stop", message: "Stop the Mission?" });
    await expect(second).resolves.toBe(false);
    // different content queues normally
    const third = confirmDialog({ message: "Stop the Mission?", confirmLabel: "Stop now" });
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await expect(first).resolves.toBe(true);
    fireEvent.keyDown(await screen.findByRole("dialog"), { key: "Escape" });
    await expect(third).resolves.toBe(false);
  });

  it("prompts for text; Enter confirms and Escape gives null", async () => {
    render(<DialogHost />);
    const named = promptDialog({ message: "Name this Room", defaultValue: "Team" });
    const input = (await screen.findByRole("textbox")) as HTMLInputElement;
    expect(input.value).toBe("Team");
    fireEvent.input(input, { target: { value: "Launch crew" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await expect(named).resolves.toBe("Launch crew");

    const dropped = promptDialog({ message: "Rename" });
    fireEvent.keyDown(await screen.findByRole("dialog"), { key: "Escape" });
    await expect(dropped).resolves.toBeNull();
  });
});
