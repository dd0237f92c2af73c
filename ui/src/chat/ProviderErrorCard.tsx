// What to do after the AI service failed a reply: billing, waiting, or a safe retry.
import { useEffect, useState } from "preact/hooks";
import { formatNumber, t } from "../i18n";
import type { JsonRecord } from "./records";

export const BILLING_PATH = "/settings?section=billing";
export const LOCAL_MODELS_PATH = "/models/deployments/local";

const flag = (value: unknown): boolean =>
  value === true ||
  (typeof value === "string" && value.trim() !== "" && value !== "none" && value !== "false");

// Whole seconds until the service allows a retry; 0 once it does.
function waitSeconds(info: JsonRecord, nowMs: number): number {
  const at = info["retry_allowed_at"];
  if (typeof at !== "number" || !Number.isFinite(at)) return 0;
  return Math.max(0, Math.ceil(at - nowMs / 1000));
}

export function ProviderErrorCard({
  info,
  onOpenPage,
  onRetry,
}: {
  info: JsonRecord;
  onOpenPage: (path: string, label: string) => void;
  onRetry: (() => void) | null;
}) {
  const [now, setNow] = useState(Date.now());
  const wait = waitSeconds(info, now);
  useEffect(() => {
    if (wait <= 0) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [wait > 0]);

  const status = info["http_status"];
  const action = info["action"];
  if (status === 402 && (action === "add_credits" || action === "review_billing")) {
    const credits = action === "add_credits";
    return (
      <section
        class="vantor-chat-provider"
        role="group"
        aria-label={credits ? t("More credits needed") : t("Paid work is paused")}
      >
        <h3>{credits ? t("More credits needed") : t("Paid work is paused")}</h3>
        <p>
          {credits
            ? t(
                "Add credits, or choose another way to think: your ChatGPT plan, a free model on your computer, or your own key.",
              )
            : info["type"] === "payment_pending"
              ? t("Your credit purchase is awaiting payment confirmation. Continue after the credits arrive.")
              : t(
                  "Vantor is verifying outstanding provider charges. Buying more credits does not resolve this check.",
                )}
        </p>
        <p>
          {t(
            "Your completed work is saved. Continue this conversation when ready; completed actions will not be automatically replayed.",
          )}
        </p>
        <div class="vantor-chat-provider-actions">
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            onClick={() => onOpenPage(BILLING_PATH, t("Billing"))}
          >
            {t("Open billing")}
          </button>
          {credits ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => onOpenPage(LOCAL_MODELS_PATH, t("Local models"))}
            >
              {t("Use a free model on your computer")}
            </button>
          ) : null}
        </div>
      </section>
    );
  }

  const ambiguous = flag(info["tool_effect_may_have_occurred"]) || flag(info["spend_ambiguity"]);
  const retryable = info["retryable"] === true;
  const seconds = formatNumber(wait);
  let advice: string;
  if (ambiguous)
    advice = t("Some steps may already be complete. Ask the Agent to check its progress before continuing.");
  else if (retryable)
    advice =
      wait > 0
        ? t("Try again in {seconds}.", { seconds })
        : t("This step can be retried. Any earlier work remains in the conversation.");
  else advice = t("Ask the Agent to check its progress before continuing.");
  const requestRef = typeof info["request_ref"] === "string" ? info["request_ref"] : "";
  const title = status === 429 ? t("The AI service is busy") : t("The AI service couldn’t finish");
  return (
    <section class="vantor-chat-provider" role="group" aria-label={title}>
      <h3>{title}</h3>
      <p>{advice}</p>
      {requestRef ? (
        <details class="vantor-chat-collapsed">
          <summary>{t("Details")}</summary>
          <div class="vantor-chat-raw">{t("Request {requestRef}", { requestRef })}</div>
        </details>
      ) : null}
      {retryable && !ambiguous && onRetry ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={wait > 0}
          onClick={onRetry}
        >
          {wait > 0 ? t("Wait {seconds}", { seconds }) : t("Retry safely")}
        </button>
      ) : null}
    </section>
  );
}
