// The agent hotkey in main: a press opens this computer's agent beside the window in front (or
// its panel on that window when it rides there), and holding it past a moment starts talking.
import type { ReadonlySignal } from "@preact/signals";
import { castIdOf } from "../../agents/rows";
import { emitTo, shellWindow, subscribe, type BridgeEvent } from "../../core/bridge";
import { HostAgent } from "../../desktop/popOut";
import type { RosterItem } from "../../frame/records";
import { PANEL_HOLD } from "../events";
import type { AttachmentMap } from "./attachments";
import { frontWindow, openLocalPanel, openPanel } from "./windows";

export const AGENT_HOTKEY_EVENT = "agent-hotkey";
export const LOCAL_READY_EVENT = "agent-panel:local-ready";
export const ATTACHMENT_PANEL_EVENT = "attachment-panel";
export const HOLD_AFTER_MS = 280;

export interface HotkeyFrame {
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
  readonly threads: ReadonlySignal<readonly string[]>;
  open(agentId: string, options?: { keepPanels?: boolean }): Promise<boolean>;
}

export class AgentHotkey {
  private down = false;
  private press = 0;
  // The panel this press opened, once known, and whether the hold has been sent to it.
  private label: string | null = null;
  private holdDue = false;
  private held = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly frame: HotkeyFrame,
    private readonly attachments: AttachmentMap,
    private readonly hostAgent: HostAgent = new HostAgent(),
  ) {}

  start(): () => void {
    const offs = [
      subscribe<{ down?: unknown }>(AGENT_HOTKEY_EVENT, (e) => this.onKey(e)),
      subscribe<{ label?: unknown }>(LOCAL_READY_EVENT, (e) => this.onReady(e)),
    ];
    return () => {
      offs.forEach((off) => off());
      if (this.timer !== null) clearTimeout(this.timer);
    };
  }

  private onKey(e: BridgeEvent<{ down?: unknown }>): void {
    // Only the core sees the key.
    if (e.source !== null) return;
    const down = e.payload?.down;
    if (down === true) {
      if (this.down) return;
      this.down = true;
      const press = ++this.press;
      this.label = null;
      this.holdDue = false;
      this.held = false;
      this.timer = setTimeout(() => {
        this.timer = null;
        if (press !== this.press || !this.down) return;
        this.holdDue = true;
        this.sendHold();
      }, HOLD_AFTER_MS);
      void this.opened(press);
    } else if (down === false) {
      if (!this.down) return;
      this.down = false;
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.holdDue = false;
      if (this.held && this.label) void emitTo(this.label, PANEL_HOLD, { down: false }).catch(() => {});
      this.held = false;
    }
  }

  private onReady(e: BridgeEvent<{ label?: unknown }>): void {
    if (!this.held || !this.down || !this.label || e.source !== this.label) return;
    void emitTo(this.label, PANEL_HOLD, { down: true }).catch(() => {});
  }

  private sendHold(): void {
    if (!this.holdDue || this.held || !this.down || !this.label) return;
    this.held = true;
    void emitTo(this.label, PANEL_HOLD, { down: true }).catch(() => {});
  }

  private async opened(press: number): Promise<void> {
    const label = await this.openPanel().catch(() => null);
    if (press !== this.press || !label) return;
    this.label = label;
    this.sendHold();
  }

  private async openPanel(): Promise<string | null> {
    const hostName = (await this.hostAgent.name())?.toLowerCase();
    if (!hostName) return null;
    const agent = this.frame.roster.peek().find((r) => r.fleetName.toLowerCase() === hostName);
    if (!agent) return null;
    if (this.attachments.ofAgent(agent.id).length) {
      const front = await frontWindow();
      const attached = front ? this.attachments.get(front.id) : null;
      if (attached && attached.agentId === agent.id) {
        const panel = shellWindow(attached.panel);
        await panel.show().catch(() => {});
        await panel.setFocus().catch(() => {});
        await openPanel(attached.panel, true);
        await emitTo(attached.badge, ATTACHMENT_PANEL_EVENT, { open: true }).catch(() => {});
        return attached.panel;
      }
    }
    const label = await openLocalPanel({ id: agent.id, name: agent.name, castId: castIdOf(agent) }, null);
    if (!this.frame.threads.peek().includes(agent.id)) void this.frame.open(agent.id, { keepPanels: true });
    return label;
  }
}
