import { describe, expect, it } from "vitest";
import { normaliseFingerprint, sdpFingerprint, stripCandidates, stunOnly } from "./sdp";

const FP = Array.from({ length: 32 }, (_, i) => i.toString(16).padStart(2, "0")).join(":");
const NORMAL = `sha-256 ${FP.toUpperCase()}`;

describe("session descriptions", () => {
  it.each([
    [["sha-256", FP], NORMAL],
    [["SHA-256", ` ${FP.toUpperCase()} `], NORMAL],
    [["sha-1", FP], null],
    [["sha-256", FP.slice(3)], null],
    [["sha-256", FP.replace(/:/g, "")], null],
  ])("normalises %j", ([algorithm, value], want) => {
    expect(normaliseFingerprint(algorithm!, value!)).toBe(want);
  });

  it("takes one fingerprint only when every line agrees", () => {
    const one = `v=0\r\na=fingerprint:sha-256 ${FP}\r\nm=video\r\na=fingerprint:sha-256 ${FP.toUpperCase()}\r\n`;
    expect(sdpFingerprint(one)).toBe(NORMAL);
    expect(sdpFingerprint(`${one}a=fingerprint:sha-256 ${FP.replace("00", "ff")}\r\n`)).toBeNull();
    expect(sdpFingerprint("v=0\r\n")).toBeNull();
  });

  it("strips candidates and their end for block-udp, keeping the rest", () => {
    const sdp = "v=0\r\na=candidate:1 1 udp 1 127.0.0.1 5000 typ host\r\na=end-of-candidates\r\na=mid:0\r\n";
    expect(stripCandidates(sdp)).toBe("v=0\r\na=mid:0\r\n");
  });

  it("uses only stun: servers", () => {
    expect(stunOnly(["stun:127.0.0.1:3478", "turn:x", 5, "stuns:y"])).toEqual([
      { urls: ["stun:127.0.0.1:3478"] },
    ]);
    expect(stunOnly(undefined)).toEqual([]);
  });
});
