import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import {
  backlogChunkSamples,
  chunkTarget,
  FRAME_SAMPLES,
  NORMAL_CHUNK_SAMPLES,
  RECORDING_LIMIT_MS,
  BACKLOG_STOP_MS,
} from "./chunking";
import { captureLimit, Recorder, TEXTS, type CaptureEngine } from "./recorder";
import { t } from "../i18n";

const SID = "rs_" + "0".repeat(31) + "1";

// The engine as the recorder sees it: frames come when the test pushes them.
class FakeEngine implements CaptureEngine {
  opened = false;
  closed = false;
  finishes = 0;
  fail: Error | null = null;
  constructor(readonly onInput: (pcm: Int16Array) => void) {}
  open() {
    if (this.fail) return Promise.reject(this.fail);
    this.opened = true;
    return Promise.resolve();
  }
  finishCapture() {
    this.finishes++;
    return Promise.resolve();
  }
  close() {
    this.closed = true;
  }
  frames(count: number, samples = FRAME_SAMPLES) {
    for (let i = 0; i < count; i++) this.onInput(new Int16Array(samples));
  }
}

interface Call {
  operation: string;
  payload: Record<string, unknown>;
}

// A small recordings service behind "recording_request_status"; each operation may be replaced.
class Service {
  next = 0;
  final: number | null = null;
  duration = 0;
  stopRequested = false;
  calls: Call[] = [];
  overrides: Record<string, (payload: Record<string, unknown>) => unknown> = {};
  constructor(bridge: MockBridge) {
    bridge.answer("recording_device", { available: false });
    bridge.answer("recording_request_status", (args: unknown) => {
      const { operation, payload } = args as { operation: string; payload: Record<string, unknown> };
      this.calls.push({ operation, payload });
      const override = this.overrides[operation];
      if (override) return override(payload);
      return this.answer(operation, payload);
    });
  }
  snapshot(extra: Record<string, unknown> = {}) {
    return {
      session: {
        id: SID,
        title: "Standup",
        state: this.final === null ? "live" : "ended",
        room_id: "room_1",
        metadata: { live_transcription: true },
      },
      customer_id: 42,
      owner_user_id: 7,
      next_sequence: this.next,
      final_sequence: this.final,
      duration_ms: this.duration,
      stop_requested: this.stopRequested,
      live_frame_max_bytes: 100_000,
      files: [],
      ...extra,
    };
  }
  answer(operation: string, payload: Record<string, unknown>): unknown {
    switch (operation) {
      case "create":
      case "get":
        return this.snapshot();
      case "audio":
        if (payload["sequence"] === this.next) this.next++;
        return { next_sequence: this.next };
      case "stop":
        this.final = payload["final_sequence"] as number;
        return this.snapshot();
      case "finish-accepted":
        this.final = this.next;
        return this.snapshot();
      case "list":
        return { recordings: [] };
      case "requests":
        return { requests: [] };
    }
    throw new Error(`unexpected ${operation}`);
  }
  of(operation: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.operation === operation).map((c) => c.payload);
  }
  sequences(): number[] {
    return this.of("audio").map((p) => p["sequence"] as number);
  }
  // Decoded sample counts of the uploads.
  chunkSamples(): number[] {
    return this.of("audio").map((p) => atob(p["pcm_base64"] as string).length / 2);
  }
}

let bridge: MockBridge;
let service: Service;
let engine: FakeEngine | null;
let confirmAnswer: boolean;

function makeRecorder(): Recorder {
  const rec = new Recorder({
    engine: (hooks) => (engine = new FakeEngine(hooks.onInput)),
    claim: () => Promise.resolve(true),
    confirm: () => Promise.resolve(confirmAnswer),
    wakeLock: () => Promise.resolve(null),
    touch: () => false,
  });
  rec.bind("ag", "ctx_1");
  rec.setTitle("Standup");
  rec.setConsent(true);
  return rec;
}

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

async function started(): Promise<Recorder> {
  const rec = makeRecorder();
  await rec.start();
  await tick();
  expect(rec.state.value.phase).toBe("recording");
  return rec;
}

// An answer the test settles itself.
function held<T>() {
  let settle: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (settle = r));
  return { promise, settle };
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  service = new Service(bridge);
  engine = null;
  confirmAnswer = true;
});

afterEach(() => {
  vi.useRealTimers();
});

describe("chunk sizes", () => {
  it.each([
    [100_000, 49_600],
    [1_000_000, 64_000],
    [20_000, 16_000],
    [null, 16_000],
    [0, 16_000],
  ])("live_frame_max_bytes %s gives %s samples while behind", (limit, samples) => {
    expect(backlogChunkSamples(limit)).toBe(samples);
    expect(samples % 16).toBe(0);
    expect(chunkTarget({ uploading: true, waitingBytes: 0, liveFrameMaxBytes: limit })).toBe(samples);
  });

  it("is half a second normally and grows once 3 s wait", () => {
    expect(chunkTarget({ uploading: false, waitingBytes: 95_999, liveFrameMaxBytes: 100_000 })).toBe(
      NORMAL_CHUNK_SAMPLES,
    );
    expect(chunkTarget({ uploading: false, waitingBytes: 96_000, liveFrameMaxBytes: 100_000 })).toBe(49_600);
  });

  it("cuts 8,000 samples, then the backlog size while an upload runs, and whole milliseconds last", async () => {
    const first = held<unknown>();
    service.overrides["audio"] = () => {
      delete service.overrides["audio"];
      return first.promise.then(() => service.answer("audio", { sequence: 0 }));
    };
    const rec = await started();
    engine!.frames(5); // the first chunk goes up and hangs
    await tick();
    engine!.frames(31); // 49,600 samples while it runs
    engine!.onInput(new Int16Array(1_605));
    await rec.stopCapture();
    first.settle(null);
    await tick(0);
    await tick(600);
    expect(service.chunkSamples()).toEqual([8_000, 49_600, 1_600]);
    expect(service.sequences()).toEqual([0, 1, 2]);
    for (const n of service.chunkSamples()) expect(n % 16).toBe(0);
    expect(service.of("stop")).toEqual([{ session_id: SID, final_sequence: 3, duration_ms: 3_700 }]);
    expect(rec.state.value.phase).toBe("saved");
  });
});

describe("capture limits", () => {
  it("stops at exactly 120 s of audio not yet accepted", async () => {
    service.overrides["audio"] = () => new Promise(() => {});
    const rec = await started();
    const frames120s = BACKLOG_STOP_MS / 100;
    engine!.frames(frames120s - 1);
    expect(rec.state.value.error).toBeNull();
    expect(rec.state.value.backlogMs).toBe(BACKLOG_STOP_MS - 100);
    engine!.frames(1);
    await tick();
    expect(rec.state.value.error).toBe(t(TEXTS.behind));
    expect(engine!.closed).toBe(true);
    expect(rec.state.value.phase).toBe("saving");
  });

  it("warns after 3 s without a microphone frame, until frames come again", async () => {
    const rec = await started();
    engine!.frames(1);
    await tick(2_900);
    expect(rec.state.value.hearing).toBe(true);
    await tick(600);
    expect(rec.state.value.hearing).toBe(false);
    engine!.frames(1);
    expect(rec.state.value.hearing).toBe(true);
  });

  it.each([
    [BACKLOG_STOP_MS - 1, 0, null],
    [BACKLOG_STOP_MS, 0, TEXTS.behind],
    [0, RECORDING_LIMIT_MS - 1, null],
    [0, RECORDING_LIMIT_MS, TEXTS.limit],
  ])("backlog %s ms, duration %s ms", (backlog, duration, text) => {
    expect(captureLimit(backlog, duration)).toBe(text ? t(text) : null);
  });
});

describe("starting", () => {
  it("refuses the same request id with another payload, and retries the same one", async () => {
    service.overrides["create"] = () => {
      delete service.overrides["create"];
      throw { message: "Recording service returned HTTP 503. Try again.", status: 503 };
    };
    const rec = makeRecorder();
    await rec.start();
    expect(rec.state.value).toMatchObject({ phase: "interrupted", retryable: true });
    rec.setTitle("Another title");
    await rec.retryStart();
    expect(rec.state.value.error).toBe(t(TEXTS.earlierStart));
    expect(service.of("create")).toHaveLength(1);

    rec.setTitle("Standup");
    await rec.retryStart();
    const creates = service.of("create");
    expect(creates).toHaveLength(2);
    expect(creates[1]).toEqual(creates[0]);
    expect(creates[0]).toMatchObject({
      agent: "ag",
      context_id: "ctx_1",
      room_id: null,
      title: "Standup",
      recording_mode: "off",
      live_transcription: true,
      consent: true,
    });
    expect(rec.state.value.phase).toBe("recording");
  });

  it("does not retry a 4xx refusal before any snapshot", async () => {
    service.overrides["create"] = () => {
      throw { message: "Consent is required", status: 422 };
    };
    const rec = makeRecorder();
    await rec.start();
    expect(rec.state.value).toMatchObject({ phase: "idle", error: "Consent is required", retryable: false });
    expect(engine).toBeNull();
  });

  it.each([
    ["already saved", { final_sequence: 3, next_sequence: 3 }, null, TEXTS.alreadySaved, null],
    [
      "without live transcription",
      { session: { id: SID, state: "live", metadata: {} } },
      null,
      TEXTS.liveUnavailable,
      { session_id: SID, final_sequence: 0, duration_ms: 0 },
    ],
    [
      "with a microphone that does not open",
      {},
      "The microphone could not be opened.",
      null,
      { session_id: SID, final_sequence: 0, duration_ms: 0 },
    ],
  ])("a created session %s is refused", async (_, extra, micError, text, stop) => {
    service.overrides["create"] = () => service.snapshot(extra);
    const rec = new Recorder({
      engine: (hooks) => {
        engine = new FakeEngine(hooks.onInput);
        if (micError) engine.fail = new Error(micError);
        return engine;
      },
      claim: () => Promise.resolve(true),
      wakeLock: () => Promise.resolve(null),
    });
    rec.bind("ag", "ctx_1");
    rec.setConsent(true);
    await rec.start();
    await tick();
    expect(rec.state.value.error).toBe(text ? t(text) : micError);
    expect(rec.state.value.captureStarted).toBe(false);
    expect(service.of("stop")).toEqual(stop ? [stop] : []);
    expect(rec.state.value.phase).toBe(stop ? "saved" : "interrupted");
  });

  it("fails when its view closes before the microphone opened", async () => {
    const create = held<unknown>();
    service.overrides["create"] = () => create.promise;
    const rec = makeRecorder();
    const starting = rec.start();
    await tick();
    rec.closeView();
    create.settle(service.snapshot());
    await starting;
    expect(rec.state.value.error).toBe(t(TEXTS.closedBeforeCapture));
    expect(engine).toBeNull();
    expect(service.of("stop")).toEqual([{ session_id: SID, final_sequence: 0, duration_ms: 0 }]);
  });
});

describe("the upload pump", () => {
  it("takes a receipt without a number for an error and offers the same chunk again", async () => {
    service.overrides["audio"] = () => {
      delete service.overrides["audio"];
      return { received: true };
    };
    const rec = await started();
    engine!.frames(5);
    await tick();
    expect(rec.state.value.problem).toBe(t(TEXTS.invalidReceipt));
    await tick(500);
    expect(service.sequences()).toEqual([0, 0]);
    expect(rec.state.value.problem).toBeNull();
  });

  it("never sends chunks below the service's next sequence", async () => {
    const rec = await started();
    service.overrides["audio"] = (p) => {
      const hang = held<unknown>();
      setTimeout(() => hang.settle({ next_sequence: 3 }), 100);
      return p["sequence"] === 0 ? hang.promise : service.answer("audio", p);
    };
    engine!.frames(5); // chunk 0 goes up
    await tick();
    engine!.frames(31 * 2); // chunks 1 and 2 wait behind it
    service.next = 3;
    await tick(100);
    delete service.overrides["audio"];
    engine!.frames(5 * 31);
    await rec.stopCapture();
    await tick(1_000);
    const sent = service.sequences();
    expect(sent.slice(0, 3)).toEqual([0, 3, 4]);
    expect(sent.slice(1)).toEqual(sent.slice(1).map((_, i) => i + 3));
    expect(service.of("stop")[0]?.["final_sequence"]).toBe(sent[sent.length - 1]! + 1);
  });

  it("stops capture when the service asks, and saves with the longer duration", async () => {
    const rec = await started();
    engine!.frames(10);
    await tick();
    service.stopRequested = true;
    service.duration = 61_000;
    await tick(2_100);
    expect(rec.state.value.notice).toBe(t(TEXTS.stopRequested));
    expect(engine!.finishes).toBe(1);
    await tick(600);
    expect(service.of("stop")).toEqual([{ session_id: SID, final_sequence: 2, duration_ms: 61_000 }]);
    expect(rec.state.value.phase).toBe("saved");
  });

  it("saves with the local duration when it is the longer", async () => {
    const rec = await started();
    engine!.frames(12);
    await rec.stopCapture();
    await tick(600);
    expect(service.of("stop")).toEqual([{ session_id: SID, final_sequence: 3, duration_ms: 1_200 }]);
    expect(rec.state.value.phase).toBe("saved");
  });

  it.each([
    ["recording.access_changed", "Access changed: Revoked"],
    ["recording.live_interrupted", "Live recognition stopped"],
  ])("ends for good on %s", async (code, message) => {
    service.overrides["audio"] = () => {
      throw { message, status: 409, code };
    };
    const rec = await started();
    engine!.frames(5);
    await tick(2_000);
    expect(rec.state.value).toMatchObject({ phase: "interrupted", error: message, retryable: false });
    expect(service.sequences()).toEqual([0]);
    expect(engine!.closed).toBe(true);
  });
});

describe("finishing with what was accepted", () => {
  it("needs a snapshot", async () => {
    const rec = makeRecorder();
    await rec.finishAccepted();
    expect(rec.state.value.problem).toBe(t(TEXTS.notStarted));
  });

  it("needs the microphone stopped", async () => {
    const rec = await started();
    await rec.finishAccepted();
    expect(rec.state.value.problem).toBe(t(TEXTS.stopFirst));
  });

  it("needs no upload running, then ends with the saved transcript once confirmed", async () => {
    const upload = held<unknown>();
    service.overrides["audio"] = () => upload.promise;
    const rec = await started();
    engine!.frames(5);
    await rec.stopCapture();
    await tick();
    await rec.finishAccepted();
    expect(rec.state.value.problem).toBe(t(TEXTS.waitUpload));
    upload.settle({ received: true });
    delete service.overrides["audio"];
    service.overrides["audio"] = () => {
      throw "Recording service returned HTTP 502. Try again.";
    };
    await tick();
    confirmAnswer = false;
    await rec.finishAccepted();
    expect(service.of("finish-accepted")).toEqual([]);
    confirmAnswer = true;
    await rec.finishAccepted();
    expect(service.of("finish-accepted")).toEqual([{ session_id: SID }]);
    expect(rec.state.value).toMatchObject({ phase: "saved", notice: t(TEXTS.finished) });
  });
});

describe("recovery", () => {
  // A recording whose uploads failed: its three chunks stay in this page.
  async function stranded(): Promise<Recorder> {
    service.overrides["audio"] = () => {
      throw "Connection interrupted. Pending audio is still on this device.";
    };
    const rec = await started();
    engine!.frames(15);
    await rec.stopCapture();
    await tick();
    delete service.overrides["audio"];
    rec.closeView();
    return rec;
  }

  it.each([
    ["behind the page", 0, [0, 1, 2], 3],
    ["past the page's chunks", 5, [], 5],
  ])("resumes with the service %s", async (_, next, sent, final) => {
    const rec = await stranded();
    service.calls = [];
    service.next = next;
    await rec.resume(SID);
    await tick(1_000);
    expect(service.sequences()).toEqual(sent);
    expect(service.of("stop")[0]?.["final_sequence"]).toBe(final);
  });

  it("says when this page holds no audio for it", async () => {
    const rec = makeRecorder();
    await rec.resume(SID);
    expect(rec.state.value).toMatchObject({ phase: "interrupted", error: t(TEXTS.noLocalAudio) });
    expect(service.of("audio")).toEqual([]);
  });

  it("re-sends a start that never opened the microphone", async () => {
    const rec = makeRecorder();
    service.overrides["create"] = () => {
      delete service.overrides["create"];
      throw { message: "Connection interrupted. Pending audio is still on this device." };
    };
    await rec.start();
    const requestId = service.of("create")[0]?.["request_id"];
    service.overrides["get"] = () => service.snapshot({ request_id: requestId });
    await rec.resume(SID);
    expect(service.of("create")).toHaveLength(2);
    expect(service.of("create")[1]?.["request_id"]).toBe(requestId);
    expect(rec.state.value.notice).toBe(t(TEXTS.recoveredStart));
  });
});

describe("requests from agents", () => {
  it("opens the recorder once per request with its title and Room", async () => {
    service.overrides["requests"] = () => ({
      requests: [{ id: "rq_1", title: "Design review", room_id: "room_9" }],
    });
    const rec = new Recorder({ claim: () => Promise.resolve(true) });
    const stop = rec.watchRequests("ag", "ctx_1");
    await tick();
    expect(service.of("requests")).toEqual([{ agent: "ag", context_id: "ctx_1" }]);
    expect(rec.state.value).toMatchObject({ open: true, title: "Design review", requestedRoomId: "room_9" });
    rec.minimize();
    await tick(60_000);
    expect(service.of("requests")).toHaveLength(2);
    expect(rec.state.value.open).toBe(false);
    stop();
  });
});
