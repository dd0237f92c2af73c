// The names of the events between main and an agent's views.
export const PANEL_HELLO = "agent-panel:hello";
export const PANEL_BYE = "agent-panel:bye";
export const PANEL_STATE = "agent-panel:state";
export const PANEL_SEND = "agent-panel:send";
export const PANEL_SENT = "agent-panel:sent";
export const PANEL_STOP = "agent-panel:stop";
export const PANEL_OPEN_MAIN = "agent-panel:open-main";
export const PANEL_OPEN = "agent-panel:open";
export const PANEL_VIEW = "agent-panel:view";
export const PANEL_HOLD = "agent-panel:hold";
// Between a popped-out window and its own panel.
export const PANEL_READY = "agent-panel:ready";
export const PANEL_CAPTURE = "agent-panel:capture";
export const PANEL_CAPTURED = "agent-panel:captured";
export const PANEL_CLEAR_PINS = "agent-panel:clear-pins";
export const PANEL_CLOSE = "agent-panel:close";

export const MAIN_LABEL = "main";
