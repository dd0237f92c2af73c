// The cost of a long draft in a room: 10,000 room.turn.delta frames through the frame's stream
// dispatch into one room's live state.
import { bench, describe } from "vitest";
import { SIGNED_IN } from "../chat/chatTestKit";
import { setTransport } from "../core/bridge";
import { createStreamTrust } from "../core/streamTrust";
import { installMockBridge } from "../core/testing";
import { readStatus } from "../frame/records";
import { createFrameStore } from "../frame/store";
import { createToasts } from "../frame/toasts";

const FRAMES = 10_000;
const ROOM = "room_1";

function applyOnce(): number {
  installMockBridge();
  const store = createFrameStore({ trust: createStreamTrust(), toasts: createToasts() });
  store.setStatus(readStatus(SIGNED_IN)!);
  const off = store.roomsLive.start();
  store.onStreamFrame({ type: "room.turn.start", room_id: ROOM, speaker_id: "ada", turn_seq: 1 });
  const started = performance.now();
  for (let i = 0; i < FRAMES; i++) {
    store.onStreamFrame({
      type: "room.turn.delta",
      room_id: ROOM,
      speaker_id: "ada",
      turn_seq: 1,
      delta_seq: i,
      ...(i % 10 === 9 ? { kind: "status", text: `step ${i}` } : { delta: "word " }),
    });
  }
  const total = performance.now() - started;
  const turn = store.roomsLive.state(ROOM).live["1:ada"];
  if (turn?.text.length !== (FRAMES - FRAMES / 10) * 5) throw new Error("the draft did not build");
  off();
  setTransport(null);
  return total;
}

describe("room live state", () => {
  let runs = 0;
  let sum = 0;
  bench(
    `${FRAMES} room.turn.delta frames into one room`,
    () => {
      sum += applyOnce();
      runs++;
    },
    {
      iterations: 5,
      teardown: () => {
        if (!runs) return;
        const total = sum / runs;
        console.log(
          `${FRAMES} room.turn.delta frames: ${total.toFixed(1)} ms total, ${((total / FRAMES) * 1000).toFixed(2)} µs per frame (mean of ${runs})`,
        );
        runs = 0;
        sum = 0;
      },
    },
  );
});
