import { describe, expect, it } from "vitest";
import { readStored, writeStored } from "../core/storage";
import {
  behindSinceKey,
  fnv1aHex,
  hostBannerText,
  hostMacos,
  hostNotices,
  LEGACY_BEHIND_SINCE_KEY,
  listedNotices,
  nextBehindSince,
  readHostUpdates,
  updateBehindSince,
  type HostUpdate,
} from "./hostUpdates";
import { isBehind } from "./versions";

const HOUR = 60 * 60_000;
const NOW = 1_800_000_000_000;

function host(id: string, extra: Partial<HostUpdate> = {}): HostUpdate {
  return {
    id,
    name: id[0]!.toUpperCase() + id.slice(1),
    running: "0.2.460",
    latest: "0.2.470",
    offline: false,
    verified: true,
    autoUpdate: true,
    adminNeeded: false,
    minimumMacos: null,
    ...extra,
  };
}

describe("version comparison", () => {
  it.each([
    ["v1.2.3", "1.2.4", true],
    [" 1.2.3 ", "v1.3.0", true],
    ["1.2.10", "1.2.9", false],
    ["1.0.0+abc", "1.0.0", false],
    ["0.9.9", "1.0.0+g123", true],
    ["1.2", "1.3.0", false],
    ["1.2.3", "x", false],
    ["x", "1.0.0", false],
    [null, "1.0.0", false],
  ])("%j behind %j: %s", (running, latest, behind) => {
    expect(isBehind(running, latest)).toBe(behind);
  });
});

describe("reading host_software_updates", () => {
  it("keeps rows with an id and reads missing flags as unknown", () => {
    const hosts = readHostUpdates([
      { id: "d", name: "", running: null, latest: null, offline: true, verified: false },
      { id: "", name: "nameless" },
      "junk",
      { id: "e", name: " Studio ", running: "1.4.0", latest: "1.5.0", verified: true, autoUpdate: null },
    ]);
    expect(hosts?.map((h) => [h.id, h.name, h.offline, h.verified, h.autoUpdate])).toEqual([
      ["d", "", true, false, null],
      ["e", "Studio", false, true, null],
    ]);
    expect(readHostUpdates({ hosts: [] })).toBeNull();
  });
});

describe("the behind-since map", () => {
  it("hashes the account scope over UTF-16 code units", () => {
    expect(fnv1aHex("")).toBe("811c9dc5");
    expect(fnv1aHex("a")).toBe("e40c292c");
    // a unit above 0xff and a surrogate pair, each unit folded whole (not their UTF-8 bytes)
    expect(fnv1aHex("ā😀")).toBe("dbf84899");
    expect(behindSinceKey("https%3A%2F%2Fcoord.test|pat@example.com")).toBe(
      "a2a.hostUpdate.behindSince.7e46b586",
    );
  });

  it("keeps, restarts and drops records", () => {
    const before = {
      same: { running: "0.2.460", since: NOW - 5 * HOUR },
      moved: { running: "0.2.459", since: NOW - 5 * HOUR },
      future: { running: "0.2.460", since: NOW + HOUR },
      caughtUp: { running: "0.2.460", since: NOW - 5 * HOUR },
    };
    const next = nextBehindSince(
      before,
      [
        host("same"),
        host("moved"),
        host("future"),
        host("caughtUp", { running: "0.2.470" }),
        host("fresh", { offline: true }),
      ],
      NOW,
    );
    expect(next).toEqual({
      same: { running: "0.2.460", since: NOW - 5 * HOUR },
      moved: { running: "0.2.460", since: NOW },
      future: { running: "0.2.460", since: NOW },
      fresh: { running: "0.2.460", since: NOW },
    });
  });

  it("is stored per account and removes the older key when written", () => {
    writeStored(LEGACY_BEHIND_SINCE_KEY, '{"old":{"running":"0.1.0","since":1}}');
    updateBehindSince("scope-a", [host("a")], NOW);
    const again = updateBehindSince("scope-a", [host("a")], NOW + HOUR);
    expect(again["a"]).toEqual({ running: "0.2.460", since: NOW });
    expect(JSON.parse(readStored(behindSinceKey("scope-a"))!)).toEqual(again);
    expect(readStored(LEGACY_BEHIND_SINCE_KEY)).toBeNull();
    expect(updateBehindSince("scope-b", [host("a")], NOW + HOUR)["a"]?.since).toBe(NOW + HOUR);
  });

  it("starts again over an unreadable stored map", () => {
    writeStored(behindSinceKey("s"), '{"a":{"running":5,"since":"x"}}');
    expect(updateBehindSince("s", [host("a")], NOW)).toEqual({ a: { running: "0.2.460", since: NOW } });
  });
});

describe("which hosts are listed", () => {
  const classify = (hosts: HostUpdate[], since = {}, dismissed: string[] = []) => {
    const notices = hostNotices(hosts, since, new Set(dismissed), NOW);
    return {
      byHand: notices.byHand.map((n) => n.key),
      overnight: notices.overnight.map((n) => n.key),
    };
  };

  it("sorts hosts into by hand and overnight", () => {
    expect(
      classify([
        host("old", { running: "0.2.457" }),
        host("new", { running: "0.2.458" }),
        host("manual", { autoUpdate: false }),
        host("admin", { adminNeeded: true }),
        host("unknown", { autoUpdate: null, adminNeeded: null }),
        host("offline", { offline: true, running: "0.1.0" }),
        host("unverified", { verified: false, running: "0.1.0" }),
        host("current", { running: "0.2.470" }),
        host("odd", { running: "dev" }),
      ]),
    ).toEqual({
      byHand: ["old:0.2.470", "manual:0.2.470", "admin:0.2.470"],
      overnight: ["new:tonight:0.2.458", "unknown:tonight:0.2.460"],
    });
  });

  it("moves an overnight host to by hand after more than 24 h on one version", () => {
    const at = (since: number, running = "0.2.458") => ({ a: { running, since } });
    const hosts = [host("a", { running: "0.2.458" })];
    expect(classify(hosts, at(NOW - 24 * HOUR)).overnight).toEqual(["a:tonight:0.2.458"]);
    expect(classify(hosts, at(NOW - 24 * HOUR - 1)).byHand).toEqual(["a:0.2.470"]);
    expect(classify(hosts, at(NOW - 48 * HOUR, "0.2.457")).overnight).toEqual(["a:tonight:0.2.458"]);
  });

  it("leaves dismissed hosts out", () => {
    const hosts = [host("a", { autoUpdate: false }), host("b")];
    expect(classify(hosts, {}, ["a:0.2.470"])).toEqual({ byHand: [], overnight: ["b:tonight:0.2.460"] });
    expect(classify(hosts, {}, ["a:0.2.460", "b:0.2.470"]).overnight).toEqual(["b:tonight:0.2.460"]);
  });
});

describe("the Host banner", () => {
  it.each([
    [["13.0"], "13"],
    [["14.0.0", "13.5"], "14"],
    [["13.10", "13.9"], "13.10"],
    [["x", "12"], "12"],
    [["15.1.2.3", "1.2.x"], null],
    [[], null],
  ])("the minimum macOS of %j is %j", (versions, expected) => {
    expect(hostMacos(versions.map((v, i) => host(`h${i}`, { minimumMacos: v })))).toBe(expected);
  });

  const text = (hosts: HostUpdate[]) => hostBannerText(listedNotices(hostNotices(hosts, {}, new Set(), NOW)));

  it.each([
    [
      "one overnight host by name",
      [host("studio")],
      "A Vantor Host update installs on Studio tonight, unless automatic updates are turned off there.",
    ],
    [
      "several overnight hosts",
      [host("a"), host("b")],
      "A Vantor Host update installs on 2 of your computers tonight, unless automatic updates are turned off there.",
    ],
    [
      "one overnight host without a name",
      [host("a", { name: "" })],
      "A Vantor Host update installs on 1 of your computers tonight, unless automatic updates are turned off there.",
    ],
    [
      "one by hand with a minimum macOS",
      [host("studio", { running: "1.4.0", latest: "1.5.0", autoUpdate: false, minimumMacos: "13.0" })],
      "Vantor Host 1.5.0 is available for Studio if it runs macOS 13 or later. Open Vantor Host on that computer and choose Check for updates.",
    ],
    [
      "one by hand without one",
      [host("studio", { autoUpdate: false }), host("b")],
      "Vantor Host 0.2.470 is available for Studio. Open Vantor Host on that computer and choose Check for updates.",
    ],
    [
      "several by hand, named in a list",
      [
        host("ada", { adminNeeded: true, minimumMacos: "12.0" }),
        host("bo", { running: "0.2.1", minimumMacos: "14.0.0" }),
        host("cy", { autoUpdate: false }),
      ],
      "A Vantor Host update is available for Ada, Bo, and Cy. Open Vantor Host on each of them and choose Check for updates. New versions of Vantor Host need macOS 14 or later.",
    ],
    ["nothing behind", [host("a", { running: "0.2.470" })], null],
  ])("%s", (_, hosts, expected) => {
    expect(text(hosts)).toBe(expected);
  });
});
