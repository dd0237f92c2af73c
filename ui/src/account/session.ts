// Signing in, completing a sign-in that came back as a link, signing out and the end of a
// session the core decided on. The frame's store holds the state; these are its flows.
import { signal, type Signal } from "@preact/signals";
import { invoke, openUrl } from "../core/bridge";
import { device } from "../core/device";
import { confirmDialog } from "../app/dialogs";
import { accountLanguage, t } from "../i18n";
import { describeError, isJsonObject, nativeErrorMessage } from "../errors/nativeErrors";
import { clearAccountKeys, readStored, writeStored } from "../core/storage";
import { consoleBase } from "./consolePages";
import { readStatus, type SessionStatus } from "../frame/records";
import { resetSetupCaches } from "../setup/requests";
import { endVoiceConversations } from "../voice/conversation/active";
import { resetSpokenLanguage } from "../voice/chooser";

export type Provider = "google" | "apple" | "email";
export const PROVIDERS: readonly Provider[] = ["google", "apple", "email"];

export const SIGNED_IN_BEFORE_KEY = "a2a.signed-in-before";
export const AGENT_MRU_KEY = "a2a.agentMru";

// Sign-in runs of each store; the busy flag stays up while any of them runs.
// What signing in and out needs of the frame.
export interface SessionFrame {
  readonly status: Signal<SessionStatus | null>;
  readonly signInBusy: Signal<boolean>;
  readonly signInError: Signal<string | null>;
  signedInWith(status: SessionStatus): void;
  dropAccount(): void;
  go(): Promise<void>;
}

const runs = new WeakMap<SessionFrame, number>();

function busy(store: SessionFrame, delta: 1 | -1): void {
  const n = Math.max(0, (runs.get(store) ?? 0) + delta);
  runs.set(store, n);
  store.signInBusy.value = n > 0;
}

async function finishSignIn(store: SessionFrame, send: () => Promise<unknown>): Promise<void> {
  store.signInError.value = null;
  busy(store, 1);
  try {
    const status = readStatus(await send());
    if (status) store.signedInWith(status);
  } catch (error) {
    store.signInError.value = describeError(error);
  } finally {
    busy(store, -1);
  }
}

// The browser sign-in with one provider. On a phone the sign-in comes back as a link.
export async function signIn(store: SessionFrame, provider: Provider): Promise<void> {
  if (store.signInBusy.value) return;
  const status = store.status.value;
  if (status?.isMobile) {
    store.signInError.value = null;
    try {
      const url = await invoke("mobile_login_url", { provider });
      if (typeof url !== "string" || url === "")
        throw new Error(t("Couldn’t open your browser. Try again in a moment."));
      await openUrl(url);
    } catch (error) {
      store.signInError.value = describeError(error);
    }
    return;
  }
  await finishSignIn(store, () =>
    invoke("coordinator_sign_in", { provider, baseUrl: status?.baseUrl ?? null }),
  );
}

// A sign-in link came back with its code; the core checks that this client started it.
export function completeSignIn(store: SessionFrame, code: string): Promise<void> {
  return finishSignIn(store, () => invoke("coordinator_complete_sign_in", { code }));
}

// Up while the account's local state is being taken down; the device badge and widget wait.
export const signingOut = signal(false);

// Everything the account left in this window goes; the status is read again.
async function takeDown(
  store: SessionFrame,
  command: "coordinator_sign_out" | "coordinator_forget_session",
): Promise<void> {
  signingOut.value = true;
  try {
    // A live voice session ends with the account, before its session is gone.
    endVoiceConversations();
    await device.reset().catch(() => false);
    await invoke(command).catch(() => {});
    store.dropAccount();
    clearAccountKeys();
    resetSetupCaches();
    accountLanguage.signedOut();
    resetSpokenLanguage();
    const status = store.status.value;
    if (status) store.status.value = { ...status, signedIn: false };
  } finally {
    signingOut.value = false;
  }
  void store.go();
}

// Asks first; answers whether the person went through with it.
export async function signOut(
  store: SessionFrame,
  confirm: typeof confirmDialog = confirmDialog,
): Promise<boolean> {
  const sure = await confirm({
    title: t("Sign out of Vantor?"),
    message: t("You’ll need to sign in again on this device to see your Agents."),
    confirmLabel: t("Sign out"),
  });
  if (!sure) return false;
  await takeDown(store, "coordinator_sign_out");
  return true;
}

// The same sentence as the core's step-up error.
const STEP_UP = nativeErrorMessage("session.step_up")!;

export function sessionEndedMessage(payload: unknown): string {
  const reason = isJsonObject(payload) ? payload["reason"] : null;
  if (reason === "expired") return t("Your sign-in expired. Sign in again.");
  return t(STEP_UP);
}

// The core already dropped the session: nothing is revoked, only forgotten here.
export async function sessionEnded(store: SessionFrame, payload: unknown): Promise<void> {
  const message = sessionEndedMessage(payload);
  await takeDown(store, "coordinator_forget_session");
  store.signInError.value = message;
}

// Someone has been here before: the status knows the e-mail, or this device remembers.
export function isReturningPerson(status: SessionStatus | null): boolean {
  if (status?.email) return true;
  return readStored(SIGNED_IN_BEFORE_KEY) === "1" || readStored(AGENT_MRU_KEY) !== null;
}

export function noteSignedIn(status: SessionStatus | null): void {
  if (status?.signedIn) writeStored(SIGNED_IN_BEFORE_KEY, "1");
}

// "Request access": the sign-up page of the console, in the browser.
export async function requestAccess(store: SessionFrame): Promise<void> {
  try {
    await openUrl(`${await consoleBase()}/signup`);
  } catch {
    store.signInError.value = t("Couldn’t open your browser. Try again in a moment.");
  }
}
