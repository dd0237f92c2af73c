// The UI's own version facts, fixed when the UI is built.
export const UI_VERSION = "0.9.107";
export const UI_COMMIT = "46ff82b";
export const UI_BUILT_AT = "2026-11-17T01:00:54.399Z";

// What the person sees and what issue reports carry.
export const UI_VERSION_TEXT = `${UI_VERSION}+g${UI_COMMIT}`;
