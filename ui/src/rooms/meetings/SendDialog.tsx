// "Bring an Agent into a meeting": the invite, the plan read from it, when and how the agent
// joins, and the send.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/bridge";
import { cutText } from "../../core/text";
import { describeError, isJsonObject, type JsonObject } from "../../errors/nativeErrors";
import { formatDateTime, t } from "../../i18n";
import type { RoomMember } from "../records";
import {
  methodOf,
  planLine,
  RequestIds,
  sendBody,
  TEXT_MAX,
  whenChoices,
  type SendChoice,
  type When,
} from "./model";
import { useModal } from "../../frame/modal";

export const PREVIEW_DELAY_MS = 400;

const call = invoke as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

// The preview as read: none yet, waiting, an answer (null: an empty one) or an error.
type Preview =
  | { kind: "none" }
  | { kind: "reading" }
  | { kind: "plan"; plan: JsonObject | null }
  | { kind: "error"; message: string };

export function SendDialog({
  roomId,
  agents,
  onSent,
  onClose,
  now = Date.now,
}: {
  roomId: string;
  agents: readonly RoomMember[];
  onSent: () => void;
  onClose: () => void;
  now?: () => number;
}) {
  const [agent, setAgent] = useState(agents[0]?.id ?? "");
  const [text, setText] = useState("");
  const [preview, setPreview] = useState<Preview>({ kind: "none" });
  const [when, setWhen] = useState<When | null>(null);
  const [mode, setMode] = useState<"notes" | "take_part">("notes");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const ids = useMemo(() => new RequestIds(), []);
  const asked = useRef(0);

  useEffect(() => {
    if (!text.trim() || !agent) {
      asked.current++;
      setPreview({ kind: "none" });
      return;
    }
    const ask = ++asked.current;
    setPreview({ kind: "reading" });
    const timer = setTimeout(() => {
      call("preview_meeting_plan", { body: { agent, text: cutText(text, TEXT_MAX) } }).then(
        (answer) => {
          if (ask === asked.current) setPreview({ kind: "plan", plan: isJsonObject(answer) ? answer : null });
        },
        (e: unknown) => {
          if (ask === asked.current) setPreview({ kind: "error", message: describeError(e) });
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [agent, text]);

  const plan = preview.kind === "plan" ? preview.plan : null;
  const choices = whenChoices(plan, now());
  const chosenWhen: When = when !== null && choices.includes(when) ? when : (choices[0] as When);
  const agentName = agents.find((a) => a.id === agent)?.display || agent;
  const canSend = preview.kind === "plan" && methodOf(plan) !== null && agent !== "" && !sending;

  const send = async () => {
    if (!canSend) return;
    const choice: SendChoice = { agent, text, when: chosenWhen, mode, plan: plan?.["plan"] ?? null };
    const title = typeof plan?.["title"] === "string" ? plan["title"] : "";
    setSending(true);
    setError(null);
    try {
      await call("send_agent_to_meeting", { body: sendBody(choice, ids.idFor(choice), roomId, title) });
    } catch (e) {
      setError(describeError(e));
      setSending(false);
      return;
    }
    setSending(false);
    onSent();
    onClose();
  };

  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="vantor-dialog vantor-meeting-send"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-meeting-send-title"
        ref={modal}
      >
        <h2 id="vantor-meeting-send-title">{t("Bring an Agent into a meeting")}</h2>
        <label class="vantor-field">
          <span>{t("Agent")}</span>
          {agents.length ? (
            <select value={agent} onChange={(e) => setAgent((e.currentTarget as HTMLSelectElement).value)}>
              {agents.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.display || a.id}
                </option>
              ))}
            </select>
          ) : (
            <span>{t("No Agent in this Room")}</span>
          )}
        </label>
        <label class="vantor-field">
          <span>{t("Paste the invite, a link, or the dial-in details")}</span>
          <textarea
            rows={6}
            maxLength={TEXT_MAX}
            value={text}
            onInput={(e) => setText(cutText((e.currentTarget as HTMLTextAreaElement).value, TEXT_MAX))}
          />
        </label>
        <p class="vantor-meeting-plan" data-vantor-meeting-plan="" aria-live="polite">
          {!text.trim()
            ? t("The whole invite works best: the Agent calls in using the phone details in it.")
            : preview.kind === "reading"
              ? t("Reading…")
              : preview.kind === "error"
                ? preview.message
                : preview.kind === "plan"
                  ? planLine(plan, (ms) => formatDateTime(ms))
                  : null}
        </p>
        {preview.kind === "plan" && methodOf(plan) !== null ? (
          <>
            <fieldset class="vantor-meeting-when">
              <legend>{t("When")}</legend>
              {choices.map((c) => (
                <label key={c}>
                  <input
                    type="radio"
                    name="vantor-meeting-when"
                    checked={chosenWhen === c}
                    onChange={() => setWhen(c)}
                  />
                  {c === "now" ? t("Now") : t("When it starts")}
                </label>
              ))}
            </fieldset>
            <fieldset class="vantor-meeting-mode">
              <legend>{t("In the meeting, {agentName} will", { agentName })}</legend>
              <label>
                <input
                  type="radio"
                  name="vantor-meeting-mode"
                  checked={mode === "notes"}
                  onChange={() => setMode("notes")}
                />
                {t("Take notes")}
              </label>
              <label>
                <input
                  type="radio"
                  name="vantor-meeting-mode"
                  checked={mode === "take_part"}
                  onChange={() => setMode("take_part")}
                />
                {t("Take part (answers when someone says its name)")}
              </label>
              <p class="vantor-meeting-note">
                {t("{agentName} says who it is when it joins.", { agentName })}
              </p>
            </fieldset>
          </>
        ) : null}
        {error ? (
          <p class="vantor-room-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" class="vantor-button vantor-button-secondary" onClick={onClose}>
            {t("Cancel")}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            disabled={!canSend}
            onClick={() => void send()}
          >
            {t("Send {agentName}", { agentName })}
          </button>
        </div>
      </div>
    </div>
  );
}
