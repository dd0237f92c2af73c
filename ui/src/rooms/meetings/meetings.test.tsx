import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { EMPTY_ROOM } from "../state";
import { MeetingStrip } from "./MeetingStrip";
import { callerNumber, RequestIds, sendBody, stripRows, whenChoices, type SendChoice } from "./model";
import { LiveTranscriptReader, PAGES_MAX } from "./reader";
import { SendDialog, PREVIEW_DELAY_MS } from "./SendDialog";
import { MeetingSessions } from "./sessions";
import { correctionBody, suggestionBody, TranscriptCard, type Segment } from "./TranscriptCard";
import { TRANSCRIPT_EVENT } from "../live";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const NOW_S = NOW / 1000;
const MIN = 60;
const HOUR = 3600;

const session = (over: Record<string, unknown>, metadata: Record<string, unknown> = {}) => ({
  id: "s1",
  state: "joining",
  mode: "notes",
  provider: "browser",
  designated_agent_id: "scout",
  consent_state: "approved",
  ...over,
  metadata,
});

const rowsOf = (sessions: unknown[], nowMs = NOW) =>
  stripRows({ sessions, agentName: (id) => (id === "scout" ? "Scout" : null), nowMs });

describe("the meeting strip", () => {
  it.each([
    ["failed 9 min after its end", session({ state: "failed", ended_at: NOW_S - 9 * MIN }), "Couldn’t join"],
    ["failed 11 min after its end", session({ state: "failed", ended_at: NOW_S - 11 * MIN }), null],
    [
      "notes 11 h after they were posted",
      session({ state: "ended", ended_at: NOW_S - 20 * HOUR }, { notes_posted_at: NOW_S - 11 * HOUR }),
      "Notes are ready",
    ],
    [
      "notes 13 h after they were posted",
      session({ state: "ended" }, { notes_posted_at: NOW_S - 13 * HOUR }),
      null,
    ],
    [
      "ended with notes due",
      session({ state: "ended", ended_at: NOW_S - HOUR }, { notes_due_at: NOW_S }),
      "Ended · notes in a few minutes",
    ],
    ["ended without notes", session({ state: "ended", ended_at: NOW_S - HOUR }), null],
    ["cancelled", session({ state: "cancelled" }), null],
    ["ending", session({ state: "ending" }), "Leaving"],
    ["awaiting consent", session({ state: "awaiting_consent" }), "Waiting for consent"],
    ["live", session({ state: "live" }), "In the meeting"],
    [
      "live, taking part, listen only",
      session({ state: "live", mode: "participant" }, { listen_only: "private_voice" }),
      "Listening only",
    ],
    ["admitted", session({}, { admission_state: "in" }), "In the meeting"],
    ["waiting", session({}, { admission_state: "waiting" }), "Waiting to be let in"],
    ["muted", session({}, { admission_state: "muted" }), "Muted in the meeting"],
    ["a zoom participant", session({ provider: "zoom", mode: "participant" }), "Calling in"],
    ["a sip call", session({ provider: "sip" }), "Calling in"],
    ["a browser", session({}), "Joining"],
  ])("%s", (_name, s, words) => {
    expect(rowsOf([s])[0]?.words ?? null).toBe(words);
  });

  it.each([
    ["meeting_not_admitted", "Nobody let it in, so it hung up. Send it again when the meeting is ready."],
    ["meeting_budget_reached", "This month’s meeting budget is used up."],
    ["toString", "It couldn’t get into the meeting. Try again."],
    [null, "It couldn’t get into the meeting. Try again."],
  ])("a failure with %s says why", (code, why) => {
    const row = rowsOf([session({ state: "failed", error_code: code, ended_at: NOW_S })])[0];
    expect(row?.why).toBe(why);
    expect(row?.actions).toEqual([]);
  });

  it.each([
    ["private_voice", "Voice is kept private here."],
    ["meeting_voice_time_used", "It has used this meeting’s speaking time."],
    ["other", "Live voice isn’t available right now."],
  ])("listening only for %s says why", (reason, why) => {
    const row = rowsOf([session({ state: "live", mode: "participant" }, { listen_only: reason })])[0];
    expect(row?.why).toBe(why);
    expect(row?.modeWords).toBe("Taking notes");
  });

  it("orders waiting first, then joining, then in, then leaving, then the rest", () => {
    const rows = rowsOf([
      session({ id: "ended", state: "ended", ended_at: NOW_S }, { notes_due_at: NOW_S }),
      session({ id: "leaving", state: "ending" }),
      session({ id: "in", state: "live" }),
      session({ id: "joining" }),
      session({ id: "consent", state: "awaiting_consent" }),
      session({ id: "waiting" }, { admission_state: "waiting" }),
    ]);
    expect(rows.map((r) => r.sessionId)).toEqual(["waiting", "joining", "consent", "in", "leaving", "ended"]);
  });

  it("shows the caller, the minutes and the actions", () => {
    const [waiting] = rowsOf([
      session(
        { provider: "zoom", mode: "participant", mode_switch: true },
        {
          admission_state: "waiting",
          caller_number: "+12025550143",
        },
      ),
    ]);
    expect(waiting?.callingFrom).toBe("Let in the caller +1 202 555 0143.");
    expect(waiting?.actions).toEqual(["admit", "take_notes", "leave"]);
    expect(waiting?.agentLabel).toBe("Scout");
    const [live] = rowsOf([session({ state: "live", started_at: NOW_S - 125, designated_agent_id: "x" })]);
    expect(live?.minutes).toBe(2);
    expect(live?.agentLabel).toBe("Your Agent");
    expect(live?.actions).toEqual(["leave"]);
    expect(callerNumber("+442071234567")).toBe("+442071234567");
  });
});

describe("the send dialog's rules", () => {
  it.each([
    ["20 min ago", -20, ["now", "start"]],
    ["40 min ago", -40, ["now"]],
    ["ahead", 15, ["start", "now"]],
  ])("a start %s", (_name, minutes, choices) => {
    const plan = { start: new Date(NOW + minutes * 60_000).toISOString() };
    expect(whenChoices(plan, NOW)).toEqual(choices);
  });

  it("offers only now without a timed start", () => {
    expect(whenChoices({ start: new Date(NOW + 60_000).toISOString(), all_day: true }, NOW)).toEqual(["now"]);
    expect(whenChoices(null, NOW)).toEqual(["now"]);
  });

  it("keeps the request id while the choice stays the same", () => {
    let n = 0;
    const ids = new RequestIds(() => `${++n}-a-b`);
    const choice: SendChoice = { agent: "scout", text: "invite", when: "now", mode: "notes", plan: { k: 1 } };
    const first = ids.idFor(choice);
    expect(first).toBe("1ab0000000000000");
    expect(ids.idFor({ ...choice, plan: { k: 1 } })).toBe(first);
    expect(ids.idFor({ ...choice, mode: "take_part" })).not.toBe(first);
    const body = sendBody(choice, first, "room_1", `  ${"t".repeat(130)} `);
    expect(body).toMatchObject({ request_id: first, room_id: "room_1", when: "now", mode: "notes" });
    expect(body["title"]).toBe("t".repeat(120));
    expect("title" in sendBody(choice, first, "room_1", "  ")).toBe(false);
  });
});

describe("the send dialog", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    bridge = installMockBridge();
  });
  afterEach(() => vi.useRealTimers());

  const show = () =>
    render(
      <SendDialog
        roomId="room_1"
        agents={[{ id: "scout", kind: "agent", display: "Scout", org: "" }]}
        onSent={() => {}}
        onClose={() => {}}
      />,
    );
  const type = async (text: string) => {
    fireEvent.input(screen.getByLabelText("Paste the invite, a link, or the dial-in details"), {
      target: { value: text },
    });
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    await flushPromises();
  };
  const send = () => screen.getByRole("button", { name: "Send Scout" }) as HTMLButtonElement;

  it("treats an empty preview answer as no plan", async () => {
    bridge.answer("preview_meeting_plan", null);
    show();
    await type("hello");
    expect(screen.getByText("Nothing here says how to join this meeting.")).toBeTruthy();
    expect(send().disabled).toBe(true);
  });

  it("reads the plan after the pause and sends the same request twice with one id", async () => {
    bridge
      .answer("preview_meeting_plan", {
        provider: "zoom",
        title: "Sync",
        method: "phone",
        phone: { number: "+12025550143", codes: [] },
        plan: { opaque: true },
      })
      .rejectOnce("send_agent_to_meeting", { message: "busy" })
      .answer("send_agent_to_meeting", null);
    show();
    fireEvent.input(screen.getByLabelText("Paste the invite, a link, or the dial-in details"), {
      target: { value: "+1 202 555 0143" },
    });
    expect(screen.getByText("Reading…")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS - 1);
    expect(bridge.callsOf("preview_meeting_plan")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await flushPromises();
    expect(bridge.callsOf("preview_meeting_plan")).toEqual([
      { body: { agent: "scout", text: "+1 202 555 0143" } },
    ]);
    expect(screen.getByText("Zoom · Sync · Calls in at +12025550143")).toBeTruthy();
    fireEvent.click(send());
    await flushPromises();
    fireEvent.click(send());
    await flushPromises();
    const bodies = bridge
      .callsOf("send_agent_to_meeting")
      .map((a) => (a as { body: Record<string, unknown> }).body);
    expect(bodies).toHaveLength(2);
    expect(bodies[0]?.["request_id"]).toBe(bodies[1]?.["request_id"]);
    expect(bodies[1]).toMatchObject({ plan: { opaque: true }, title: "Sync", mode: "notes", when: "now" });
  });
});

describe("the Room's meeting reads", () => {
  it("turns meetings off when the capabilities cannot be read, and on when they say so", async () => {
    const bridge = installMockBridge();
    bridge.answerOnce("get_room_session_capabilities", { meeting_sessions: { enabled: true } });
    bridge.rejectOnce("get_room_session_capabilities", { message: "down" });
    const meetings = new MeetingSessions("room_1");
    await meetings.readCapabilities();
    expect(meetings.enabled).toBe(true);
    await meetings.readCapabilities();
    expect(meetings.capabilities.value).toBeNull();
    expect(meetings.enabled).toBe(false);
  });
});

describe("the strip's consent", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installMockBridge();
  });

  it("approves with a ui- event and closes once consent is no longer needed", async () => {
    const waiting = session({ consent_state: "required" });
    bridge.answerOnce("list_room_sessions", { sessions: [waiting] });
    bridge.answer("list_room_sessions", { sessions: [{ ...waiting, consent_state: "approved" }] });
    bridge.answer("approve_room_session_capture", null);
    const meetings = new MeetingSessions("room_1", () => "u-u-i-d");
    await meetings.readSessions();
    render(
      <MeetingStrip
        store={{ signInError: { value: null } as never }}
        meetings={meetings}
        agentName={() => null}
        live={EMPTY_ROOM}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Confirm consent" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, they agreed" }));
    await flushPromises(5);
    expect(bridge.callsOf("approve_room_session_capture")).toEqual([
      { roomId: "room_1", sessionId: "s1", eventUid: "ui-u-u-i-d" },
    ]);
    expect(screen.queryByText("Did the organizer agree?")).toBeNull();
  });
});

describe("the live transcript reader", () => {
  const event = (id: string, version: number, utterance = "u1") => ({
    type: "room.message",
    id,
    room_id: "room_1",
    meta: {
      live_transcript: { version, segments: [] },
      source: { session_id: "s1", source_utterance_id: utterance },
    },
  });
  const partial = (utterance: string, revision: number, text: string) => ({
    type: "room.transcript.partial",
    session_id: "s1",
    utterance_id: utterance,
    revision,
    text,
    speaker: "Ana",
  });

  it("keeps the newest revision of a partial and finishes it on an empty one or its event", () => {
    const reader = new LiveTranscriptReader("room_1");
    reader.handleFrame(partial("u1", 5, "hello there"));
    reader.handleFrame(partial("u1", 3, "hello"));
    expect(reader.partials.value.map((p) => p.text)).toEqual(["hello there"]);
    reader.handleFrame(partial("u1", 6, ""));
    expect(reader.partials.value).toEqual([]);
    reader.handleFrame(partial("u1", 7, "late"));
    expect(reader.partials.value).toEqual([]);
    reader.handleFrame(partial("u2", 1, "next"));
    reader.handleFrame(event("e1", 1, "u2"));
    reader.handleFrame(partial("u2", 2, "after"));
    expect(reader.partials.value).toEqual([]);
  });

  it("replaces an event only by a higher version", () => {
    const reader = new LiveTranscriptReader("room_1");
    reader.handleFrame(event("e1", 2));
    reader.handleFrame(event("e1", 1));
    expect(reader.events.value).toHaveLength(1);
    expect(
      (reader.events.value[0]?.["meta"] as { live_transcript: { version: number } }).live_transcript.version,
    ).toBe(2);
  });

  it("drops partials older than 30 s", () => {
    let now = 0;
    const reader = new LiveTranscriptReader("room_1", { now: () => now });
    reader.handleFrame(partial("u1", 1, "a"));
    now = 31_000;
    reader.handleFrame(partial("u2", 1, "b"));
    reader.dropStale();
    expect(reader.partials.value.map((p) => p.utteranceId)).toEqual(["u2"]);
  });

  it("reads at most 20 pages, keeps the highest cursor and runs one read at a time", async () => {
    const paths: string[] = [];
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const request = vi.fn(async (_cmd: string, args: Record<string, unknown>) => {
      paths.push(String(args["path"]));
      await gate;
      // A cursor going back does not move the read back.
      return { events: [], partials: [], cursor: paths.length === 2 ? 1 : paths.length * 10, has_more: true };
    });
    const reader = new LiveTranscriptReader("room_1", { request });
    const first = reader.catchUp();
    void reader.catchUp();
    release();
    await first;
    expect(request).toHaveBeenCalledTimes(PAGES_MAX);
    expect(paths.slice(0, 3)).toEqual([
      "live?after_revision=0",
      "live?after_revision=10",
      "live?after_revision=10",
    ]);
    expect(reader.cursor).toBe(PAGES_MAX * 10);
  });

  it("changes nothing when a read fails", async () => {
    const reader = new LiveTranscriptReader("room_1", {
      request: () => Promise.reject(new Error("down")),
    });
    await reader.catchUp();
    expect(reader.cursor).toBe(0);
    expect(reader.events.value).toEqual([]);
  });
});

describe("corrections", () => {
  const segment: Segment = { id: "g1", speaker: "Ana", tentative: false, text: "helo", edited: false };
  it.each([
    ["the text", { speaker: "Ana", text: "hello" }, { version: 4, segment_id: "g1", text: "hello" }],
    ["the speaker", { speaker: "Bo", text: "helo" }, { version: 4, segment_id: "g1", speaker: "Bo" }],
    ["both", { speaker: "Bo", text: "hi" }, { version: 4, segment_id: "g1", text: "hi", speaker: "Bo" }],
    ["nothing", { speaker: "Ana", text: "helo" }, null],
  ])("a change of %s sends only that", (_name, edit, body) => {
    expect(correctionBody(4, segment, edit)).toEqual(body);
  });

  it("saves a correction against the event and passes the revised event on", async () => {
    const bridge = installMockBridge();
    const revised = { id: "ev9", meta: { live_transcript: { version: 5, segments: [] } } };
    bridge.answer("transcript_request", { event: revised });
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(TRANSCRIPT_EVENT, listen);
    const message = {
      id: "ev9",
      meta: {
        live_transcript: {
          version: 4,
          state: "reviewed",
          segments: [{ id: "g1", speaker: "Ana", text: "helo" }],
        },
      },
    };
    render(<TranscriptCard roomId="room_1" message={message} />);
    expect(screen.getByText("Context reviewed · revision 4")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Correct" }));
    fireEvent.input(screen.getByLabelText("Correct transcript"), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Save correction" }));
    await flushPromises(5);
    window.removeEventListener(TRANSCRIPT_EVENT, listen);
    expect(bridge.callsOf("transcript_request")).toEqual([
      { roomId: "room_1", path: "ev9", body: { version: 4, segment_id: "g1", text: "hello" } },
    ]);
    expect(heard).toEqual([{ type: "room.transcript.revised", room_id: "room_1", event: revised }]);
  });

  it("an accepted suggestion sends its one field", () => {
    expect(suggestionBody(4, { segmentId: "g1", field: "speaker", value: "Bo", reason: "voice" })).toEqual({
      version: 4,
      segment_id: "g1",
      speaker: "Bo",
    });
  });
});
