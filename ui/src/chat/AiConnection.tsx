// How an agent whose AI is not connected gets it connected: signing in to the person's plan, or
// choosing another way on the console's chat page.
import { useEffect, useState } from "preact/hooks";
import { consolePath, type ConsolePages } from "../account/consolePages";
import type { RosterRow } from "../agents/rows";
import { invoke } from "../core/bridge";
import { answerObject, bareErrorText } from "../errors/nativeErrors";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";

export interface AiConnection {
  personal: boolean;
  signedIn: boolean;
  plan: string | null;
  computerReady: boolean;
}

const PLANS: Readonly<Record<string, string>> = { claude: "Claude", chatgpt: "ChatGPT" };

export function readAiConnection(answer: unknown): AiConnection {
  const o = answerObject(answer) ?? {};
  const plan = typeof o["sign_in"] === "string" ? (PLANS[o["sign_in"]] ?? null) : null;
  return {
    personal: o["mode"] === "personal",
    signedIn: o["signed_in"] === true,
    plan,
    computerReady: o["computer_ready"] !== false,
  };
}

type Read =
  { state: "loading" } | { state: "failed"; manageable: boolean } | { state: "read"; value: AiConnection };

function useAiConnection(agentName: string): Read {
  const [read, setRead] = useState<Read>({ state: "loading" });
  useEffect(() => {
    let live = true;
    setRead({ state: "loading" });
    invoke("agent_ai_connection", { agentName }).then(
      (answer) => live && setRead({ state: "read", value: readAiConnection(answer) }),
      (error) =>
        live && setRead({ state: "failed", manageable: bareErrorText(error).trim() !== "not_manageable" }),
    );
    return () => {
      live = false;
    };
  }, [agentName]);
  return read;
}

// `pages` are the chat's console pages, so a failed opening shows its recovery card there.
export function AiConnectionActions({
  store,
  row,
  pages,
}: {
  store: FrameStore;
  row: RosterRow;
  pages: ConsolePages;
}) {
  const agentName = row.item.fleetName || row.name;
  const displayName = row.name;
  const read = useAiConnection(agentName);
  if (read.state === "loading") return null;
  if (read.state === "failed") {
    return (
      <p class="vantor-chat-note">
        {read.manageable
          ? t("Couldn’t check {displayName}’s AI connection. Try again in a moment.", { displayName })
          : t("Ask your workspace owner or admin to choose how {displayName} thinks.", { displayName })}
      </p>
    );
  }
  const open = (wanted: [string, string], label: string) => {
    store.noteAiConsoleOpened();
    void pages.open({
      path: consolePath(["chat"], [["agent", agentName], wanted]),
      label,
      place: "sheet",
    });
  };
  const choose = () => open(["ai", "choose"], t("Model choice"));
  const c = read.value;
  if (c.personal && !c.signedIn && c.plan) {
    const planName = c.plan;
    return (
      <div class="vantor-chat-ai-actions">
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          disabled={!c.computerReady}
          onClick={() => open(["connect", "signin"], t("Sign in to {planName}", { planName }))}
        >
          {t("Sign in to {planName}", { planName })}
        </button>
        <button type="button" class="vantor-button vantor-button-secondary" onClick={choose}>
          {t("Choose another way")}
        </button>
        {!c.computerReady ? (
          <p class="vantor-chat-note">
            {t("You can sign in as soon as {displayName}’s computer is ready.", { displayName })}
          </p>
        ) : null}
      </div>
    );
  }
  return (
    <div class="vantor-chat-ai-actions">
      <button type="button" class="vantor-button vantor-button-primary" onClick={choose}>
        {t("Choose how {displayName} thinks", { displayName })}
      </button>
    </div>
  );
}
