// One open Room's meeting sessions and capabilities, read while the page is visible, and the
// strip's actions on them.
import { signal } from "@preact/signals";
import { invoke } from "../../core/bridge";
import { uuidV4 } from "../../core/identity";
import { describeError, isJsonObject, type JsonObject } from "../../errors/nativeErrors";
import type { StripAction } from "./model";

export const SESSIONS_POLL_MS = 3_000;
export const CAPABILITIES_POLL_MS = 30_000;

const call = invoke as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
const visible = () => document.visibilityState !== "hidden";

export class MeetingSessions {
  readonly sessions = signal<readonly JsonObject[]>([]);
  // null when unknown or the read failed: meeting actions are off.
  readonly capabilities = signal<JsonObject | null>(null);
  readonly error = signal<string | null>(null);
  readonly busy = signal<string | null>(null);
  private stopped = false;

  constructor(
    readonly roomId: string,
    private readonly uuid: () => string = uuidV4,
  ) {}

  get enabled(): boolean {
    return this.capabilities.value?.["enabled"] === true;
  }

  start(): () => void {
    void this.readSessions();
    void this.readCapabilities();
    const a = setInterval(() => visible() && void this.readSessions(), SESSIONS_POLL_MS);
    const b = setInterval(() => visible() && void this.readCapabilities(), CAPABILITIES_POLL_MS);
    return () => {
      this.stopped = true;
      clearInterval(a);
      clearInterval(b);
    };
  }

  async readSessions(): Promise<void> {
    try {
      const answer = await call("list_room_sessions", { roomId: this.roomId });
      if (this.stopped) return;
      const list = isJsonObject(answer) && Array.isArray(answer["sessions"]) ? answer["sessions"] : [];
      this.sessions.value = list.filter(isJsonObject);
    } catch {
      // The next poll tries again.
    }
  }

  async readCapabilities(): Promise<void> {
    let value: JsonObject | null = null;
    try {
      const answer = await call("get_room_session_capabilities", { roomId: this.roomId });
      const caps = isJsonObject(answer) ? answer["meeting_sessions"] : null;
      value = isJsonObject(caps) ? caps : null;
    } catch {
      value = null;
    }
    if (!this.stopped) this.capabilities.value = value;
  }

  private async write(sessionId: string, cmd: string, args: Record<string, unknown>): Promise<boolean> {
    this.busy.value = sessionId;
    this.error.value = null;
    try {
      await call(cmd, { roomId: this.roomId, sessionId, ...args });
    } catch (error) {
      if (!this.stopped) this.error.value = describeError(error);
      return false;
    } finally {
      if (this.busy.peek() === sessionId) this.busy.value = null;
    }
    await this.readSessions();
    return true;
  }

  act(sessionId: string, action: StripAction): Promise<boolean> {
    switch (action) {
      case "take_part":
        return this.write(sessionId, "set_room_session_mode", { mode: "take_part" });
      case "take_notes":
        return this.write(sessionId, "set_room_session_mode", { mode: "notes" });
      case "admit":
        return this.write(sessionId, "admit_room_session", {});
      case "leave":
        return this.write(sessionId, "end_room_session", {});
    }
  }

  approveCapture(sessionId: string): Promise<boolean> {
    return this.write(sessionId, "approve_room_session_capture", { eventUid: `ui-${this.uuid()}` });
  }
}
