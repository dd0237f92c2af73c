// The setup card at the end of a chat's transcript and the setup controls above its composer.
import { useEffect } from "preact/hooks";
import { openAccountPage } from "../account/consolePages";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import type { FlowState, SetupAlert, SetupFlow } from "./flow";
import { accountWords, errorHint, isActive, statusLine, stepsOf, type AccountStatus } from "./status";
import { HELP_MODES, HELP_STYLES, settingsPage } from "./targets";
import "./setup.css";

function accountOf(s: FlowState): AccountStatus | null {
  return s.account === "unreadable" ? null : (s.account ?? null);
}

interface View {
  flow: SetupFlow;
  s: FlowState;
  label: string;
  displayName: string;
  connected: boolean;
  working: boolean;
  screen: boolean;
}

function viewOf(store: FrameStore, agentId: string, flow: SetupFlow): View {
  const s = flow.state.value;
  const row = store.agentRoster.rowOf(agentId);
  return {
    flow,
    s,
    label: flow.label,
    displayName: row?.name || t("Your Agent"),
    connected: s.target.kind === "account" ? isActive(accountOf(s)) : s.workspace?.level === "verified",
    working: store.agentRoster.threadOf(agentId)?.streaming === true,
    screen: store.setup.screenConnected(agentId),
  };
}

function line(v: View): string {
  const s = v.s;
  const googleAccountPending = s.target.kind === "account" && s.target.provider === "google" && !v.connected;
  return statusLine({
    target: s.target,
    displayName: v.displayName,
    busy: s.busy,
    connected: v.connected,
    humanControlling: s.humanControlling,
    started: s.started,
    paused: s.paused,
    screenMissing: !v.screen && !googleAccountPending,
    agentWorking: v.working,
    account: accountOf(s),
    workspace: s.workspace,
  });
}

function Alert({ alert }: { alert: SetupAlert }) {
  return (
    <div class="vantor-setup-alert" role="alert">
      <p>{alert.text}</p>
      {alert.details ? (
        <details>
          <summary>{t("Technical details")}</summary>
          <pre>{alert.details}</pre>
        </details>
      ) : null}
    </div>
  );
}

export function SetupCard({ store, agentId }: { store: FrameStore; agentId: string }) {
  const flow = store.setup.flows.value.get(agentId)?.flow ?? null;
  useEffect(() => flow?.poll(), [flow]);
  if (!flow) return null;
  const v = viewOf(store, agentId, flow);
  const { s, label, displayName } = v;
  const account = accountOf(s);
  const steps = stepsOf(s.target, displayName, account, s.workspace ?? null);
  const busy = s.busy !== null;
  const fleetName = store.agentRoster.rowOf(agentId)?.item.fleetName ?? "";

  let body: string;
  if (v.connected)
    body = account?.accountEmail || account?.accountLabel || t("Your connection is ready to use.");
  else if (s.target.kind === "workspace" && !s.started && s.workspace?.detail) body = s.workspace.detail;
  else if (s.started)
    body = s.humanControlling
      ? t(
          "{name} is paused while you use the screen. When you’ve finished this step, press Continue setup.",
          {
            name: displayName,
          },
        )
      : t("Stay in this conversation. We’ll work through the next step on the shared screen.");
  else
    body = t(
      "{displayName} can walk through setup with you. You’ll handle sign-in and any private details.",
      {
        displayName,
      },
    );

  const main = s.connectionChanged
    ? t("Reconnect setup")
    : v.connected
      ? t("Check connection together")
      : s.started
        ? s.paused
          ? t("Continue setup")
          : t("Ask for next step")
        : t("Connect {label}", { label });

  const hint = s.target.kind === "account" ? errorHint(account) : null;
  const readAlert =
    s.target.kind === "account" && (s.account === "unreadable" || s.account === null)
      ? t("Connection status is unavailable. Check again before continuing.")
      : s.target.kind === "workspace" && (s.workspace === null || s.workspace?.level === "unavailable")
        ? t("An Owner or Admin can check Connection settings to resolve the unavailable workspace status.")
        : null;

  return (
    <section class="vantor-setup-card vantor-card" aria-label={t("Connect {label}", { label })}>
      <p class="vantor-setup-eyebrow">{t("Connect {label} with {displayName}", { label, displayName })}</p>
      <h3 class="vantor-setup-title">
        {v.connected ? t("{label} is connected", { label }) : t("Connect {label}", { label })}
      </h3>
      <p class="vantor-setup-status" role="status">
        {line(v)}
        {s.target.kind === "account" ? (
          <span class="vantor-setup-chip">
            {accountWords(s.account === "unreadable" ? "unreadable" : s.account)}
          </span>
        ) : null}
      </p>
      <ol class="vantor-setup-steps" aria-label={t("Setup steps")}>
        {steps.titles.map((title, i) => (
          <li
            key={i}
            class={i < steps.current ? "is-done" : i === steps.current ? "is-current" : undefined}
            aria-current={i === steps.current ? "step" : undefined}
          >
            {title}
          </li>
        ))}
      </ol>
      <p class="vantor-setup-body">{body}</p>
      {hint ? <p class="vantor-setup-hint">{hint}</p> : null}
      {s.alert ? <Alert alert={s.alert} /> : null}
      {readAlert ? <Alert alert={{ text: readAlert, details: null }} /> : null}
      <fieldset class="vantor-setup-modes" disabled={busy}>
        <legend>{t("How much help would you like?")}</legend>
        {HELP_MODES.map((mode) => (
          <label key={mode}>
            <input
              type="radio"
              name={`vantor-setup-mode-${agentId}`}
              checked={s.mode === mode}
              onChange={() => void flow.changeMode(mode)}
            />
            <span>
              <strong>{t(HELP_STYLES[mode].title)}</strong>{" "}
              <span class="vantor-setup-mode-detail">{t(HELP_STYLES[mode].detail)}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <div class="vantor-setup-actions">
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          disabled={busy}
          onClick={() => void (s.connectionChanged ? store.setup.reconnect(agentId) : flow.continueSetup())}
        >
          {main}
        </button>
        {s.target.kind === "workspace" &&
        s.target.provider === "google" &&
        s.workspace?.level === "google_ready" ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={busy}
            onClick={() => void store.setup.toGoogleAccount(agentId)}
          >
            {t("Connect Google account")}
          </button>
        ) : null}
        {s.started && !s.paused ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={busy}
            onClick={() => void flow.pause()}
          >
            {t("Pause")}
          </button>
        ) : null}
        {!v.screen ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            onClick={() => store.openTool("screen")}
          >
            {t("Show screen")}
          </button>
        ) : s.humanControlling ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            onClick={() => void flow.giveBack()}
          >
            {t("You have control")}
          </button>
        ) : (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            disabled={busy}
            onClick={() => void flow.takeControl()}
          >
            {t("Take control")}
          </button>
        )}
      </div>
      <div class="vantor-setup-links">
        <button
          type="button"
          class="vantor-button vantor-button-link"
          disabled={busy}
          onClick={() => void flow.check()}
        >
          {t("Check connection")}
        </button>
        <button
          type="button"
          class="vantor-button vantor-button-link"
          onClick={() => void openAccountPage(store, settingsPage(fleetName, s.target), "browser")}
        >
          {t("Connection settings ↗")}
        </button>
      </div>
      <div class="vantor-setup-end">
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          disabled={busy}
          onClick={() => void flow.cancel()}
        >
          {v.connected ? t("Finish setup") : t("Cancel setup")}
        </button>
        <span class="vantor-setup-note">
          {t("Pause keeps setup for later. Cancel ends setup and keeps your conversation.")}
        </span>
      </div>
    </section>
  );
}

// The bar above the composer while a setup is under way.
export function SetupControls({ store, agentId }: { store: FrameStore; agentId: string }) {
  const flow = store.setup.flows.value.get(agentId)?.flow ?? null;
  if (!flow) return null;
  const s = flow.state.value;
  if (!s.started && s.busy === null) return null;
  const label = flow.label;
  const working = store.agentRoster.threadOf(agentId)?.streaming === true;
  const text =
    s.busy === "pausing"
      ? t("{label} setup · Pausing…", { label })
      : s.paused
        ? t("{label} setup · Paused", { label })
        : working
          ? t("{label} setup · Working on the next step", { label })
          : t("{label} setup · Waiting for the next step", { label });
  const busy = s.busy !== null;
  return (
    <div class="vantor-setup-controls" role="group" aria-label={t("Setup controls")}>
      <span>{text}</span>
      {s.paused ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={busy}
          onClick={() => void flow.continueSetup()}
        >
          {t("Continue setup")}
        </button>
      ) : (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={busy}
          onClick={() => void flow.pause()}
        >
          {t("Pause")}
        </button>
      )}
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        disabled={busy}
        onClick={() => void flow.cancel()}
      >
        {t("Cancel setup")}
      </button>
    </div>
  );
}
