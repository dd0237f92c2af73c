// A capability-help card under an agent's reply: it reads the agent's capability statuses, says
// what is missing, offers the one step that fixes it and, once ready, continues the request.
import { Fragment } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/bridge";
import { bareErrorText, nativeErrorMessage, type JsonObject } from "../../errors/readers";
import { useFrame } from "../../frame/store";
import { t } from "../../i18n";
import { connectorCatalogue, readGoogleAppSource } from "../../setup/requests";
import { labelOf, type SetupTarget } from "../../setup/targets";
import { helpCardKey } from "../records";
import type { SetupOutcome } from "../../setup/storage";
import { chatPages } from "../ChatStates";
import {
  abilitiesPath,
  accountsPath,
  actionClass,
  BROWSER_CLASSES,
  cardProviders,
  COLLABORATION,
  connectorOf,
  consolePathOf,
  GOOGLE_WORKSPACE,
  isPolicyDisabled,
  isReady,
  mayAct,
  providerOf,
  readCapabilities,
  readHelpCard,
  setupTargetOf,
  type CapabilityStatus,
  type ChatProvider,
  type ConnectorFacts,
  type HelpCardData,
  type Intent,
} from "./capabilities";
import "./help.css";
import { useModal } from "../../frame/modal";

type Phase = "loading" | "read" | "failed";

export interface HelpFacts {
  card: HelpCardData;
  // The last read failed.
  failed: boolean;
  // The card's capability among the statuses read; null before any read and after a failed one.
  status: CapabilityStatus | null;
}

// The title of step 3; while loading or after a failed read only the card itself is known.
export function helpTitle({ card, failed, status }: HelpFacts): string {
  const provider = providerOf(card.capabilityId);
  if (isReady(status, failed)) {
    const name = provider?.label || status?.label;
    return name ? t("{readyName} is ready", { readyName: name }) : t("This connection is ready");
  }
  if (provider) return t("Connect {serviceName}", { serviceName: provider.label });
  if (card.capabilityId === COLLABORATION) return t("Connect your workplace app");
  if (status && (status.action.kind === "open_models" || actionClass(status) === "add_model"))
    return t("Add a model of your own");
  return status?.label || t("One more step");
}

export function helpText({ card, failed, status }: HelpFacts): string {
  if (failed) return t("I couldn’t check the current status. Try checking again.");
  if (!status) return t("Checking your connection and access…");
  if (isReady(status, false)) return t("You can continue the request you made before setup.");
  if (actionClass(status) === "connect") {
    const provider = providerOf(card.capabilityId);
    if (provider)
      return t("I can help you connect {serviceName} here, one step at a time.", {
        serviceName: provider.label,
      });
    if (card.capabilityId === COLLABORATION)
      return t("I can help you connect this here, one step at a time.");
  }
  if (isPolicyDisabled(status)) return t("This ability needs to be enabled before the Agent can use it.");
  return status.detail || t("There’s one setup step to finish before we can continue.");
}

export type Primary =
  | { kind: "continue" }
  | { kind: "email_phone" }
  | { kind: "together"; providers: readonly ChatProvider[] }
  | { kind: "add_model" }
  | { kind: "turn_on" }
  | { kind: "screen" }
  | { kind: "settings"; label: string }
  | null;

// The one step the card offers; with no status read only a chat setup is known.
export function primaryOf({ card, failed, status }: HelpFacts): Primary {
  const providers = cardProviders(card.capabilityId);
  if (!status || failed) return providers.length ? { kind: "together", providers } : null;
  if (isReady(status, false)) return { kind: "continue" };
  if (!mayAct(status)) return null;
  const cls = actionClass(status);
  if (cls === "turn_on") return { kind: "turn_on" };
  if (cls === "email_phone") return { kind: "email_phone" };
  if (cls === "connect" && providers.length) return { kind: "together", providers };
  if (status.action.kind === "open_models" || cls === "add_model") return { kind: "add_model" };
  if (cls === "desktop") return { kind: "screen" };
  if (status.action.kind !== "open_settings") return null;
  let label: string;
  if (status.action.settingControl === "choice") label = t("Choose a setting");
  else if (isPolicyDisabled(status) && status.action.settingKey) label = t("Enable permanently");
  else if ((cls === "connect" || cls === "provider_key") && status.label)
    label = t("Connect {serviceName}", { serviceName: status.label });
  else label = t("Review access");
  return { kind: "settings", label };
}

// Settings pages open ready to switch a disabled ability on, else to look.
const intentOf = (s: CapabilityStatus): Intent =>
  isPolicyDisabled(s) && s.action.settingKey ? "enable" : "view";

// The latest setup this card invited, and whether a later invitation took its place.
function pastSetup(
  history: readonly SetupOutcome[],
  cardId: string,
  providers: readonly ChatProvider[],
): { outcome: SetupOutcome; superseded: boolean } | null {
  for (let i = history.length - 1; i >= 0; i--) {
    const h = history[i]!;
    if (!h.invitations.includes(cardId) || !providers.some((p) => p.provider === h.target.provider)) continue;
    return { outcome: h, superseded: h.invitations.at(-1) !== cardId };
  }
  return null;
}

function TurnOnDialog({
  status,
  onCancel,
  onConfirm,
}: {
  status: CapabilityStatus;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const name = status.label || t("this ability");
  const modal = useModal<HTMLDivElement>(true, { close: onCancel });
  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog vantor-help-confirm"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-help-confirm-title"
        ref={modal}
      >
        <h2 id="vantor-help-confirm-title">{t("Turn on {name} for this Agent?", { name })}</h2>
        {status.detail ? <p>{status.detail}</p> : null}
        <div class="vantor-dialog-actions">
          <button type="button" onClick={onCancel}>
            {t("Cancel")}
          </button>
          <button type="button" class="primary" onClick={onConfirm}>
            {t("Turn on")}
          </button>
        </div>
      </div>
    </div>
  );
}

// The connector the workspace's catalogue lists for this capability, read when first opened.
function AboutConnection({ status }: { status: CapabilityStatus }) {
  const [entry, setEntry] = useState<ConnectorFacts | null | undefined>(undefined);
  const load = () => {
    if (entry !== undefined) return;
    setEntry(null);
    connectorCatalogue().then(
      (answer) => setEntry(connectorOf(answer, status)),
      () => {},
    );
  };
  const facts: [string, string][] = [[t("Name"), entry?.name || status.label || status.id]];
  if (status.action.provider) facts.push([t("Provider"), status.action.provider]);
  for (const [name, value] of entry?.facts ?? []) facts.push([name, value]);
  return (
    <details
      class="vantor-chat-collapsed"
      onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && load()}
    >
      <summary>{t("About this connection")}</summary>
      <dl class="vantor-help-facts">
        {facts.map(([name, value]) => (
          <Fragment key={name}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </Fragment>
        ))}
      </dl>
      {entry?.description ? <p class="vantor-chat-text">{entry.description}</p> : null}
    </details>
  );
}

export function HelpCard({
  raw,
  agentId,
  fleetName,
  rowOrigin,
  latest = true,
}: {
  raw: JsonObject;
  agentId: string;
  // The chat agent's name on the service.
  fleetName: string;
  // The origin of the reply the card came with.
  rowOrigin?: string;
  // The card is on the chat's newest reply; an earlier one no longer continues the request.
  latest?: boolean;
}) {
  const store = useFrame();
  const card = readHelpCard(raw);
  const [phase, setPhase] = useState<Phase>("loading");
  // null until the first read answered.
  const [statuses, setStatuses] = useState<CapabilityStatus[] | null>(null);
  const [turningOn, setTurningOn] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [continued, setContinued] = useState(false);
  // Where the workspace's Google app comes from, for Google cards; null when unknown.
  const [googleSource, setGoogleSource] = useState<string | null>(null);
  const serial = useRef(0);
  const alive = useRef(true);
  const agentName = card?.agent || fleetName;

  // Answers the card's status as read now, or null after a failed read.
  const read = async (): Promise<CapabilityStatus | null | undefined> => {
    if (!card) return undefined;
    const mine = ++serial.current;
    setPhase("loading");
    if (card.capabilityId === GOOGLE_WORKSPACE)
      readGoogleAppSource().then(
        (source) => alive.current && mine === serial.current && setGoogleSource(source),
        () => alive.current && mine === serial.current && setGoogleSource(null),
      );
    try {
      const list = await readCapabilities(agentName);
      if (!alive.current || mine !== serial.current) return undefined;
      setStatuses(list);
      setPhase("read");
      return list.find((s) => s.id === card.capabilityId) ?? null;
    } catch {
      if (alive.current && mine === serial.current) setPhase("failed");
      return undefined;
    }
  };

  const flow = store.setup.flows.value.get(agentId)?.flow ?? null;
  const providers = card ? cardProviders(card.capabilityId) : [];
  const active = flow?.state.value ?? null;
  const hidden = active !== null && providers.some((p) => p.provider === active.target.provider);
  const cardId = card ? helpCardKey(raw, rowOrigin) : "";
  const past = card && !hidden ? pastSetup(store.setup.historyOf(agentId), cardId, providers) : null;
  const live = card !== null && !hidden && past === null;

  useEffect(() => {
    alive.current = true;
    if (live) void read();
    return () => {
      alive.current = false;
    };
  }, [live, agentName, card?.capabilityId]);

  const failed = phase === "failed";
  const status =
    statuses && !failed && card ? (statuses.find((s) => s.id === card.capabilityId) ?? null) : null;
  const ready = isReady(status, failed);
  // The roster counts only the cards that still need the person.
  const settled = ready || past !== null || continued;
  useEffect(() => {
    if (card) store.agentRoster.settleHelp(agentId, cardId, settled);
  }, [agentId, cardId, settled]);

  if (!card || hidden) return null;

  const startSetup = (target: SetupTarget) => store.setup.startSetup(agentId, null, target, cardId);

  if (past) {
    const label = labelOf(past.outcome.target) ?? past.outcome.target.provider;
    return (
      <section
        class="vantor-chat-card vantor-help-card is-history"
        aria-label={t("{label} setup history", { label })}
      >
        {past.superseded ? (
          <p class="vantor-help-text">{t("Earlier setup invitation")}</p>
        ) : (
          <>
            <p class="vantor-help-text">
              {past.outcome.outcome === "finished"
                ? t("{label} setup finished", { label })
                : t("{label} setup cancelled", { label })}
            </p>
            {flow === null ? (
              <div class="vantor-help-actions">
                <button
                  type="button"
                  class="vantor-button vantor-button-secondary"
                  onClick={() => startSetup(past.outcome.target)}
                >
                  {t("Start again")}
                </button>
              </div>
            ) : null}
          </>
        )}
      </section>
    );
  }

  const facts: HelpFacts = { card, failed, status };
  const reading = phase === "loading";
  const pages = chatPages(store, agentId);
  const reread = () => void read();

  if (statuses && !failed && !status) {
    return (
      <section class="vantor-chat-card vantor-help-card is-attention" data-capability={card.capabilityId}>
        <h3 class="vantor-help-title">{t("I couldn’t find this ability")}</h3>
        <p class="vantor-help-text">
          {t(
            "This request needs an ability that isn’t listed for this Agent yet, so I can’t offer a setup step here. A workspace Owner or Admin can review the Agent’s abilities.",
          )}
        </p>
        <div class="vantor-help-actions">
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            onClick={() =>
              void pages.open({ path: abilitiesPath(agentName), label: t("Abilities"), onClosed: reread })
            }
          >
            {t("Open abilities")}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={reading}
            onClick={reread}
          >
            {reading ? t("Checking…") : t("Check again")}
          </button>
        </div>
      </section>
    );
  }

  // Google through the service's own sign-in connects on the agent's pages, not in a setup.
  const ownSignIn = !ready && status !== null && googleSource === "vantorlabs";
  const offersContinue = latest && !continued;
  const primary = ownSignIn ? null : primaryOf(facts);
  const disabled = reading || failed || active?.busy != null || turningOn;
  const openSettings = (s: CapabilityStatus, intent: Intent) => {
    const browser = BROWSER_CLASSES.has(actionClass(s));
    void pages.open({
      path: consolePathOf(agentName, s, intent, googleSource === "vantorlabs"),
      label: s.label || t("Settings"),
      place: browser ? "browser" : "sheet",
      onClosed: reread,
    });
  };

  const continueRequest = async () => {
    const now = await read();
    if (!isReady(now ?? null, now === undefined)) return;
    const thread = store.chat.thread(agentId);
    if (!thread || !card.originMessageId || thread.contextId !== card.originContextId) return;
    const asked = thread.messages.find(
      (m) => m.role === "user" && m.originMessageId === card.originMessageId,
    );
    if (!asked) return;
    setContinued(true);
    if (thread.streaming || thread.mirror) store.chat.resend(agentId, asked.text);
    else void store.chat.sendTurn({ agentId, text: asked.text, originMessageId: card.originMessageId });
  };

  const turnOn = async (s: CapabilityStatus) => {
    setConfirming(false);
    setTurningOn(true);
    setError(null);
    try {
      await invoke("agent_ability_enable", {
        agentName,
        settingKey: s.action.settingKey,
        capabilityId: s.id,
      });
    } catch (e) {
      if (!alive.current) return;
      setTurningOn(false);
      // The core words an expired session as the bare settings word.
      if (bareErrorText(e) === "session_expired") setError(t(nativeErrorMessage("session.expired")!));
      else openSettings(s, "enable");
      return;
    }
    if (!alive.current) return;
    setTurningOn(false);
    await read();
  };

  const button = (label: string, onClick: () => void, key?: string) => (
    <button
      key={key}
      type="button"
      class="vantor-button vantor-button-primary"
      disabled={disabled}
      onClick={onClick}
    >
      {label}
    </button>
  );

  let step = null;
  switch (primary?.kind) {
    case "continue":
      step = offersContinue ? button(t("Continue original request"), () => void continueRequest()) : null;
      break;
    case "email_phone":
      step = button(t("Open Email & phone"), () => status && openSettings(status, "view"));
      break;
    case "together": {
      const surface = status?.action.surface ?? "";
      const collaboration = card.capabilityId === COLLABORATION;
      step = primary.providers.map((p) =>
        button(
          collaboration
            ? t("Connect {serviceName}", { serviceName: p.label })
            : t("Connect {serviceName} together", { serviceName: p.label }),
          () => startSetup(setupTargetOf(p.provider, surface, collaboration)),
          p.provider,
        ),
      );
      break;
    }
    case "add_model":
      step = button(
        t("Add a model"),
        () => void pages.open({ path: "/models?add=1", label: t("Models"), onClosed: reread }),
      );
      break;
    case "turn_on":
      step = button(turningOn ? t("Turning on…") : t("Turn on"), () => setConfirming(true));
      break;
    case "screen":
      step = button(t("Show screen"), () => {
        if (store.place.peek().conversation === agentId) store.openTool("screen");
      });
      break;
    case "settings":
      step = button(primary.label, () => status && openSettings(status, intentOf(status)));
      break;
  }

  if (ownSignIn && status) {
    step = [
      button(t("Open Email & phone"), () => openSettings(status, "view"), "email"),
      button(
        t("Open Accounts settings"),
        () =>
          void pages.open({
            path: accountsPath(agentName, status),
            label: status.label || t("Settings"),
            place: "browser",
            onClosed: reread,
          }),
        "accounts",
      ),
    ];
  }
  const text = ownSignIn
    ? t(
        "This workspace signs in to Google through Vantor’s own sign-in, so there’s no setup to do here. Connect this Agent’s Google account on its Email & phone page, or review its accounts in Accounts settings.",
      )
    : ready && !offersContinue
      ? null
      : helpText(facts);

  return (
    <section
      class={`vantor-chat-card vantor-help-card ${ready ? "is-success" : "is-attention"}`}
      data-capability={card.capabilityId}
      aria-busy={reading}
    >
      <h3 class="vantor-help-title">{helpTitle(facts)}</h3>
      {text ? <p class="vantor-help-text">{text}</p> : null}
      {status && !ready && !mayAct(status) ? (
        <p class="vantor-chat-note">
          {status.action.setupOwner === "workspace_admin"
            ? t("A workspace Owner or Admin must save the change.")
            : t("A person with the required settings role must save the change.")}
        </p>
      ) : null}
      {error ? (
        <p class="vantor-chat-error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="vantor-help-actions">
        {step}
        {!ready ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={reading}
            onClick={reread}
          >
            {reading ? t("Checking…") : t("Check again")}
          </button>
        ) : null}
      </div>
      {!ready && status && providers.length === 0 ? <AboutConnection status={status} /> : null}
      {!ready && status ? (
        <details class="vantor-chat-collapsed">
          <summary>{t("Connection details")}</summary>
          {status.detail ? <p class="vantor-chat-text">{status.detail}</p> : null}
          {status.remediation ? <p class="vantor-chat-text">{status.remediation}</p> : null}
          {isPolicyDisabled(status) && !status.action.temporaryGrantSupported ? (
            <p class="vantor-chat-text">{t("One-time action approval cannot turn on a disabled ability.")}</p>
          ) : null}
        </details>
      ) : null}
      {confirming && status ? (
        <TurnOnDialog
          status={status}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void turnOn(status)}
        />
      ) : null}
    </section>
  );
}
