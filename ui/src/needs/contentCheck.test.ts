import { describe, expect, it } from "vitest";
import { contentCheck, simpleInChatCard, swipeMayApprove, unverifiedSentence } from "./contentCheck";
import { parseItem, type NeedsItem } from "./model";

const SMS = "mcp__fleet__send_sms";
const CALL = "mcp__fleet__place_call";
const CONSULT = "mcp__fleet__consult_peer";
const ROOM = "mcp__fleet__say_in_room";
const reply = { channel: "sms", to: "+1555", message: "On my way" };
const call = { to: "+1555", purpose: "Confirm the booking" };

const run = (extra: Record<string, unknown>, live = false): NeedsItem => {
  const item = parseItem({ id: "run:r:a", kind: "run_approval", title: "Send it", ...extra })!;
  return live ? { ...item, source: "live" } : item;
};

describe("content check", () => {
  it.each<[string, Record<string, unknown>, string, boolean?]>([
    [
      "1. no content kind, own app change",
      { risk_class: "own_app_change", content_verified: false },
      "passed",
    ],
    [
      "1. a content kind is checked even for own app changes",
      { tool_name: ROOM, risk_class: "own_app_change" },
      "unverified",
    ],
    ["2. a live item waits", { tool_name: SMS, reply, content_verified: true }, "waiting", true],
    ["3. none-kind verified", { tool_name: ROOM, content_verified: true }, "passed"],
    ["3. none-kind without verification", { tool_name: ROOM }, "unverified"],
    ["4. reply verified with its record", { tool_name: SMS, reply, content_verified: true }, "passed"],
    ["4. reply verified false", { tool_name: SMS, reply, content_verified: false }, "unverified"],
    ["4. reply verified without a record", { tool_name: SMS, content_verified: true }, "unverified"],
    ["4. call verified without a record", { tool_name: CALL, content_verified: true }, "unverified"],
    [
      "4. consult with a cut title and no changes",
      { tool_name: CONSULT, title: "Ask Bo about…", content_verified: true },
      "unverified",
    ],
    [
      "4. consult with a cut title and changes",
      { tool_name: CONSULT, title: "Ask Bo about…", changes: ["full text"], content_verified: true },
      "passed",
    ],
    ["5. reply unverified with a record", { tool_name: SMS, reply }, "passed"],
    ["5. reply without either", { tool_name: SMS }, "unverified"],
    ["5. call with its record", { tool_name: CALL, call }, "passed"],
    ["5. consult passes", { tool_name: CONSULT, title: "Ask Bo about…" }, "passed"],
    ["6. other tool verified", { tool_name: "browser_click", content_verified: true }, "passed"],
    [
      "6. other tool verified false, even with a connector",
      { content_verified: false, connector: { id: "c" } },
      "unverified",
    ],
    ["6. a connector vouches", { connector: { id: "c" } }, "passed"],
    ["6. nothing known", {}, "unverified"],
  ])("%s", (_, extra, result, live) => {
    expect(contentCheck(run(extra, live))).toBe(result);
  });

  it("checks only run approvals", () => {
    expect(contentCheck(parseItem({ id: "t", kind: "teamwork_decision", content_verified: false })!)).toBe(
      "passed",
    );
  });

  it("names the message for message tools and the action otherwise", () => {
    expect(unverifiedSentence(run({ tool_name: SMS }), "Ada")).toBe(
      "Vantor couldn’t check the exact message this sends. Ask Ada to show it to you before you approve.",
    );
    for (const tool of [CALL, "browser_click"]) {
      expect(unverifiedSentence(run({ tool_name: tool }), "Ada")).toBe(
        "Vantor couldn’t check exactly what this does. Ask Ada to tell you before you approve.",
      );
    }
  });

  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["passed", { tool_name: SMS, reply }, true, true],
    ["passed but advised to decline", { tool_name: SMS, reply, advised: "decline" }, false, false],
    ["unverified because nothing is known", {}, false, true],
    ["unverified with a connector's say", { connector: { id: "c" }, content_verified: false }, false, false],
    ["unverified message tool", { tool_name: SMS }, false, false],
    ["unverified with a reply record", { tool_name: "other", reply, content_verified: false }, false, false],
  ])("%s: swipe %s, simple in a chat card %s", (_, extra, swipe, simple) => {
    const item = run(extra);
    expect([swipeMayApprove(item), simpleInChatCard(item)]).toEqual([swipe, simple]);
  });
});
