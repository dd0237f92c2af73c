import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { ConversationRecorder, OPEN_ROOM_EVENT } from "./RecorderPanel";
import { Recorder, type CaptureEngine } from "./recorder";
import { resetSpokenLanguage } from "../voice/chooser";

const SID = "rs_" + "a".repeat(32);

let bridge: MockBridge;
let push: (pcm: Int16Array) => void = () => {};

const snapshot = (extra: Record<string, unknown> = {}) => ({
  session: {
    id: SID,
    title: "Standup",
    state: "live",
    room_id: "room_3",
    metadata: { live_transcription: true },
  },
  next_sequence: 0,
  final_sequence: null,
  live_frame_max_bytes: 100_000,
  files: [],
  ...extra,
});

function answer(operation: string, payload: Record<string, unknown>): unknown {
  switch (operation) {
    case "create":
    case "get":
      return snapshot();
    case "audio":
      return { next_sequence: (payload["sequence"] as number) + 1 };
    case "stop":
      return snapshot({
        session: { id: SID, title: "Standup", state: "ended", room_id: "room_3" },
        next_sequence: payload["final_sequence"],
        final_sequence: payload["final_sequence"],
        transcript: [{ text: "Hello there" }],
        files: [
          { kind: "transcript", ref: "tr_1" },
          { kind: "summary", ref: "sm_1" },
          { kind: "transcript", ref: "tr_2" },
        ],
      });
    case "list":
      return { recordings: [] };
    case "requests":
      return { requests: [] };
  }
  return {};
}

function recorderForTest(): Recorder {
  const engine = (hooks: { onInput: (pcm: Int16Array) => void }): CaptureEngine => {
    push = hooks.onInput;
    return { open: () => Promise.resolve(), finishCapture: () => Promise.resolve(), close: () => {} };
  };
  return new Recorder({ engine, claim: () => Promise.resolve(true), wakeLock: () => Promise.resolve(null) });
}

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const button = (name: string) => screen.getByRole("button", { name });

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("recording_device", { available: false });
  bridge.answer("recording_download", null);
  bridge.answer("recording_request_status", (args: unknown) => {
    const { operation, payload } = args as { operation: string; payload: Record<string, unknown> };
    return answer(operation, payload);
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetSpokenLanguage();
});

describe("the recorder panel", () => {
  it("records from the composer to a saved transcript with one download per transcript file", async () => {
    const rec = recorderForTest();
    const opened: string[] = [];
    render(
      <ConversationRecorder
        agent="ag"
        contextId="ctx_1"
        disabled={false}
        openRoom={(r) => opened.push(r)}
        rec={rec}
      />,
    );
    fireEvent.click(button("Record a conversation"));
    await tick();
    expect(screen.getByRole("heading").textContent).toBe("Conversation recorder");
    const start = button("Start transcribing") as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(start.disabled).toBe(false);
    fireEvent.click(start);
    await tick();
    expect(screen.getByRole("heading").textContent).toBe("Recording conversation");
    await act(() => {
      for (let i = 0; i < 25; i++) push(new Int16Array(1_600));
    });
    await tick();
    expect(screen.getByText("Microphone on")).toBeTruthy();
    expect(button("Recording 00:02")).toBeTruthy();

    fireEvent.click(button("Stop and save"));
    await tick(600);
    expect(screen.getByRole("heading").textContent).toBe("Recording finished");
    expect(screen.getByText("Microphone off · Saved content is in your Room")).toBeTruthy();
    const downloads = screen.getAllByRole("button", { name: "Transcript (.md)" });
    expect(downloads).toHaveLength(2);
    for (const d of downloads) fireEvent.click(d);
    await tick();
    expect(bridge.callsOf("recording_download")).toEqual([
      { sessionId: SID, kind: "transcript" },
      { sessionId: SID, kind: "transcript" },
    ]);

    fireEvent.click(button("Open transcript in its Room"));
    expect(opened).toEqual(["room_3"]);
    window.dispatchEvent(new CustomEvent(OPEN_ROOM_EVENT, { detail: { roomId: 7 } }));
    expect(opened).toEqual(["room_3"]);
  });

  it("offers the spoken-language chooser, and the recording listens for the language chosen there", async () => {
    bridge.answer("cancel_voice_request", null).answer("voice_request", (args: unknown) => {
      const { operation, payload } = args as { operation: string; payload: Record<string, unknown> };
      if (operation === "language") return { languages: ["de", "en", "fr"], language: null };
      if (operation === "language-set") return { language: payload["language"] };
      return {};
    });
    render(
      <ConversationRecorder
        agent="ag"
        contextId="ctx_1"
        disabled={false}
        openRoom={() => {}}
        rec={recorderForTest()}
      />,
    );
    fireEvent.click(button("Record a conversation"));
    await tick();
    const chooser = screen.getByLabelText("Language you are speaking") as HTMLSelectElement;
    expect(Array.from(chooser.options, (o) => o.textContent)).toEqual([
      "Same as my language (English)",
      "English",
      "French",
      "German",
    ]);
    fireEvent.change(chooser, { target: { value: "fr" } });
    await tick();
    const sets = (bridge.callsOf("voice_request") as Array<Record<string, unknown>>).filter(
      (c) => c["operation"] === "language-set",
    );
    expect(sets.map((c) => c["payload"])).toEqual([{ language: "fr" }]);
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(button("Start transcribing"));
    await tick();
    const create = (bridge.callsOf("recording_request_status") as Array<Record<string, unknown>>).find(
      (c) => c["operation"] === "create",
    );
    expect(create?.["payload"]).toMatchObject({ language: "fr" });
  });

  it("keeps starting closed while an unfinished recording exists, and resumes it from the list", async () => {
    bridge.answer("recording_request_status", (args: unknown) => {
      const { operation, payload } = args as { operation: string; payload: Record<string, unknown> };
      return operation === "list" ? { recordings: [snapshot()] } : answer(operation, payload);
    });
    const rec = recorderForTest();
    render(
      <ConversationRecorder agent="ag" contextId="ctx_1" disabled={false} openRoom={() => {}} rec={rec} />,
    );
    fireEvent.click(button("Record a conversation"));
    await tick();
    fireEvent.click(screen.getByRole("checkbox"));
    expect((button("Start transcribing") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/Finish saving your existing recording before starting another/)).toBeTruthy();
    fireEvent.click(button("Resume saving: Standup"));
    await tick();
    expect(
      screen.getByText(
        "No audio is buffered here. If another device is still transcribing, return to it. Otherwise finish the transcript already saved in the Room.",
      ),
    ).toBeTruthy();
  });

  it("stops capture when its view closes and says so", async () => {
    const rec = recorderForTest();
    const view = render(
      <ConversationRecorder agent="ag" contextId={null} disabled={false} openRoom={() => {}} rec={rec} />,
    );
    fireEvent.click(button("Record a conversation"));
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(button("Start transcribing"));
    await tick();
    view.unmount();
    // Preact runs an unmounted view's cleanups after the next frame.
    await tick(100);
    expect(rec.state.value).toMatchObject({ phase: "saved", error: "Recording controls closed" });
  });
});
