// The Preferences sheet: what is kept on this device, in local storage and in the core.
import type { ComponentChildren } from "preact";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { inShell, invoke, subscribe } from "../core/bridge";
import { setDeveloperTools, setUiPref, useDeveloperTools, useUiPrefs, type UiPrefs } from "../core/uiPrefs";
import { describeError } from "../errors/nativeErrors";
import { formatDateTime, t } from "../i18n";
import {
  AGENT_HOTKEY_CHOICES,
  agentHotkeyText,
  readAgentHotkeyChoice,
  readBackgroundSettings,
  type AgentHotkeyChoice,
  type BackgroundKey,
  type BackgroundSettings,
} from "./background";
import { UI_BUILT_AT, UI_VERSION_TEXT } from "./version";

function Section({
  heading,
  note,
  children,
}: {
  heading: string;
  note?: string | null;
  children: ComponentChildren;
}) {
  const id = useId();
  return (
    <section class="vantor-prefs-section" aria-labelledby={id}>
      <h2 id={id} class="vantor-prefs-heading">
        {heading}
      </h2>
      <div class="vantor-prefs-rows">{children}</div>
      {note ? <p class="vantor-prefs-note">{note}</p> : null}
    </section>
  );
}

function SwitchRow({
  label,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  const id = useId();
  return (
    <div class="vantor-prefs-row">
      <span id={id}>{label}</span>
      <button
        type="button"
        role="switch"
        class="vantor-switch"
        aria-checked={checked}
        aria-labelledby={id}
        disabled={disabled}
        onClick={() => onChange(!checked)}
      />
    </div>
  );
}

// Answers may land out of order: only one newer than the last shown is shown.
function newestFirst() {
  let sent = 0;
  let shown = 0;
  let live = true;
  return {
    next: () => ++sent,
    // Marks `n` shown; answers whether it may be.
    show(n: number): boolean {
      if (!live || n < shown) return false;
      shown = n;
      return true;
    },
    get live() {
      return live;
    },
    stop() {
      live = false;
    },
  };
}

// Layout effects end with the sheet itself, so nothing is read or shown once it closed.
function useOrder() {
  const order = useRef(newestFirst()).current;
  useLayoutEffect(() => () => order.stop(), []);
  return order;
}

const NOTIFICATION_SWITCHES: ReadonlyArray<[keyof UiPrefs, () => string]> = [
  ["notifyNeedsOk", () => t("When something needs your OK")],
  ["notifyReplyDone", () => t("When a reply or message arrives and you're elsewhere")],
  ["appBadge", () => t("Show the count on the app icon")],
];

function NotificationsSection() {
  const prefs = useUiPrefs();
  return (
    <Section heading={t("Notifications")} note={t("“Needs your OK” alerts never include names or content.")}>
      {NOTIFICATION_SWITCHES.map(([key, label]) => (
        <SwitchRow key={key} label={label()} checked={prefs[key]} onChange={(on) => setUiPref(key, on)} />
      ))}
    </Section>
  );
}

interface BackgroundView {
  settings: BackgroundSettings | null;
  failed: boolean;
  error: string | null;
}

function useBackgroundSettings() {
  const [view, setView] = useState<BackgroundView>({ settings: null, failed: false, error: null });
  const order = useOrder();
  const shownSettings = (n: number, settings: BackgroundSettings) => {
    if (order.show(n)) setView((v) => ({ ...v, settings }));
  };

  const read = () => {
    const n = order.next();
    invoke("background_settings").then(
      (answer) => {
        const settings = readBackgroundSettings(answer);
        if (settings) shownSettings(n, settings);
        else if (order.live) noRead();
      },
      () => order.live && noRead(),
    );
  };
  // Nothing to show until a read succeeds; a failed re-read keeps what is shown.
  const noRead = () => setView((v) => (v.settings ? v : { ...v, failed: true }));

  const change = (key: BackgroundKey, value: boolean) => {
    setView((v) => ({ ...v, error: null }));
    const n = order.next();
    invoke("set_background_setting", { key, value }).then(
      (answer) => {
        const settings = readBackgroundSettings(answer);
        if (settings) shownSettings(n, settings);
        else if (order.live) read();
      },
      (error) => {
        if (!order.live) return;
        setView((v) => ({ ...v, error: describeError(error) }));
        read();
      },
    );
  };

  useEffect(read, []);
  // The tray changes these too.
  useLayoutEffect(() => subscribe("background://changed", read), []);
  return { ...view, change };
}

function useAgentHotkey() {
  const [choice, setChoice] = useState<AgentHotkeyChoice | null>(null);
  const order = useOrder();
  const shown = (n: number, answer: unknown) => {
    const next = readAgentHotkeyChoice(answer);
    if (next && order.show(n)) setChoice(next);
  };
  useEffect(() => {
    const n = order.next();
    invoke("agent_hotkey_settings").then(
      (answer) => shown(n, answer),
      () => {},
    );
  }, []);
  const choose = (next: AgentHotkeyChoice) => {
    const n = order.next();
    order.show(n);
    setChoice(next);
    // A choice the core could not save is still the one it uses until the next start.
    invoke("set_agent_hotkey", { choice: next }).then(
      (answer) => shown(n, answer),
      () => {},
    );
  };
  return { choice, choose };
}

function AgentHotkeyRow({
  choice,
  choose,
}: {
  choice: AgentHotkeyChoice;
  choose: (choice: AgentHotkeyChoice) => void;
}) {
  const label = useId();
  return (
    <div class="vantor-prefs-row vantor-prefs-row-stacked">
      <div>
        <span id={label}>{t("Talk to this computer’s Agent beside any window")}</span>
        <p class="vantor-prefs-hint">
          {t(
            "Tap to open its chat next to the window you’re in; hold to talk. Only on a computer with its own Agent.",
          )}
        </p>
      </div>
      <div
        class="vantor-segmented"
        role="radiogroup"
        aria-label={t("Shortcut for this computer’s Agent")}
        aria-describedby={label}
      >
        {AGENT_HOTKEY_CHOICES.map((c) => (
          <button key={c} type="button" role="radio" aria-checked={choice === c} onClick={() => choose(c)}>
            {agentHotkeyText(c)}
          </button>
        ))}
      </div>
    </div>
  );
}

function BackgroundSection() {
  const { settings, error, change } = useBackgroundSettings();
  const hotkey = useAgentHotkey();
  if (!settings) return null;
  const note =
    error ??
    (settings.available
      ? t("With the window closed, Vantor Chat stays in the tray: Jump and notifications keep working.")
      : t("This desktop doesn’t show tray icons, so closing the window quits Vantor Chat."));
  return (
    <Section heading={t("When the window is closed")} note={note}>
      {settings.loginSupported ? (
        <SwitchRow
          label={t("Open Vantor Chat when you log in")}
          checked={settings.login}
          onChange={(on) => change("login", on)}
        />
      ) : null}
      <SwitchRow
        label={t("Keep running when the window is closed")}
        checked={settings.keepRunning && settings.available}
        disabled={!settings.available}
        onChange={(on) => change("keepRunning", on)}
      />
      {settings.shortcutSupported ? (
        <>
          <SwitchRow
            label={t("Show or hide Vantor Chat with {keys}", { keys: settings.shortcutKeys })}
            checked={settings.shortcut}
            onChange={(on) => change("shortcut", on)}
          />
          {hotkey.choice ? <AgentHotkeyRow choice={hotkey.choice} choose={hotkey.choose} /> : null}
        </>
      ) : null}
    </Section>
  );
}

function DeveloperToolsSection() {
  const tools = useDeveloperTools();
  if (!tools.offered) return null;
  return (
    <Section
      heading={t("Developer tools")}
      note={t(
        "The Terminal, coding tools and the Developers page. For people who build software. Saved on this device.",
      )}
    >
      <SwitchRow label={t("Show developer tools")} checked={tools.on} onChange={setDeveloperTools} />
    </Section>
  );
}

// `update` is where the update status and its button go when the app updates itself.
function AboutSection({ update }: { update?: ComponentChildren }) {
  const version = UI_VERSION_TEXT.split("+")[0];
  return (
    <Section heading={t("About")}>
      <div
        class="vantor-prefs-row"
        title={t("Built {built}", { built: formatDateTime(new Date(UI_BUILT_AT)) })}
      >
        <span>{t("Version")}</span>
        <span class="vantor-prefs-value" title={UI_VERSION_TEXT}>
          v{version}
        </span>
      </div>
      {update}
    </Section>
  );
}

export function Preferences({ title, update }: { title: string; update?: ComponentChildren }) {
  return (
    <section class="vantor-preferences" data-vantor-view="preferences" aria-label={title}>
      <h1 class="vantor-display">{title}</h1>
      <NotificationsSection />
      {inShell() ? <BackgroundSection /> : null}
      <DeveloperToolsSection />
      <AboutSection update={update} />
    </section>
  );
}
