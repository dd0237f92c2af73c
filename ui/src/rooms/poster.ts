// The Room composer's state: the draft, this device's typing reports and posting through the
// wake-aware sender.
import { batch, signal } from "@preact/signals";
import { fireAndForget, invoke } from "../core/bridge";
import { deviceId } from "../core/identity";
import { reportSignal } from "../core/reports";
import { describeError, isJsonObject } from "../errors/nativeErrors";
import { agentWaking, withWakingRetry } from "../errors/retry";
import type { CellWakeGate } from "../core/cellWake";
import { t } from "../i18n";
import { appendMention } from "./mentions";
import type { RoomMember } from "./records";

export const TYPING_IDLE_MS = 3_000;
export const POST_FAILED = "client.room.post_failed";

// What posting needs of the open Room.
export interface PostTarget {
  readonly roomId: string;
  mergeIncoming(messages: readonly unknown[]): void;
  readFirstPage(): Promise<void>;
}

export class RoomPoster {
  readonly draft = signal("");
  readonly posting = signal(false);
  readonly waking = signal(false);
  readonly error = signal<string | null>(null);
  private typing = false;
  private idle: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly target: PostTarget,
    private readonly gate?: CellWakeGate,
  ) {}

  get roomId(): string {
    return this.target.roomId;
  }

  private report(typing: boolean): void {
    fireAndForget("room_typing", { roomId: this.target.roomId, typing, deviceId: deviceId() });
  }

  private stopTyping(): void {
    if (this.idle !== null) clearTimeout(this.idle);
    this.idle = null;
    if (!this.typing) return;
    this.typing = false;
    this.report(false);
  }

  // A keystroke changed the draft.
  edit(text: string): void {
    this.draft.value = text;
    if (this.stopped) return;
    if (text.trim() === "") {
      this.stopTyping();
      return;
    }
    if (!this.typing) {
      this.typing = true;
      this.report(true);
    }
    if (this.idle !== null) clearTimeout(this.idle);
    this.idle = setTimeout(() => {
      this.idle = null;
      this.stopTyping();
    }, TYPING_IDLE_MS);
  }

  mention(member: RoomMember): void {
    this.edit(appendMention(this.draft.peek(), member));
  }

  // The Room view is going: no typing report outlives it.
  stop(): void {
    this.stopTyping();
    this.stopped = true;
  }

  // Posts the trimmed draft. The message may reach the Room even when the call fails: a post
  // the service says may already be there is shown as such, never woken or sent again.
  async send(): Promise<void> {
    const text = this.draft.peek().trim();
    if (!text || this.posting.peek() || this.stopped) return;
    batch(() => {
      this.draft.value = "";
      this.posting.value = true;
      this.error.value = null;
    });
    this.stopTyping();
    const { roomId } = this.target;
    try {
      const answer = await withWakingRetry(() => invoke("post_room_message", { roomId, text }), {
        proceed: () => !this.stopped,
        onWaking: () => {
          this.waking.value = true;
        },
        ...(this.gate ? { gate: this.gate } : {}),
      });
      if (this.stopped) return;
      if (isJsonObject(answer) && Array.isArray(answer["messages"]))
        this.target.mergeIncoming(answer["messages"]);
      else await this.target.readFirstPage();
    } catch (error) {
      reportSignal(POST_FAILED, "error");
      if (this.stopped) return;
      const waking = agentWaking(error);
      if (waking?.code === "agent_waking") {
        this.error.value = t(
          "An Agent in this Room is taking longer than usual to wake up, so your message wasn’t posted. It’s back in the composer; try again in a moment.",
        );
        if (waking.retrySafe && this.draft.peek() === "") this.draft.value = text;
      } else if (waking?.code === "agent_waking_after_send") {
        this.error.value = t(
          "An Agent in this Room was waking up when you posted, and Vantor couldn’t confirm your message went through. Check the Room before you post it again.",
        );
      } else {
        this.error.value = describeError(error);
      }
    } finally {
      batch(() => {
        this.posting.value = false;
        this.waking.value = false;
      });
    }
  }

  // Spoken text goes to the Room as it is: the post has no place for a voice context. Throws
  // when it was not posted, so the voice can say so.
  async postSpoken(text: string): Promise<void> {
    const said = text.trim();
    if (!said || this.stopped) throw new Error(t("Your message couldn’t be sent."));
    const { roomId } = this.target;
    const answer = await withWakingRetry(() => invoke("post_room_message", { roomId, text: said }), {
      proceed: () => !this.stopped,
      ...(this.gate ? { gate: this.gate } : {}),
    });
    if (this.stopped) return;
    if (isJsonObject(answer) && Array.isArray(answer["messages"]))
      this.target.mergeIncoming(answer["messages"]);
    else await this.target.readFirstPage();
  }
}
