// What the screen viewer shows of its encryption: the "End-to-end encrypted" button with the
// security code, the alert when that code changed, and why a refused screen is not shown.
import { Lock } from "lucide-preact";
import { useState } from "preact/hooks";
import { msg, t } from "../../i18n";
import type { MessageDescriptor } from "../../i18n/types";
import type { RefusedReason, ScreenCryptoState } from "./session";
import "./e2ee.css";

const ENCRYPTED = msg("End-to-end encrypted");
const CODE = msg("Security code {e2eeCode}");

export const REFUSED_TEXT: Record<RefusedReason, MessageDescriptor> = {
  unsupported: msg(
    "This screen is end-to-end encrypted, and Vantor Chat can’t open it on this device. Update Vantor Chat and this device’s system to see it.",
  ),
  failed: msg(
    "Vantor couldn’t confirm this screen’s encryption, so it isn’t shown. Reconnect the screen to try again.",
  ),
  required: msg(
    "This screen should be end-to-end encrypted, but it isn’t right now, so it isn’t shown. Reconnect the screen to try again.",
  ),
};

// "End-to-end encrypted · Security code 1234 …": the title of the button and of the inline status.
export function encryptedTitle(code: string): string {
  return `${t(ENCRYPTED)} · ${t(CODE, { e2eeCode: code })}`;
}

// Shown in state on; pressing it shows the code until pressed again.
export function EncryptedButton({ code }: { code: string }) {
  const [open, setOpen] = useState(false);
  return (
    <span class="vantor-e2ee">
      <button
        type="button"
        class="vantor-button vantor-button-ghost vantor-e2ee-button"
        title={encryptedTitle(code)}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Lock size={14} aria-hidden="true" />
        {t(ENCRYPTED)}
      </button>
      {open ? (
        <span class="vantor-e2ee-code" role="status">
          {t(CODE, { e2eeCode: code })}
        </span>
      ) : null}
    </span>
  );
}

// State changed: nothing typed is sent until the person trusts the new code.
export function CodeChangedAlert({ code, onTrust }: { code: string; onTrust: () => void }) {
  return (
    <div class="vantor-e2ee-changed" role="alert">
      <p>
        {t(
          "This computer’s security code changed to {e2eeCode}. That happens when the Agent moves to another computer. Until you trust it, nothing you type is sent.",
          { e2eeCode: code },
        )}
      </p>
      <button type="button" class="vantor-button vantor-button-primary" onClick={onTrust}>
        {t("Trust the new code")}
      </button>
    </div>
  );
}

export function RefusedNotice({ reason }: { reason: RefusedReason }) {
  return (
    <p class="vantor-e2ee-refused" role="alert">
      {t(REFUSED_TEXT[reason])}
    </p>
  );
}

// The piece for a state, or nothing while it is off or waiting.
export function E2eeStatus({ state, onTrust }: { state: ScreenCryptoState; onTrust: () => void }) {
  switch (state.state) {
    case "on":
      return <EncryptedButton code={state.code} />;
    case "changed":
      return <CodeChangedAlert code={state.code} onTrust={onTrust} />;
    case "refused":
      return <RefusedNotice reason={state.reason} />;
    default:
      return null;
  }
}
