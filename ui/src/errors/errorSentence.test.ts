import { describe, expect, it } from "vitest";
import { errorSentence } from "./errorSentence";

describe("errorSentence", () => {
  it.each<[string, string | null, { sentence: string; detail: string | null; recognised: boolean }]>([
    [
      "moving  to\nanother   host",
      "agent_moving_resend",
      {
        sentence: "Ada is moving to another computer. Please send this again once it’s there.",
        detail: "moving to another host",
        recognised: true,
      },
    ],
    [
      "agent.not_connected: Not connected to ada.",
      null,
      {
        sentence: "This Agent isn’t connected right now.",
        detail: "agent.not_connected: Not connected to ada.",
        recognised: true,
      },
    ],
    [
      'HTTP 503 (send message): {"code": "agent_waking", "wake_state": "restarting"}',
      null,
      {
        sentence:
          "Ada is taking longer than usual to restart, so they didn’t get this message. Try again in a moment.",
        detail: 'HTTP 503 (send message): {"code": "agent_waking", "wake_state": "restarting"}',
        recognised: true,
      },
    ],
    [
      'HTTP 409 (send message): {"error": "runtime_draining"}',
      null,
      {
        sentence: "Ada can’t take new messages for a moment because it’s resting, moving or updating.",
        detail: 'HTTP 409 (send message): {"error": "runtime_draining"}',
        recognised: true,
      },
    ],
    // a readable message counts only for plain client errors
    [
      'HTTP 422 (send message): {"message": "That file type is not allowed."}',
      null,
      {
        sentence: "That file type is not allowed.",
        detail: 'HTTP 422 (send message): {"message": "That file type is not allowed."}',
        recognised: true,
      },
    ],
    [
      'HTTP 503 (send message): {"code": "no_sentence", "message": "The upstream is overloaded now."}',
      null,
      {
        sentence: "Vantor couldn’t reach Ada just now. Try again in a moment.",
        detail:
          'HTTP 503 (send message): {"code": "no_sentence", "message": "The upstream is overloaded now."}',
        recognised: true,
      },
    ],
    [
      'HTTP 404 (send message): {"message": "No such agent here."}',
      null,
      {
        sentence: "Vantor couldn’t find Ada. They may have been removed; check your Agents, then try again.",
        detail: 'HTTP 404 (send message): {"message": "No such agent here."}',
        recognised: true,
      },
    ],
    [
      'HTTP 400 (send message): {"message": "single"}',
      null,
      {
        sentence:
          "Ada couldn’t take this message. Try again; if it keeps happening, report the problem on this reply.",
        detail: 'HTTP 400 (send message): {"message": "single"}',
        recognised: true,
      },
    ],
    // canceled and delivery_interrupted from a body do not take their row sentences
    [
      '{"code": "canceled", "detail": "The turn was cancelled by you."}',
      null,
      {
        sentence: "The turn was cancelled by you.",
        detail: '{"code": "canceled", "detail": "The turn was cancelled by you."}',
        recognised: true,
      },
    ],
    [
      "stream read: reset by https://u:p@cell.example/t?sig=1",
      null,
      { sentence: "stream read: reset by https://cell.example/t", detail: null, recognised: false },
    ],
    ["   ", null, { sentence: "Something went wrong. Try again.", detail: null, recognised: false }],
  ])("%j (%s)", (text, code, expected) => {
    expect(errorSentence(text, code, "Ada")).toEqual(expected);
  });

  it("names the agent Your Agent when no name is known", () => {
    expect(errorSentence("HTTP 429 (send message): slow down", null, "  ").sentence).toBe(
      "Your Agent has too many messages waiting right now. Wait a moment, then try again.",
    );
  });
});
