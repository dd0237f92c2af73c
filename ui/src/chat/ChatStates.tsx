// What a chat shows around its rows: the availability banner, the block of a computer without
// AI, the empty and setting-up states, and the screen-reader line about replies.
import { Hand, Moon, Unplug } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { agentPagePath, chatConsolePath, consolePagesOf, type ConsolePages } from "../account/consolePages";
import type { SetupStep } from "../agents/availability";
import { isResting, lifecycleOf } from "../agents/lifecycle";
import type { RosterRow } from "../agents/rows";
import type { FrameStore } from "../frame/store";
import type { RosterItem } from "../frame/records";
import { t } from "../i18n";
import { AiConnectionActions } from "./AiConnection";

// The console pages opened from an agent's chat; their recovery card shows in that chat.
export function chatPages(store: FrameStore, agentId: string): ConsolePages {
  return consolePagesOf(store, `chat:${agentId}`);
}

// The agent's page on the console, by its name in the workspace.
export function openAgentSettings(store: FrameStore, item: RosterItem): void {
  void chatPages(store, item.id).open({ path: agentPagePath(item.fleetName), label: t("Settings") });
}

function consoleName(row: RosterRow): string {
  return row.item.fleetName || row.name;
}

export function chooseComputer(store: FrameStore, row: RosterRow): void {
  void chatPages(store, row.item.id).open({
    path: chatConsolePath(consoleName(row), "computer"),
    label: t("Computer choice"),
    place: "sheet",
  });
}

function ChooseComputer({ store, row }: { store: FrameStore; row: RosterRow }) {
  return (
    <button
      type="button"
      class="vantor-button vantor-button-primary"
      onClick={() => chooseComputer(store, row)}
    >
      {t("Choose a computer")}
    </button>
  );
}

export function restingOf(row: RosterRow): boolean {
  const l = lifecycleOf(row.item.agent);
  return l !== null && isResting(l);
}

// "Open screen": the workbench's screen tab, for a computer that has one and is awake.
function OpenScreen({ store, row }: { store: FrameStore; row: RosterRow }) {
  if (row.needsComputer || restingOf(row)) return null;
  return (
    <button
      type="button"
      class="vantor-button vantor-button-secondary"
      onClick={() => store.openTool("screen")}
    >
      {t("Open screen")}
    </button>
  );
}

export function NoAiBlock({ store, row }: { store: FrameStore; row: RosterRow }) {
  const name = row.name;
  if (row.item.agent["canChooseAi"] === true) {
    return (
      <section class="vantor-chat-state is-block">
        <h2>{t("Want {name} to help you?", { name })}</h2>
        <p>
          {t(
            "{name} is your computer, here so you can open its screen from anywhere. It has no AI yet, so nothing acts on it. Choose how it thinks and you can chat with it too.",
            { name },
          )}
        </p>
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          onClick={() => {
            store.noteAiConsoleOpened();
            void chatPages(store, row.item.id).open({
              path: chatConsolePath(consoleName(row), "ai"),
              label: t("Model choice"),
              place: "sheet",
            });
          }}
        >
          {t("Choose how it thinks")}
        </button>
        <OpenScreen store={store} row={row} />
      </section>
    );
  }
  return (
    <section class="vantor-chat-state is-block">
      <h2>{t("{name} doesn’t have an AI yet", { name })}</h2>
      <p>
        {t(
          "It’s a computer people reach from anywhere. Only the person who owns it can choose how it thinks.",
        )}
      </p>
      <OpenScreen store={store} row={row} />
    </section>
  );
}

const STEPS: readonly SetupStep[] = ["computer", "startup", "checks"];

export function SetupSteps({ name, step }: { name: string; step: SetupStep }) {
  const at = Math.max(0, STEPS.indexOf(step));
  const title =
    step === "checks"
      ? t("{name} is almost ready", { name })
      : step === "startup"
        ? t("{name} is starting up", { name })
        : t("Preparing {name}’s computer", { name });
  // "Computer chosen" is always done; the three after it follow the current step.
  const items = [
    { label: t("Computer chosen"), state: "done" },
    ...[t("Preparing their computer"), t("Starting up securely"), t("Final checks")].map((label, i) => ({
      label,
      state: i < at ? "done" : i === at ? "current" : "waiting",
    })),
  ];
  return (
    <section class="vantor-chat-state is-setup">
      <h2>{title}</h2>
      <p>
        {t(
          "This usually takes a few minutes. Setup keeps going if you leave, and you can say hi as soon as they’re ready.",
        )}
      </p>
      <ol class="vantor-chat-steps">
        {items.map((item) => (
          <li
            key={item.label}
            class={`is-${item.state}`}
            aria-current={item.state === "current" ? "step" : undefined}
          >
            <span class="vantor-chat-step-mark" aria-hidden="true">
              {item.state === "done" ? "✓" : item.state === "current" ? <span class="vantor-spinner" /> : "○"}
            </span>
            {item.label}
          </li>
        ))}
      </ol>
    </section>
  );
}

// The chat before its first row.
export function EmptyState({ store, row }: { store: FrameStore; row: RosterRow }) {
  const name = row.name;
  const resting = restingOf(row);
  if (row.needsComputer || resting) {
    return (
      <section class="vantor-chat-state">
        <span
          class="vantor-chat-face is-asleep"
          role="img"
          aria-label={resting ? t("{name}, resting", { name }) : t("{name}, needs a computer", { name })}
        >
          <Moon size="1em" aria-hidden="true" />
        </span>
        <h2>{resting ? t("{name} is resting", { name }) : t("{name} doesn’t have a computer", { name })}</h2>
        <p>
          {resting
            ? t("Choose a computer for them, and they’ll start as soon as it’s ready.")
            : t("Choose where they work, and they’ll start as soon as it’s ready.")}
        </p>
        <ChooseComputer store={store} row={row} />
      </section>
    );
  }
  const availability = row.availability;
  if (availability.reason === "admission_auth") {
    return (
      <section class="vantor-chat-state">
        <span class="vantor-chat-face" role="img" aria-label={t("{name}, AI not connected", { name })}>
          <Unplug size="1em" aria-hidden="true" />
        </span>
        <h2>{t("{name} can’t reply yet", { name })}</h2>
        <p>
          {t(
            "Choose how {name} thinks — your ChatGPT plan, a free model on your computer, Vantor credits, or your own key.",
            { name },
          )}
        </p>
        <AiConnectionActions store={store} row={row} pages={chatPages(store, row.item.id)} />
      </section>
    );
  }
  if (availability.reason === "provisioning")
    return <SetupSteps name={name} step={availability.setupStep ?? "computer"} />;
  return (
    <section class="vantor-chat-state">
      <span class="vantor-chat-face is-waving" aria-hidden="true">
        <Hand size="1em" />
      </span>
      <h2>{t("Say hi to {name}.", { name })}</h2>
    </section>
  );
}

export function AvailabilityBanner({
  store,
  row,
  hasRows,
  allowanceBlocked = false,
}: {
  store: FrameStore;
  row: RosterRow;
  hasRows: boolean;
  // A blocked allowance notice already says why the agent is paused.
  allowanceBlocked?: boolean;
}) {
  const availability = row.availability;
  if (!availability.banner) return null;
  if (allowanceBlocked && availability.reason === "admission_allowance") return null;
  const early = row.needsComputer || availability.reason === "provisioning";
  if (early && !hasRows) return null;
  return (
    <div class={`vantor-chat-banner is-${availability.kind}`} role="status">
      {availability.kind === "reconnecting" ? <span class="vantor-spinner" aria-hidden="true" /> : null}
      <span>{availability.banner}</span>
      {row.needsComputer ? <ChooseComputer store={store} row={row} /> : null}
      {availability.reason === "admission_auth" && hasRows ? (
        <AiConnectionActions store={store} row={row} pages={chatPages(store, row.item.id)} />
      ) : null}
    </div>
  );
}

// Says when a reply starts and ends, for screen readers.
export function ReplyAnnouncer({ name, replying }: { name: string; replying: boolean }) {
  const [said, setSaid] = useState("");
  const before = useRef(replying);
  useEffect(() => {
    if (before.current === replying) return;
    before.current = replying;
    setSaid(replying ? t("{name} started replying.", { name }) : t("{name} finished replying.", { name }));
  }, [replying, name]);
  return (
    <p class="vantor-chat-sr" aria-live="polite">
      {said}
    </p>
  );
}
