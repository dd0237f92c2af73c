// Typing reports: the agent hears that the person is writing to it, and when they stopped.
import { fireAndForget } from "../core/bridge";
import { deviceId } from "../core/identity";
import type { ChatCore } from "./chatCore";

export const TYPING_REPEAT_MS = 4_000;

export class TypingReports {
  // The agent whose composer last reported typing, and when (milliseconds).
  private agentId: string | null = null;
  private sentAt = 0;

  constructor(private readonly core: ChatCore) {}

  private send(agentId: string, typing: boolean): void {
    fireAndForget("me_typing", {
      deviceId: deviceId(),
      agent: this.core.fleetNameOf(agentId),
      typing,
      contextId: this.core.thread(agentId)?.contextId ?? null,
    });
  }

  // The composer's text of `agentId` changed.
  changed(agentId: string, text: string): void {
    if (text.trim() === "") {
      if (this.agentId === agentId) this.stop();
      return;
    }
    if (this.agentId !== null && this.agentId !== agentId) this.stop();
    const now = this.core.now();
    if (this.agentId === agentId && now - this.sentAt < TYPING_REPEAT_MS) return;
    this.agentId = agentId;
    this.sentAt = now;
    this.send(agentId, true);
  }

  // Submission, the chat closing, or another composer taking over.
  stop(agentId?: string): void {
    const was = this.agentId;
    if (was === null || (agentId !== undefined && agentId !== was)) return;
    this.agentId = null;
    this.send(was, false);
  }

  // Whose chat is open now: a report for another one ends.
  opened(agentId: string | null): void {
    if (this.agentId !== null && this.agentId !== agentId) this.stop();
  }
}
