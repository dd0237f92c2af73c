import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { flushPromises } from "../core/testing";
import { FrameContext } from "../frame/store";
import { FilesTab } from "./FilesTab";

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
});

const settle = () => act(() => flushPromises(20));
// 2026-11-30T12:00:00Z
const AT = 1796040000;
const FILES = [
  {
    id: "f1",
    name: "out/reports/q3.txt",
    uri: "https://cell.test/a/ada/f1",
    mime: "text/plain",
    size: 2048,
    created_at: AT,
  },
  {
    id: "f2",
    name: "in/photo.png",
    uri: "https://cell.test/a/ada/f2",
    mime: "image/png",
    size: 10,
    created_at: AT,
    direction: "in",
  },
  { id: "f3", name: "notes.md", uri: "https://cell.test/a/ada/f3", mime: "text/markdown" },
];
const page = (files: unknown[], total = files.length) => JSON.stringify({ files, total, next_cursor: null });

async function show(answer: (k: ChatKit) => void = (k) => k.bridge.answer("agent_files_page", page(FILES))) {
  const k = chatKit();
  kits.push(k);
  answer(k);
  render(
    <FrameContext.Provider value={k.store}>
      <FilesTab store={k.store} agentId={AGENT} name="Ada" />
    </FrameContext.Provider>,
  );
  await settle();
  return k;
}

const rows = () => [...document.querySelectorAll(".vantor-files-row")] as HTMLElement[];

describe("the list", () => {
  it("counts the files and shows each with its folder, who sent it, its date and size", async () => {
    await show();
    screen.getByText("3 files");
    const first = rows()[0]!;
    expect(first.querySelector(".vantor-files-folder")?.textContent).toBe("reports/");
    expect(first.querySelector(".vantor-files-base")?.textContent).toBe("q3.txt");
    expect(first.querySelector(".vantor-files-meta")?.textContent).toBe("From Ada · Nov 30, 2026 · 2 kB");
    expect(rows()[1]!.querySelector(".vantor-files-meta")?.textContent).toBe(
      "From you · Nov 30, 2026 · 10 bytes",
    );
    expect(rows()[1]!.querySelector(".vantor-files-folder")).toBeNull();
    screen.getByRole("button", { name: "Download photo.png" });
  });

  it.each([
    ["nothing filtered", false, "Files Ada shares with you appear here."],
    ["a kind chosen", true, "No files match."],
  ])("says so when empty, %s", async (_, filtered, text) => {
    await show((k) => k.bridge.answer("agent_files_page", page([])));
    if (filtered) {
      fireEvent.change(screen.getByRole("combobox", { name: "Kind of file" }), {
        target: { value: "image" },
      });
      await settle();
    }
    screen.getByText(text);
    screen.getByText("0 files");
  });

  it("says the list could not load and reads it again on Retry", async () => {
    const k = await show((k) =>
      k.bridge.rejectOnce("agent_files_page", "HTTP 502").answer("agent_files_page", page(FILES)),
    );
    screen.getByText("Files couldn’t load. Ada may be restarting.");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await settle();
    expect(rows()).toHaveLength(3);
    expect(k.bridge.callsOf("agent_files_page")).toHaveLength(2);
  });

  it("offers Clear search while the field holds text", async () => {
    await show();
    const field = screen.getByRole("textbox", { name: "Search files" });
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
    fireEvent.input(field, { target: { value: "q3" } });
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect((field as HTMLInputElement).value).toBe("");
  });
});

describe("removal", () => {
  it("asks about one file by name, and Escape cancels", async () => {
    const k = await show();
    fireEvent.click(rows()[0]!.querySelector(".vantor-files-open")!);
    screen.getByRole("button", { name: "All files" });
    fireEvent.click(screen.getByRole("button", { name: "Remove q3.txt" }));
    const dialog = screen.getByRole("dialog", { name: "Remove “q3.txt” from Files?" });
    within(dialog).getByText(
      "They leave your Files list. They stay in the conversation where they were shared, and copies other people have stay too. Your workspace’s file retention setting clears stored copies.",
    );
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(k.bridge.callsOf("agent_files_remove")).toEqual([]);
    screen.getByRole("button", { name: "Download q3.txt" });
  });

  it("asks about several by count and keeps the ones the agent does not list yet", async () => {
    const k = await show((k) =>
      k.bridge
        .answer("agent_files_page", page(FILES))
        .answer("agent_files_remove", JSON.stringify({ removed: ["f1"], not_found: ["f2"] })),
    );
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select q3.txt" }));
    fireEvent.click(rows()[1]!.querySelector(".vantor-files-open")!);
    screen.getByText("2 selected");
    fireEvent.click(within(screen.getByRole("toolbar")).getByRole("button", { name: "Remove" }));
    const dialog = screen.getByRole("dialog", { name: "Remove 2 files from Files?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove" }));
    await settle();
    expect(k.bridge.callsOf("agent_files_remove")).toEqual([{ agentId: AGENT, ids: ["f1", "f2"] }]);
    expect(rows().map((r) => r.dataset["fileId"])).toEqual(["f2", "f3"]);
    screen.getByText("2 files");
    screen.getByText("1 selected");
    screen.getByText(
      "Some of those aren’t in Ada’s list yet, so they stay. Try again once the reply finishes.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says when the files could not be removed, and keeps them", async () => {
    await show((k) =>
      k.bridge.answer("agent_files_page", page(FILES)).reject("agent_files_remove", "HTTP 500"),
    );
    fireEvent.click(rows()[2]!.querySelector(".vantor-files-open")!);
    fireEvent.click(screen.getByRole("button", { name: "Remove notes.md" }));
    const confirm = within(screen.getByRole("dialog")).getByRole("button", { name: "Remove" });
    fireEvent.click(confirm);
    expect(confirm.textContent).toBe("Removing…");
    await settle();
    screen.getByText("Those files couldn’t be removed. Try again.");
    screen.getByRole("button", { name: "Remove notes.md" });
  });
});
