// The live state of every room the stream told about, and what its events set off around it:
// expiring captions and bidding rounds, the rooms list's patches and re-reads, a deleted room
// closing, the open room's re-reads and stopping an agent's turn.
import { computed, effect, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { reportSignal } from "../core/reports";
import type { StreamFrame } from "../core/streamTrust";
import type { Place } from "../frame/place";
import type { Room } from "../frame/records";
import { bump, type StreamEvents } from "../frame/streamEvents";
import { toasts as pageToasts, TOAST_WITH_ACTION_MS, type Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { patchRooms } from "./list";
import {
  biddingMs,
  expireBidding,
  expireCaption,
  isLiveEvent,
  reconcileRoom,
  reduceRoom,
  roomIdOf,
  setStopping,
} from "./reduce";
import { EMPTY_ROOM, str, turnKey, type RoomLiveState } from "./state";

// Raised inside the page for every transcript event and room message, with the frame as detail.
export const TRANSCRIPT_EVENT = "vantor:transcript";
export const CAPTION_MS = 8_000;
export const STOP_FAILED = "client.room.stop_failed";

// What the room state reads and changes of the main window's frame.
export interface RoomsFrame {
  readonly place: Signal<Place>;
  readonly rooms: Signal<Room[]>;
  readonly roomUnread: Signal<Readonly<Record<string, number>>>;
  readonly events: Pick<StreamEvents, "handle">;
  loadRooms(): Promise<void>;
}

export interface RoomsLiveOptions {
  now?: () => number;
  toasts?: Toasts;
}

export class RoomsLive {
  // By room id; a room the stream has not spoken of has none.
  readonly states = signal<Readonly<Record<string, RoomLiveState>>>({});
  private readonly now: () => number;
  private readonly toasts: Toasts;
  private readonly openRoom: ReadonlySignal<string | null>;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  // Bumped when the account's state goes, so answers and timers for it change nothing.
  private generation = 0;
  // Learnt from the open room's re-reads: whether turn starts carry their cancelable flag.
  private expectsCancelable = false;
  private readonly gone = new Set<string>();
  private shown: string | null = null;

  constructor(
    private readonly frame: RoomsFrame,
    options: RoomsLiveOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.toasts = options.toasts ?? pageToasts;
    this.openRoom = computed(() => frame.place.value.room);
  }

  state(roomId: string): RoomLiveState {
    return this.states.value[roomId] ?? EMPTY_ROOM;
  }

  start(): () => void {
    const offs = [
      this.frame.events.handle("room", (frame) => this.onFrame(frame)),
      this.frame.events.handle("roomResync", () => {
        const room = this.frame.place.peek().room;
        return room === null ? null : this.reconcile(room, true);
      }),
      effect(() => this.opened(this.openRoom.value)),
    ];
    return () => offs.forEach((off) => off());
  }

  // Sign-out or another account: nothing of the rooms stays.
  clear(): void {
    this.generation++;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.gone.clear();
    this.expectsCancelable = false;
    this.shown = null;
    this.states.value = {};
  }

  // The open room's finals start anew and end with it; opening reads its turns again.
  private opened(room: string | null): void {
    const left = this.shown;
    if (room === left) return;
    this.shown = room;
    if (left !== null) this.update(left, (s) => (s.finals.length ? { ...s, finals: [] } : s));
    if (room === null) return;
    this.update(room, (s) => (s.finals.length ? { ...s, finals: [] } : s));
    void this.reconcile(room, false);
  }

  // A functional update of the latest state of one room.
  private update(roomId: string, change: (state: RoomLiveState) => RoomLiveState): RoomLiveState {
    const states = this.states.peek();
    const current = states[roomId] ?? EMPTY_ROOM;
    const next = change(current);
    if (next !== current) this.states.value = { ...states, [roomId]: next };
    return next;
  }

  private later(ms: number, run: () => void): void {
    const generation = this.generation;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (generation === this.generation) run();
    }, ms);
    this.timers.add(timer);
  }

  onFrame(frame: StreamFrame): void {
    const type = frame.type;
    if (type === "room.message" || type.startsWith("room.transcript."))
      window.dispatchEvent(new CustomEvent(TRANSCRIPT_EVENT, { detail: frame }));
    const roomId = roomIdOf(frame);
    if (!roomId) return;
    if (type === "room.deleted") {
      this.removeRoom(roomId);
      return;
    }
    const open = this.frame.place.peek().room === roomId;
    const live = isLiveEvent(type);
    const next =
      live || type === "room.updated" || type === "room.member.removed"
        ? this.update(roomId, (s) => reduceRoom(s, frame, { now: this.now(), open }))
        : null;
    if (!live) {
      const rooms = this.frame.rooms.peek();
      const patched = patchRooms(rooms, roomId, frame, Math.floor(this.now() / 1000));
      if (patched !== rooms) this.frame.rooms.value = patched;
      void this.frame.loadRooms();
      return;
    }
    switch (type) {
      case "room.session.caption": {
        const key = `${str(frame["session_id"])}:${str(frame["participant_id"])}`;
        const caption = next?.captions[key];
        if (caption)
          this.later(CAPTION_MS, () => this.update(roomId, (s) => expireCaption(s, key, caption.revision)));
        return;
      }
      case "room.bids.start": {
        const round = next?.bidding;
        if (round) this.later(biddingMs(round), () => this.update(roomId, (s) => expireBidding(s, round)));
        return;
      }
      case "room.turn.start":
        if (open && typeof frame["cancelable"] !== "boolean" && this.expectsCancelable)
          void this.reconcile(roomId, false);
        return;
      case "room.message":
        if (!open) bump(this.frame.roomUnread, roomId);
        return;
    }
  }

  // The room is gone for this person: from the list, from the state and, when open, from view.
  removeRoom(roomId: string): void {
    const frame = this.frame;
    this.gone.add(roomId);
    const rooms = frame.rooms.peek();
    if (rooms.some((r) => r.id === roomId)) frame.rooms.value = rooms.filter((r) => r.id !== roomId);
    const states = this.states.peek();
    if (roomId in states) {
      const { [roomId]: _gone, ...rest } = states;
      this.states.value = rest;
    }
    const place = frame.place.peek();
    if (place.room === roomId) {
      frame.place.value = { ...place, room: null };
      this.toasts.show({
        text: t("This Room was deleted, or you’re no longer in it."),
        durationMs: TOAST_WITH_ACTION_MS,
      });
    }
    void frame.loadRooms();
  }

  // "get_room" merged into the latest state; failures wait for the next event or poll.
  async reconcile(roomId: string, resync: boolean): Promise<void> {
    const generation = this.generation;
    let answer: unknown;
    try {
      answer = await invoke("get_room", { roomId });
    } catch {
      return;
    }
    if (generation !== this.generation || this.gone.has(roomId)) return;
    let cancelable: boolean | null = null;
    this.update(roomId, (s) => {
      const merged = reconcileRoom(s, answer, resync);
      cancelable = merged.cancelable;
      return merged.state;
    });
    if (cancelable !== null) this.expectsCancelable = cancelable;
  }

  // The stop button of a live turn. A failure puts the mark back, is reported and comes back to
  // the caller to show.
  async stopTurn(roomId: string, turn: { turnSeq: number; speakerId: string }): Promise<void> {
    const key = turnKey(turn.turnSeq, turn.speakerId);
    const generation = this.generation;
    const was = this.states.peek()[roomId]?.live[key]?.stopping ?? false;
    this.update(roomId, (s) => setStopping(s, key, true));
    try {
      await invoke("cancel_room_turn", { roomId, turnSeq: turn.turnSeq, speakerId: turn.speakerId });
    } catch (error) {
      if (generation === this.generation) this.update(roomId, (s) => setStopping(s, key, was));
      reportSignal(STOP_FAILED, "error");
      throw error;
    }
  }
}
