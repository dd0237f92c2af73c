// The daily model allowance under the chat's header: read while the chat is open, with the reset
// for today and the way to the limit's settings.
import { useEffect, useState } from "preact/hooks";
import { nextUtcMidnight } from "../agents/availability";
import { invoke } from "../core/bridge";
import { t } from "../i18n";
import {
  dollars,
  isBlocked,
  isResettable,
  noticeOf,
  percentOf,
  pollDelay,
  readAllowance,
  type Allowance,
  type Notice,
} from "./allowance";
import { useModal } from "../frame/modal";

export const USAGE_SETTINGS_PATH = "/settings?section=usage";

// The allowance of `agentName` (its name in the workspace), read at once, again by use while the
// page is visible and on becoming visible; a failed read hides it.
export function useAllowance(agentName: string): [Allowance | null, (a: Allowance | null) => void] {
  const [allowance, setAllowance] = useState<{ agent: string; value: Allowance | null }>({
    agent: agentName,
    value: null,
  });
  useEffect(() => {
    setAllowance({ agent: agentName, value: null });
    if (!agentName) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const hidden = () => document.visibilityState === "hidden";
    const clear = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const settle = (value: Allowance | null) => {
      if (!live) return;
      setAllowance({ agent: agentName, value });
      clear();
      if (!hidden()) timer = setTimeout(read, pollDelay(value));
    };
    function read() {
      timer = null;
      invoke("agent_inference_budget", { agentName }).then(
        (answer) => settle(readAllowance(answer)),
        () => settle(null),
      );
    }
    const onVisibility = () => {
      clear();
      if (!hidden()) read();
    };
    if (!hidden()) read();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      clear();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [agentName]);
  const current = allowance.agent === agentName ? allowance.value : null;
  return [current, (value) => setAllowance({ agent: agentName, value })];
}

function noticeText(notice: Notice, name: string, now: number): string {
  const time = nextUtcMidnight(now);
  const limit = dollars(notice.scope.limit);
  const used = dollars(notice.scope.used);
  const percent = percentOf(notice.scope);
  switch (notice.kind) {
    case "workspace-blocked":
      return t(
        "Your workspace has reached today's model spending limit ({limit}), so every Agent is paused until {time}.",
        { limit, time },
      );
    case "agent-blocked":
      return t("{name} has used today's model allowance ({limit}) and is paused until {time}.", {
        name,
        limit,
        time,
      });
    case "workspace-warning":
      return t(
        "Your workspace has used {percent} of today's model spending limit ({used} of {limit}). Every Agent pauses when it's reached. It resets at {time}.",
        { percent, used, limit, time },
      );
    case "agent-warning":
      return t(
        "{name} has used {percent} of today's model allowance ({used} of {limit}). It resets at {time}.",
        {
          name,
          percent,
          used,
          limit,
          time,
        },
      );
  }
}

function ResetDialog({
  name,
  agentName,
  limit,
  now,
  onReset,
  onClose,
}: {
  name: string;
  agentName: string;
  limit: number;
  now: number;
  onReset: (a: Allowance | null) => void;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const reset = () => {
    setBusy(true);
    setFailed(false);
    invoke("reset_agent_inference_budget", { agentName }).then(
      (answer) => {
        onReset(readAllowance(answer));
        onClose();
      },
      () => {
        setBusy(false);
        setFailed(true);
      },
    );
  };
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog vantor-chat-allowance-reset"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-allowance-reset-title"
        ref={modal}
      >
        <h2 id="vantor-allowance-reset-title">{t("Reset {name}'s allowance for today?", { name })}</h2>
        <p>
          {t(
            "{name} can spend up to another {limit} on models today. The limit itself doesn't change, and tomorrow starts fresh at {time}.",
            { name, limit: dollars(limit), time: nextUtcMidnight(now) },
          )}
        </p>
        {failed ? (
          <p class="vantor-chat-error" role="alert">
            {t("The allowance couldn't be reset. Try again.")}
          </p>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" onClick={onClose}>
            {t("Cancel")}
          </button>
          <button type="button" class="primary" disabled={busy} onClick={reset}>
            {t("Reset today's allowance")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function AllowanceNotice({
  name,
  agentName,
  allowance,
  onReset,
  openPage,
  now = Date.now,
}: {
  name: string;
  agentName: string;
  allowance: Allowance | null;
  onReset: (a: Allowance | null) => void;
  openPage: (path: string) => void;
  now?: () => number;
}) {
  const [confirming, setConfirming] = useState(false);
  const notice = noticeOf(allowance);
  if (!notice) return null;
  const at = now();
  return (
    <div
      class={`vantor-chat-allowance ${isBlocked(notice) ? "is-danger" : "is-warning"}`}
      role="status"
      data-notice={notice.kind}
    >
      <span>{noticeText(notice, name, at)}</span>
      {isResettable(notice) ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => setConfirming(true)}
        >
          {t("Reset today's allowance")}
        </button>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-link"
        onClick={() => openPage(USAGE_SETTINGS_PATH)}
      >
        {t("Change limit")}
      </button>
      {confirming ? (
        <ResetDialog
          name={name}
          agentName={agentName}
          limit={notice.scope.limit}
          now={at}
          onReset={onReset}
          onClose={() => setConfirming(false)}
        />
      ) : null}
    </div>
  );
}
