import { describe, expect, it } from "vitest";
import { NO_INTERACTION } from "./viewer";
import { ViewerInteractions } from "./interactions";

const AGENT = "https://cell.test/a/ada/";
const ADA = { kind: "agent", id: AGENT } as const;
const seen = (
  window_id: number,
  screen_connected: boolean,
  human_controlling: boolean,
  interaction_seq: number,
) => ({
  window_id,
  screen_connected,
  human_controlling,
  interaction_seq,
});

describe("viewer interaction reports", () => {
  it("joins one computer's views: any connected or in control, the window in control, all inputs", () => {
    const record = new ViewerInteractions();
    expect(record.of(ADA)).toEqual(NO_INTERACTION);
    record.put("main#1", ADA, seen(3, true, false, 2));
    record.put("desktop-x#2", ADA, seen(7, true, true, 5));
    record.put("main#3", { kind: "host", id: AGENT }, seen(9, true, true, 40));
    expect(record.of(ADA)).toEqual(seen(7, true, true, 7));
    // A viewer that goes reports nothing any more.
    record.put("desktop-x#2", ADA, NO_INTERACTION);
    expect(record.of(ADA)).toEqual(seen(3, true, false, 2));
    expect(record.reports.value.size).toBe(2);
  });

  it("takes a forwarded report only from the agent's own desktop window, and only well formed", () => {
    const record = new ViewerInteractions();
    const send = (source: string | null, payload: unknown) => record.received({ source, payload });
    const good = seen(4, true, true, 1);
    send("panel-https___cell_test_a_ada_", { agentId: AGENT, viewer: 1, interaction: good });
    send(null, { agentId: AGENT, viewer: 1, interaction: good });
    send("desktop-https___cell_test_a_bob_", { agentId: AGENT, viewer: 1, interaction: good });
    for (const bad of [
      { ...good, window_id: -1 },
      { ...good, interaction_seq: 1.5 },
      { ...good, screen_connected: "yes" },
      { window_id: 4 },
      null,
    ])
      send("desktop-https___cell_test_a_ada_", { agentId: AGENT, viewer: 1, interaction: bad });
    expect(record.of(ADA)).toEqual(NO_INTERACTION);
    send("desktop-https___cell_test_a_ada_", { agentId: AGENT, viewer: 1, interaction: good });
    expect(record.of(ADA)).toEqual(good);
  });
});
