import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { createToasts, DETAIL_TOAST_MS } from "../frame/toasts";
import { downloadFile, highlightLanguage, previewKind, textPreview, TEXT_PREVIEW_BYTES } from "./files";
import { FilePreview, ReplyFiles } from "./FilePreview";
import { fileKey, type FileRecord } from "./records";

const HEX = "ab".repeat(32);
const b64 = (text: string) => Buffer.from(text, "utf8").toString("base64");

let urls: string[];
let revoked: string[];
beforeEach(() => {
  urls = [];
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const url = `blob:test/${++n}`;
    urls.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => {
    revoked.push(url);
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("file records", () => {
  it.each<[string, Partial<FileRecord>, string]>([
    ["artifact id first", { artifact_id: "art-1", ref: "r", uri: `/artifacts/sha256:${HEX}` }, "art-1"],
    ["then ref", { ref: "r-1", uri: `/artifacts/sha256:${HEX}` }, "r-1"],
    ["the digest segment", { uri: `https://a.test/x/artifacts/sha256:${HEX}/raw` }, `sha256:${HEX}`],
    ["an escaped upper-case digest", { uri: `/artifacts/sha256%3A${HEX.toUpperCase()}` }, `sha256:${HEX}`],
    ["a digest not under artifacts", { uri: `/blobs/sha256:${HEX}` }, `/blobs/sha256:${HEX}`],
    ["a short digest", { uri: `/artifacts/sha256:${HEX.slice(2)}` }, `/artifacts/sha256:${HEX.slice(2)}`],
    ["name and type without a uri", { uri: "", mime_type: "text/plain" }, "a.txt\u0000text/plain"],
  ])("keys by %s", (_, fields, key) => {
    expect(fileKey({ name: "a.txt", uri: "", ...fields })).toBe(key);
  });

  it("keys a digest URI as the core's ref_id of the same file", () => {
    const file = { name: "a", uri: `/v1/artifacts/sha256%3A${HEX.toUpperCase()}`, ref_id: `sha256:${HEX}` };
    expect(fileKey(file)).toBe(file.ref_id);
  });

  it.each<[string, string | undefined, string]>([
    ["X.PDF", "application/octet-stream", "pdf"],
    ["logo.svg", "image/svg+xml", "image"],
    ["shot.JPEG", undefined, "image"],
    ["clip.mkv", undefined, "video"],
    ["memo.opus", undefined, "audio"],
    ["report.bin", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "other"],
    ["a.zip", "application/zip", "other"],
    ["feed", "application/atom+xml", "text"],
    ["run.sh", undefined, "text"],
    ["Dockerfile", undefined, "text"],
    ["notes", "text/plain", "text"],
    ["blob.dat", undefined, "other"],
  ])("%s (%s) previews as %s", (name, mime_type, kind) => {
    expect(previewKind({ name, mime_type })).toBe(kind);
  });

  it.each<[string, string]>([
    ["src/app.mjs", "javascript"],
    ["a.tsx", "tsx"],
    ["lib.hpp", "cpp"],
    ["x.zsh", "bash"],
    ["data.jsonl", "json"],
    ["schema.gql", "graphql"],
    ["api.proto", "protobuf"],
    ["Makefile", "makefile"],
    ["build/Dockerfile", "dockerfile"],
    ["LICENSE", "text"],
    ["odd.c++", "c++"],
    ["odd.x<y", "text"],
    [`long.${"a".repeat(33)}`, "text"],
  ])("%s highlights as %s", (name, lang) => {
    expect(highlightLanguage(name)).toBe(lang);
  });
});

describe("text previews", () => {
  it("decodes only the head and never splits a character", () => {
    const big = textPreview(b64("x".repeat(300 * 1024)));
    expect(big.text.length).toBe(TEXT_PREVIEW_BYTES);
    expect(big.truncated).toBe(true);
    // A two-byte character straddling the cut is left out, not drawn as U+FFFD.
    const cut = textPreview(b64("a".repeat(TEXT_PREVIEW_BYTES - 1) + "é"));
    expect(cut.text).toBe("a".repeat(TEXT_PREVIEW_BYTES - 1));
    expect(cut.truncated).toBe(true);
    expect(textPreview(b64("a".repeat(TEXT_PREVIEW_BYTES)))).toEqual({
      text: "a".repeat(TEXT_PREVIEW_BYTES),
      truncated: false,
    });
  });
});

const toasts = () => createToasts();

function mount(bridge: MockBridge, file: FileRecord) {
  const line = toasts();
  const view = render(<FilePreview agentId="ada" file={file} toasts={line} />);
  return { ...view, line, bridge };
}

const expand = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("file previews", () => {
  it("shows a long log's first 256 KiB and the truncation line", async () => {
    const bridge = installMockBridge().answer("read_file_b64", {
      mime: "text/plain",
      b64: b64("y".repeat(300 * 1024)),
    });
    const { container } = mount(bridge, { name: "build.log", uri: "/w/build.log" });
    expect(bridge.callsOf("read_file_b64")).toEqual([]);
    expand("build.log");
    await screen.findByText("… (truncated — download for the full file)");
    expect(bridge.callsOf("read_file_b64")).toEqual([{ agentId: "ada", uri: "/w/build.log" }]);
    expect(container.querySelector("code")?.textContent?.length).toBe(TEXT_PREVIEW_BYTES);
  });

  it("shows a text file literally, whatever Markdown or HTML it holds", async () => {
    const hostile = "before\n```\n[link](https://evil.test)\n<img src=x onerror=alert(1)>\n# not a heading";
    const bridge = installMockBridge().answer("read_file_b64", { mime: "text/markdown", b64: b64(hostile) });
    const { container } = mount(bridge, { name: "notes.md", uri: "/w/notes.md" });
    expand("notes.md");
    await waitFor(() => expect(container.querySelector("code")?.textContent).toBe(hostile));
    expect(container.querySelector("img, a, h1")).toBeNull();
    expect(container.querySelectorAll("pre")).toHaveLength(1);
    screen.getByRole("button", { name: "Copy code" });
  });

  it("frames a pdf only when the answer says it is one", async () => {
    const bridge = installMockBridge()
      .answerOnce("read_file_b64", { mime: "application/pdf", b64: b64("%PDF-1.7") })
      .answerOnce("read_file_b64", { mime: "application/octet-stream", b64: b64("%PDF-1.7") });
    const { container, unmount } = mount(bridge, { name: "a.pdf", uri: "/w/a.pdf" });
    expand("a.pdf");
    await screen.findByText("If the preview is blank, use Download to open the file.");
    expect(container.querySelector("iframe")?.getAttribute("src")).toBe(urls[0]);
    unmount();

    const other = mount(bridge, { name: "X.PDF", uri: "/w/X.PDF" });
    expand("X.PDF");
    await screen.findByText("This file can't be previewed here. Download it to open it.");
    expect(other.container.querySelector("iframe")).toBeNull();
  });

  it("types the object URL by the answer, then the file, then as bytes", async () => {
    const types: string[] = [];
    vi.mocked(URL.createObjectURL).mockImplementation((blob) => {
      types.push((blob as Blob).type);
      return `blob:t/${types.length}`;
    });
    const bridge = installMockBridge()
      .answerOnce("read_file_b64", { mime: "image/webp", b64: "AAAA" })
      .answerOnce("read_file_b64", { mime: "", b64: "AAAA" })
      .answerOnce("read_file_b64", { b64: "AAAA" });
    for (const [name, mime_type] of [
      ["a.png", "image/png"],
      ["b.png", "image/png"],
      ["c.png", undefined],
    ]) {
      const view = mount(bridge, { name: name as string, uri: `/w/${name}`, mime_type });
      await screen.findByRole("button", { name: `View image ${name}` });
      view.unmount();
    }
    expect(types).toEqual(["image/webp", "image/png", "application/octet-stream"]);
  });

  it("releases the object URL when the preview closes, changes or fails, and tries again", async () => {
    const bridge = installMockBridge().answer("read_file_b64", { mime: "image/png", b64: "AAAA" });
    const { rerender, line, unmount } = mount(bridge, { name: "p.png", uri: "/w/p.png" });
    revoked.length = 0; // what an earlier test's views let go of on this first render
    await screen.findByRole("button", { name: "View image p.png" });
    rerender(<FilePreview agentId="ada" file={{ name: "q.png", uri: "/w/q.png" }} toasts={line} />);
    const thumb = await screen.findByRole("button", { name: "View image q.png" });
    expect(urls).toHaveLength(2);
    expect(revoked).toEqual([urls[0]]);

    fireEvent.error(thumb.querySelector("img") as Element);
    screen.getByText("Preview unavailable. Try again or download the original file.");
    expect(revoked).toEqual([urls[0], urls[1]]);

    expand("Try again");
    await screen.findByRole("button", { name: "View image q.png" });
    expect(bridge.callsOf("read_file_b64")).toHaveLength(3);
    unmount();
    await waitFor(() => expect(revoked).toEqual(urls));

    bridge.answer("read_file_b64", { mime: "application/pdf", b64: "AAAA" });
    mount(bridge, { name: "a.pdf", uri: "/w/a.pdf" });
    expand("a.pdf");
    await waitFor(() => expect(urls).toHaveLength(4));
    expand("a.pdf");
    expect(revoked).toEqual(urls);
  });

  it("shows the failure card when the read fails", async () => {
    const bridge = installMockBridge().reject("read_file_b64", "agent.file_outside_workspace: outside");
    mount(bridge, { name: "clip.mp4", uri: "/w/clip.mp4" });
    await screen.findByText("Preview unavailable. Try again or download the original file.");
    screen.getByRole("button", { name: "Download file" });
    expect(urls).toEqual([]);
  });

  it("lists a reply's files once each, pictures first, and opens a picture full size", async () => {
    const bridge = installMockBridge().answer("read_file_b64", { mime: "image/png", b64: "AAAA" });
    const files: FileRecord[] = [
      { name: "notes.txt", uri: "/w/notes.txt" },
      { name: "chart.png", uri: `https://a.test/artifacts/sha256:${HEX}` },
      { name: "chart.png", uri: `https://b.test/v2/artifacts/sha256%3A${HEX.toUpperCase()}?dl=1` },
      { name: "deck.pptx", uri: "/w/deck.pptx" },
    ];
    const { container } = render(<ReplyFiles agentId="ada" files={files} toasts={toasts()} />);
    expect(screen.getAllByLabelText("Loading chart.png")).toHaveLength(1);
    const names = [...container.querySelectorAll(".vantor-file-images, .vantor-file-name")].map((e) =>
      e.classList.contains("vantor-file-images") ? "[images]" : e.textContent,
    );
    expect(names).toEqual(["[images]", "notes.txt", "deck.pptx"]);
    screen.getByText("PPTX file");
    expand(
      await screen
        .findByRole("button", { name: "View image chart.png" })
        .then((b) => b.getAttribute("aria-label") as string),
    );
    const dialog = screen.getByRole("dialog", { name: "chart.png" });
    expect(dialog.textContent).toContain("Image shared in this conversation.");
    expect(bridge.callsOf("read_file_b64")).toHaveLength(1);
  });
});

describe("downloading", () => {
  it("says nothing on cancel, the size when saved, and the failure with its details", async () => {
    vi.useFakeTimers();
    try {
      const line = toasts();
      const bridge = installMockBridge()
        .answerOnce("download_file", null)
        .answerOnce("download_file", 1_500_000);
      await downloadFile("ada", { uri: "/w/out/r.csv", name: "out/r.csv" }, line);
      expect(line.current.value).toBeNull();
      expect(bridge.callsOf("download_file")).toEqual([
        { agentId: "ada", uri: "/w/out/r.csv", name: "r.csv" },
      ]);

      await downloadFile("ada", { uri: "/w/r.csv", name: "C:\\tmp\\r.csv" }, line);
      expect(line.current.value?.text).toBe("Saved r.csv (1.5 MB)");

      bridge.rejectOnce("download_file", "write: No space left on device (os error 28)");
      await downloadFile("ada", { uri: "/w/r.csv", name: "r.csv" }, line);
      const failed = line.current.value;
      expect(failed?.text).toBe("The download didn’t finish.");
      expect(failed?.action?.label).toBe("Details");
      act(() => line.act(failed?.id as number));
      expect(line.current.value?.text).toBe("write: No space left on device (os error 28)");
      await act(async () => void (await vi.advanceTimersByTimeAsync(DETAIL_TOAST_MS - 100)));
      expect(line.current.value).not.toBeNull();
      await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
      expect(line.current.value).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("saves from a preview's download button", async () => {
    const bridge = installMockBridge().answer("download_file", 42);
    const { line } = mount(bridge, { name: "a.txt", uri: "/w/a.txt" });
    expand("Download a.txt");
    await flushPromises();
    expect(bridge.callsOf("download_file")).toEqual([{ agentId: "ada", uri: "/w/a.txt", name: "a.txt" }]);
    expect(line.current.value?.text).toMatch(/^Saved a\.txt \(42 bytes\)$/);
  });
});
