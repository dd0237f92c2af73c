import { describe, expect, it } from "vitest";
import {
  cleanErrorText,
  describeError,
  errorCode,
  errorJson,
  errorText,
  errorToast,
  isKnownCode,
  KNOWN_CODES,
  machineCode,
  machineCodeOf,
  parseHttpError,
} from "./nativeErrors";

// The sentences as the person must read them, byte for byte.
const KNOWN: Array<[string, string]> = [
  ["session.expired", "Your session expired. Sign in again."],
  ["session.step_up", "Vantor needs you to confirm it's you. Sign in again, then try once more."],
  ["signin.expired", "This sign-in expired or was started somewhere else. Start sign-in again."],
  [
    "signin.mobile_unsupported",
    "Sign in from the desktop app for now. Signing in on this device is coming soon.",
  ],
  ["agent.not_connected", "This Agent isn’t connected right now."],
  [
    "agent.saved_mismatch",
    "This saved connection doesn’t match an Agent in your workspace. Open the Agent from your workspace list.",
  ],
  ["agent.file_outside_workspace", "This file is stored outside your workspace. Download it to open it."],
  ["setup.request_unsupported", "This setup step isn’t supported here."],
  ["setup.unavailable", "Connection setup is unavailable. Reconnect and try again."],
  ["setup.rejected", "This setup step wasn’t accepted. Check your access and try again."],
  ["setup.status_unreadable", "The connection status couldn’t be read."],
  ["setup.pause_unconfirmed", "The Agent hasn’t confirmed a pause yet."],
  ["screen.reconnect_required", "Reconnect this Agent in the current workspace before restoring its screen."],
  ["screen.recovery_unavailable", "Screen recovery is unavailable right now."],
  ["voice.privacy_unchecked", "Your voice privacy settings couldn’t be checked."],
  ["voice.busy", "Voice is busy. Try again in a moment."],
  [
    "voice.direct_required",
    "Voice on your hardware needs a direct connection to the computer that keeps your workspace. Vantor relay is turned off for this audio.",
  ],
  ["voice.unavailable", "Voice isn’t available right now. Your conversation is in chat."],
  ["voice.interrupted", "The spoken reply was interrupted."],
  ["login.unavailable", "Opening at login isn’t available on this computer."],
  ["login.move_to_applications", "Move Vantor Chat to Applications first, then turn this on."],
  ["shortcut.in_use", "That shortcut is already used by another app."],
];

describe("known codes", () => {
  it("are exactly the table's codes", () => {
    expect([...KNOWN_CODES].sort()).toEqual(KNOWN.map(([code]) => code).sort());
  });

  it.each(KNOWN)("%s shows its own sentence, not the core's message", (code, sentence) => {
    expect(describeError(`${code}: the core's own words (x)`)).toBe(sentence);
    expect(describeError(code)).toBe(sentence);
    expect(isKnownCode(code)).toBe(true);
  });
});

describe("errorText", () => {
  it.each<[unknown, string]>([
    [null, ""],
    [undefined, ""],
    ["plain", "plain"],
    [new Error("from an Error"), "from an Error"],
    [{ message: "an object's message", code: 1 }, "an object's message"],
    [{ message: 42 }, "[object Object]"],
    [42, "42"],
    [Object.create(null), ""],
  ])("%o reads as %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("errorCode", () => {
  it.each<[unknown, string | null]>([
    ["session.expired: session expired — sign in again", "session.expired"],
    ["  agent.not_connected: Not connected to a.b.  ", "agent.not_connected"],
    ["voice.busy", "voice.busy"],
    ["x1_y.z_2.w: deep", "x1_y.z_2.w"],
    [new Error("session.step_up: again"), "session.step_up"],
    // the coded reader does not strip "Error: "
    ["Error: session.expired: x", null],
    ["Session.expired: x", null],
    ["1abc.def: x", null],
    ["nodots: x", null],
    ["cell_starting retry-after=5: Your workspace is still being set up.", null],
    ["session.expired:x", null],
    ["HTTP 503: x", null],
    [{}, null],
  ])("%j → %j", (error, code) => {
    expect(errorCode(error)).toBe(code);
  });
});

describe("describeError", () => {
  it.each<[unknown, string]>([
    ["ui.made_up: The widget went sideways.", "The widget went sideways."],
    ["ui.made_up", "ui.made_up"],
    ["ui.made_up:    ", "ui.made_up:"],
    [
      'Error: HTTP 404 (get agent): {"detail_localized": "   Kein Agent gefunden.   ", "detail": "x"}',
      "Kein Agent gefunden.",
    ],
    ['{"detail_localized": "Localized body", "detail": "raw"}', "Localized body"],
    ['HTTP 500: {"detail_localized": "   "}', 'HTTP 500: {"detail_localized": "   "}'],
    ["HTTP 502 (list jobs): Bad Gateway", "HTTP 502 (list jobs): Bad Gateway"],
    ["  list jobs: connection refused  ", "list jobs: connection refused"],
    [{ message: "from an object" }, "from an object"],
    [null, ""],
    // raw texts are shown without URL secrets
    ["fetch https://u:p@cell.example/v1/x?sig=abc failed", "fetch https://cell.example/v1/x failed"],
  ])("%j shows %j", (error, sentence) => {
    expect(describeError(error)).toBe(sentence);
  });
});

describe("parseHttpError", () => {
  it.each<[unknown, ReturnType<typeof parseHttpError>]>([
    [
      'HTTP 503 (send message) [agent-waking  retry-after=4 retry-safe]: {"error":"agent_waking"}',
      {
        status: 503,
        hints: ["agent-waking", "retry-after=4", "retry-safe"],
        body: '{"error":"agent_waking"}',
        json: { error: "agent_waking" },
      },
    ],
    ["Error: HTTP 404: Not Found  ", { status: 404, hints: [], body: "Not Found", json: null }],
    ["HTTP 500", { status: 500, hints: [], body: "", json: null }],
    ["HTTP 409 (save) [one] [two]: [1,2]", { status: 409, hints: ["one"], body: "[1,2]", json: null }],
    ['HTTP 400 {"a":1}', { status: 400, hints: [], body: '{"a":1}', json: { a: 1 } }],
    ["HTTP 502 (relay): {not json", { status: 502, hints: [], body: "{not json", json: null }],
    ["HTTP 5030: x", null],
    ["HTTP 50: x", null],
    ["http 500: x", null],
    ["list jobs: HTTP 500", null],
    [42, null],
  ])("%j", (error, parsed) => {
    expect(parseHttpError(error)).toEqual(parsed);
  });
});

describe("errorJson and machineCode", () => {
  it.each<[unknown, Record<string, unknown> | null]>([
    ['{"code":"x"}', { code: "x" }],
    ['Error: {"code":"x"}', { code: "x" }],
    ["[1]", null],
    ["{broken", null],
    ["null", null],
    ['HTTP 500: {"code":"x"}', null],
  ])("errorJson(%j)", (error, json) => {
    expect(errorJson(error)).toEqual(json);
  });

  it.each<[unknown, string | null]>([
    // order: error, code, reason, detail
    [{ code: "second", error: "first" }, "first"],
    [{ reason: "third", detail: "fourth" }, "third"],
    [{ detail: "fourth" }, "fourth"],
    // capitals, blanks and over-long words are no machine code
    [{ error: "Cell_Draining", detail: { error: "cell_draining" } }, "cell_draining"],
    [{ error: "Bad Gateway" }, null],
    [{ code: `a${"b".repeat(63)}` }, `a${"b".repeat(63)}`],
    [{ code: `a${"b".repeat(64)}` }, null],
    [{ code: "dotted.code_1" }, "dotted.code_1"],
    // an object member is searched in its place, at most three levels down
    [{ error: { code: "nested" }, code: "top" }, "nested"],
    [{ detail: { detail: { code: "level3" } } }, "level3"],
    [{ detail: { detail: { detail: { code: "level4" } } } }, null],
    [{ code: 7, error: ["x"] }, null],
    ["not an object", null],
  ])("machineCodeOf(%j)", (body, code) => {
    expect(machineCodeOf(body)).toBe(code);
  });

  it("reads the body of an HTTP error or a JSON text", () => {
    expect(machineCode('HTTP 503 (x): {"detail": {"error": "cell_draining"}}')).toBe("cell_draining");
    expect(machineCode('{"reason": "cell_relay_unavailable"}')).toBe("cell_relay_unavailable");
    expect(machineCode("cell_draining")).toBeNull();
  });
});

describe("cleanErrorText", () => {
  it.each<[string, string]>([
    ["GET https://user:secret@cell.example.com/v1/me failed", "GET https://cell.example.com/v1/me failed"],
    ["see https://x.example/a?X-Sig=abc&exp=1#frag.", "see https://x.example/a."],
    ["(url: https://x.example/p?token=t)", "(url: https://x.example/p)"],
    [
      "request for url (https://h.example/p?sig=s): connection refused",
      "request for url (https://h.example/p): connection refused",
    ],
    ["wss://u@relay.example:443/stream?ticket=1!", "wss://relay.example:443/stream!"],
    ["two: http://a.example/?q=1, https://b:c@d.example/e#f", "two: http://a.example/, https://d.example/e"],
    ['{"url":"https://u:p@h.example/x?sig=1","next":"ok"}', '{"url":"https://h.example/x","next":"ok"}'],
    ["https://host.example/path@not-userinfo?q", "https://host.example/path@not-userinfo"],
    ["no url here: just text?", "no url here: just text?"],
    ["HTTP 403 (x): forbidden", "HTTP 403 (x): forbidden"],
  ])("%j → %j", (text, cleaned) => {
    expect(cleanErrorText(text)).toBe(cleaned);
  });
});

describe("errorToast", () => {
  it.each<[unknown, { line: string; detail: string | null }]>([
    ["   ", { line: "Couldn't save.", detail: null }],
    // a known coded error: the sentence, the raw text behind Details
    [
      "session.expired: session expired — sign in again",
      {
        line: "Couldn't save. Your session expired. Sign in again.",
        detail: "session.expired: session expired — sign in again",
      },
    ],
    // an HTTP error is recognised by the chat-error rule
    [
      "HTTP 502 (save) : upstream https://u:p@cell.example/x?sig=1 down",
      {
        line: "Couldn't save. Vantor couldn’t reach Your Agent just now. Try again in a moment.",
        detail: "HTTP 502 (save) : upstream https://cell.example/x down",
      },
    ],
    // prose stands in the line; the detail is left out when it says the same
    ["The file is too large.", { line: "Couldn't save. The file is too large.", detail: null }],
    [
      "ui.unknown: Try a smaller file.",
      { line: "Couldn't save. Try a smaller file.", detail: "ui.unknown: Try a smaller file." },
    ],
    ["¿Qué pasó?", { line: "Couldn't save. ¿Qué pasó?", detail: null }],
    // texts that do not read as prose go behind Details only
    ["save: os error (os error 13)", { line: "Couldn't save.", detail: "save: os error (os error 13)" }],
    ["failed to write config_file", { line: "Couldn't save.", detail: "failed to write config_file" }],
    [
      "Upload to https://x.example/a?sig=1 failed",
      { line: "Couldn't save.", detail: "Upload to https://x.example/a failed" },
    ],
    [
      "Token a1b2c3d4e5f6a7b8c9d0e1 refused",
      { line: "Couldn't save.", detail: "Token a1b2c3d4e5f6a7b8c9d0e1 refused" },
    ],
    [
      "Name abcdefghijklmnopqrstuvwxyzabcdefgh taken",
      { line: "Couldn't save.", detail: "Name abcdefghijklmnopqrstuvwxyzabcdefgh taken" },
    ],
    ["Mail me at a@b.example", { line: "Couldn't save.", detail: "Mail me at a@b.example" }],
    ["Use `x` or C::y", { line: "Couldn't save.", detail: "Use `x` or C::y" }],
  ])("%j", (error, toast) => {
    expect(errorToast("Couldn't save.", error)).toEqual(toast);
  });
});
