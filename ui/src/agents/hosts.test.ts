import { describe, expect, it } from "vitest";
import { HOSTS_SHARE_MS, ViewOnlyHosts, viewOnlyMapOf } from "./hosts";

const host = (computerAgents: unknown, viewOnlyReason: unknown = null) => ({
  hostId: "h",
  label: "Studio",
  platform: "macos",
  online: true,
  computerAgents,
  viewOnlyReason,
});

describe("the view-only map", () => {
  it.each([
    ["a host without a reason marks none of its agents", [host(["studio"])], {}],
    ["an empty reason counts as none", [host(["studio"], "")], {}],
    [
      "every agent of a host with a reason gets it, by its name in lower case",
      [host(["Sales", "desk"], "Managed by IT"), host(["studio"])],
      { sales: "Managed by IT", desk: "Managed by IT" },
    ],
    [
      "malformed hosts and names are passed over",
      [null, "x", host("Sales", "r"), host([7, "ok"], "r"), { viewOnlyReason: "r" }],
      { ok: "r" },
    ],
    ["an answer that is not a list is no hosts", { hosts: [host(["a"], "r")] }, {}],
  ])("%s", (_, answer, expected) => {
    expect(Object.fromEntries(viewOnlyMapOf(answer))).toEqual(expected);
  });
});

interface Read {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function hostsUnderTest(signedIn = () => true) {
  let now = 1_000_000;
  const reads: Read[] = [];
  const hosts = new ViewOnlyHosts({
    signedIn,
    now: () => now,
    read: () => new Promise((resolve, reject) => reads.push({ resolve, reject })),
  });
  return { hosts, reads, advance: (ms: number) => (now += ms) };
}

describe("the shared hosts read", () => {
  it("reads once for uses within a minute, again for one after it, and one read at a time", async () => {
    const { hosts, reads, advance } = hostsUnderTest();
    const first = hosts.use();
    void hosts.use();
    expect(reads).toHaveLength(1);
    reads[0]!.resolve([host(["Sales"], "Watch only")]);
    await first;
    expect([hosts.reasonFor("sales"), hosts.reasonFor("SALES")]).toEqual(["Watch only", "Watch only"]);

    advance(HOSTS_SHARE_MS - 1_000);
    await hosts.use();
    expect(reads).toHaveLength(1);

    advance(2_000);
    const again = hosts.use();
    expect(reads).toHaveLength(2);
    // A read that takes long is not started twice, however late the next use comes.
    advance(HOSTS_SHARE_MS * 2);
    void hosts.use();
    expect(reads).toHaveLength(2);
    reads[1]!.resolve([]);
    await again;
    expect(hosts.reasonFor("Sales")).toBeNull();
  });

  it("counts a failed read as no hosts", async () => {
    const { hosts, reads, advance } = hostsUnderTest();
    const first = hosts.use();
    reads[0]!.resolve([host(["sales"], "r")]);
    await first;
    advance(HOSTS_SHARE_MS + 1);
    const failing = hosts.use();
    reads[1]!.reject("HTTP 500: boom");
    await failing;
    expect(hosts.map.value.size).toBe(0);
  });

  it("does not read while signed out", async () => {
    const { hosts, reads } = hostsUnderTest(() => false);
    await hosts.use();
    expect(reads).toHaveLength(0);
  });

  it("forgets the answer on sign-out, drops one still on its way, and reads afresh", async () => {
    const { hosts, reads } = hostsUnderTest();
    const first = hosts.use();
    reads[0]!.resolve([host(["sales"], "r")]);
    await first;
    expect(hosts.map.value.size).toBe(1);

    hosts.clear();
    expect(hosts.map.value.size).toBe(0);
    const second = hosts.use();
    expect(reads).toHaveLength(2);
    hosts.clear();
    reads[1]!.resolve([host(["sales"], "r")]);
    await second;
    expect(hosts.map.value.size).toBe(0);
  });
});
