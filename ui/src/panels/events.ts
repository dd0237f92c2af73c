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

export const MAIN_LABEL = "main";
