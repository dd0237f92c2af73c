// Who holds the microphone: one voice or recording surface at a time, announced to the others
// by the window event "vantor:voice-owner".
import { confirmDialog } from "../app/dialogs";
import { msg, t } from "../i18n";

export const VOICE_OWNER_EVENT = "vantor:voice-owner";
const STOPS_RECORDING = msg("A conversation is being recorded. Starting this stops the recording. Continue?");

export interface VoiceOwnerDetail {
  owner: string;
}

// The recordings screen says whether a recording runs and how to stop it.
export interface RecordingControl {
  recording(): boolean;
  stop(): void | Promise<void>;
}

let recordingControl: RecordingControl | null = null;

export function setRecordingControl(control: RecordingControl | null): void {
  recordingControl = control;
}

type Confirm = (message: string) => Promise<boolean>;
const askPerson: Confirm = (message) => confirmDialog({ message });

// Takes the microphone for `owner`; false when the person keeps a running recording instead.
// A recording surface takes it over itself, with no question.
export async function claimMicrophone(
  owner: string,
  options: { recording?: boolean; confirm?: Confirm } = {},
): Promise<boolean> {
  const control = recordingControl;
  if (!options.recording && control?.recording()) {
    if (!(await (options.confirm ?? askPerson)(t(STOPS_RECORDING)))) return false;
    await control.stop();
  }
  window.dispatchEvent(new CustomEvent<VoiceOwnerDetail>(VOICE_OWNER_EVENT, { detail: { owner } }));
  return true;
}

// Calls `close` whenever another surface takes the microphone.
export function onMicrophoneTaken(owner: string, close: () => void): () => void {
  const handler = (event: Event) => {
    const detail = (event as CustomEvent<VoiceOwnerDetail>).detail;
    if (detail?.owner !== owner) close();
  };
  window.addEventListener(VOICE_OWNER_EVENT, handler);
  return () => window.removeEventListener(VOICE_OWNER_EVENT, handler);
}
