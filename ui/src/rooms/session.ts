// One open Room: its record, the merged messages, the reads that keep them fresh, this device's
// presence, the catch-up and the actions of its header, menu, members and contract band.
import { batch, effect, signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { deviceId } from "../core/identity";
import { readStored, writeStored } from "../core/storage";
import { describeError, parseHttpError, type JsonObject } from "../errors/nativeErrors";
import type { FrameStore } from "../frame/store";
import {
  bulletsOf,
  CATCHUP_MIN,
  highestId,
  mergeMessages,
  readPage,
  readRoom,
  SEEN_KEY_PREFIX,
  unseenOf,
  type Known,
  type RoomMessage,
  type Self,
} from "./records";

export const ROOM_POLL_MS = 30_000;
export const PRESENCE_MS = 5_000;
export const WAIVE_REASON = "Waived by the Room controller";

export type RoomBusy =
  "rename" | "pause" | "archive" | "close" | "delete" | "members" | "obligation" | "older";

export function readSeen(roomId: string): number | null {
  const raw = readStored(SEEN_KEY_PREFIX + roomId);
  if (raw === null || raw.trim() === "") return null;
  const value = Number(raw);
  return Number.isFinite(value) ? value : null;
}

// Only ever raised.
export function raiseSeen(roomId: string, id: number | null): void {
  if (id === null) return;
  const was = readSeen(roomId);
  if (was === null || id > was) writeStored(SEEN_KEY_PREFIX + roomId, String(id));
}

// What the frame knows of the user's workspace role: true or false when known, else null.
export function adminOf(store: Pick<FrameStore, "role" | "workspaceAdmin">): Known {
  const role = store.role.value;
  if (role !== null) return role === "owner" || role === "admin";
  return store.workspaceAdmin.value;
}

// The writes are chosen by name at run time.
const call = invoke as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

const visible = () => document.visibilityState !== "hidden";

export class RoomSession {
  readonly room = signal<JsonObject | null>(null);
  readonly selfId = signal<string | null>(null);
  readonly contract = signal<JsonObject | null>(null);
  readonly messages = signal<readonly RoomMessage[]>([]);
  readonly nextBefore = signal<number | null>(null);
  readonly hasMore = signal(false);
  readonly error = signal<string | null>(null);
  readonly busy = signal<ReadonlySet<RoomBusy>>(new Set());
  // The catch-up's bullets once it answered with some; null when there is none to show.
  readonly bullets = signal<readonly string[] | null>(null);
  // The seen id as it was when the Room opened: the new-since-you-left mark stays where it was.
  readonly seenAtOpen: number | null;
  private stopped = false;
  private catchupAsked = false;
  private pageRead = false;
  private liveRoom: JsonObject | null = null;
  private liveContract: JsonObject | null = null;
  private readonly offs: Array<() => void> = [];

  constructor(
    private readonly store: FrameStore,
    readonly roomId: string,
  ) {
    this.seenAtOpen = readSeen(roomId);
  }

  get self(): Self {
    return { memberId: this.selfId.value, name: this.store.status.value?.name ?? null };
  }

  start(): () => void {
    const { store, roomId } = this;
    store.markRoomRead(roomId);
    void this.readAll();
    const poll = setInterval(() => void this.readAll(), ROOM_POLL_MS);
    this.presence(visible());
    const beat = setInterval(() => visible() && this.presence(true), PRESENCE_MS);
    const onVisibility = () => {
      this.presence(visible());
      if (visible()) this.raiseSeen();
    };
    document.addEventListener("visibilitychange", onVisibility);
    this.offs.push(
      () => clearInterval(poll),
      () => clearInterval(beat),
      () => document.removeEventListener("visibilitychange", onVisibility),
      // Finals of the stream join the list; room and contract updates replace the local ones.
      // Only what changed is taken: any room's event wakes this, and a later read may be newer.
      effect(() => {
        const live = store.roomsLive.state(roomId);
        if (live.finals.length) this.merge(live.finals);
        if (live.room && live.room !== this.liveRoom) this.room.value = live.room;
        if (live.contract && live.contract !== this.liveContract) this.contract.value = live.contract;
        this.liveRoom = live.room;
        this.liveContract = live.contract;
      }),
      effect(() => {
        this.messages.value;
        if (visible()) this.raiseSeen();
      }),
    );
    return () => this.stop();
  }

  private stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.offs.forEach((off) => off());
    this.presence(false);
  }

  private presence(focused: boolean): void {
    if (this.stopped && focused) return;
    invoke("room_presence", { roomId: this.roomId, focused, deviceId: deviceId() }).catch(() => {});
  }

  private raiseSeen(): void {
    raiseSeen(this.roomId, highestId(this.messages.peek()));
  }

  private merge(incoming: readonly unknown[]): void {
    const next = mergeMessages(this.messages.peek(), incoming);
    if (next !== this.messages.peek()) this.messages.value = next;
  }

  // Messages a post answered with.
  mergeIncoming(incoming: readonly unknown[]): void {
    if (!this.stopped) this.merge(incoming);
  }

  // The catch-up waits for both reads: whose messages are the user's own needs the self id.
  async readAll(): Promise<void> {
    await Promise.all([this.readRoom(), this.readFirstPage()]);
    if (this.pageRead && !this.stopped) this.maybeCatchUp();
  }

  // A 404 means the Room is gone for this person: the live state closes it.
  async readRoom(): Promise<void> {
    let answer: unknown;
    try {
      answer = await invoke("get_room", { roomId: this.roomId });
    } catch (error) {
      if (!this.stopped && parseHttpError(error)?.status === 404)
        this.store.roomsLive.removeRoom(this.roomId);
      return;
    }
    const read = readRoom(answer);
    if (this.stopped || !read) return;
    batch(() => {
      this.room.value = read.room;
      this.selfId.value = read.selfId;
      this.contract.value = read.contract;
    });
  }

  async readFirstPage(): Promise<void> {
    let page;
    try {
      page = readPage(await invoke("get_room_messages", { roomId: this.roomId }));
    } catch {
      return;
    }
    if (this.stopped || !page) return;
    const first = !this.pageRead;
    this.pageRead = true;
    batch(() => {
      this.merge(page.messages);
      if (first) {
        this.nextBefore.value = page.nextBefore;
        this.hasMore.value = page.hasMore;
      }
    });
  }

  async loadOlder(): Promise<void> {
    const before = this.nextBefore.peek();
    if (before === null || this.busy.peek().has("older")) return;
    await this.run("older", async () => {
      const page = readPage(await invoke("get_room_messages", { roomId: this.roomId, before }));
      if (this.stopped || !page) return;
      batch(() => {
        this.merge(page.messages);
        this.nextBefore.value = page.nextBefore;
        this.hasMore.value = page.hasMore;
      });
    });
  }

  unseen(): RoomMessage[] {
    return unseenOf(this.messages.value, this.seenAtOpen, this.self);
  }

  // Decided once per opening, on the first page: when at least three messages came in since the
  // user was last here.
  private maybeCatchUp(): void {
    const since = this.seenAtOpen;
    if (this.catchupAsked) return;
    this.catchupAsked = true;
    if (since === null || unseenOf(this.messages.peek(), since, this.self).length < CATCHUP_MIN) return;
    invoke("room_catchup", { roomId: this.roomId, since }).then(
      (answer) => {
        if (this.stopped) return;
        const bullets = bulletsOf(answer);
        if (bullets.length) this.bullets.value = bullets;
      },
      () => {},
    );
  }

  dismissCatchup(): void {
    this.bullets.value = null;
  }

  // ---- actions: each re-reads the Room (a write may answer nothing) and the sidebar's list

  private async run(kind: RoomBusy, work: () => Promise<void>): Promise<boolean> {
    this.busy.value = new Set([...this.busy.peek(), kind]);
    this.error.value = null;
    try {
      await work();
      return true;
    } catch (error) {
      if (!this.stopped) this.error.value = describeError(error);
      return false;
    } finally {
      const next = new Set(this.busy.peek());
      next.delete(kind);
      this.busy.value = next;
    }
  }

  private async write(kind: RoomBusy, cmd: string, args: Record<string, unknown>): Promise<boolean> {
    const done = await this.run(kind, async () => {
      await call(cmd, { roomId: this.roomId, ...args });
    });
    if (done) {
      void this.store.loadRooms();
      if (!this.stopped) await this.readRoom();
    }
    return done;
  }

  rename(title: string): Promise<boolean> {
    return this.write("rename", "rename_room", { title });
  }

  setPaused(paused: boolean): Promise<boolean> {
    return this.write("pause", paused ? "pause_room" : "unpause_room", {});
  }

  unarchive(): Promise<boolean> {
    return this.write("archive", "unarchive_room", {});
  }

  addAgent(name: string): Promise<boolean> {
    return this.write("members", "edit_room_members", { add: [name], remove: [] });
  }

  removeMember(memberId: string): Promise<boolean> {
    return this.write("members", "edit_room_members", { add: [], remove: [memberId] });
  }

  obligation(
    obligationId: string,
    action: "retry" | "waive" | "reassign",
    assigneeId = "",
  ): Promise<boolean> {
    const version = this.contract.peek()?.["version"];
    return this.write("obligation", "update_room_obligation", {
      obligationId,
      action,
      expectedVersion:
        typeof version === "number" && Number.isInteger(version) && version >= 0 ? version : null,
      reason: action === "waive" ? WAIVE_REASON : "",
      assigneeId,
    });
  }

  // Archive, close and delete end with the Room view closed and the list read again.
  private async leaving(kind: RoomBusy, cmd: string): Promise<boolean> {
    const done = await this.run(kind, async () => {
      await call(cmd, { roomId: this.roomId });
    });
    if (!done) return false;
    const place = this.store.place.peek();
    if (place.room === this.roomId) this.store.place.value = { ...place, room: null };
    void this.store.loadRooms();
    return true;
  }

  archive(): Promise<boolean> {
    return this.leaving("archive", "archive_room");
  }

  close(): Promise<boolean> {
    return this.leaving("close", "close_room");
  }

  hardDelete(): Promise<boolean> {
    return this.leaving("delete", "hard_delete_room");
  }
}
