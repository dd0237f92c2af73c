// "About this reply": which AI answered, why, what it cost, and the turn's technical facts.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { formatDateTime, formatNumber, t } from "../i18n";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import type { ChatEntry } from "./records";
import { partnerOf } from "./rows";
import { useModal } from "../frame/modal";

export const REREAD_MS = 20_000;
export const REREAD_WINDOW_S = 600;

const num = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
const text = (value: unknown): string | null =>
  typeof value === "string" && value.trim() ? value.trim() : null;
const obj = (value: unknown): JsonObject | null => (isJsonObject(value) ? value : null);

export function durationText(ms: number): string {
  if (ms < 1000) return t("{value} ms", { value: formatNumber(Math.round(ms)) });
  const s = ms / 1000;
  const value =
    s < 10
      ? formatNumber(s, { minimumFractionDigits: 1, maximumFractionDigits: 1 })
      : formatNumber(Math.round(s));
  return t("{value} s", { value });
}

export function amountText(usd: number): string {
  if (usd > 0 && usd < 0.01) return "<$0.01";
  return `$${usd.toFixed(2)}`;
}

function reasonText(why: JsonObject | null): string | null {
  switch (text(why?.["code"])) {
    case "auto_goal": {
      const objective = text(why?.["objective"]);
      if (objective === "best")
        return t("Auto picked this model because your team asked for the best answers.");
      if (objective === "lowest_cost")
        return t("Auto picked this model because your team asked for the lowest cost.");
      return t("Auto picked this model because your team asked for good value.");
    }
    case "chosen":
      return t("Someone on your team chose this model.");
    case "trying":
      return t("Auto tried this model to learn which one works best for messages like this.");
    case "workspace_rule":
      return t("Your team’s rule for messages like this picked this model.");
    case "busy":
      return t("The usual model was busy, so another one answered.");
    case "fallback":
      return t("The usual model wasn’t available, so a backup answered.");
    case "privacy":
      return t("Your privacy settings send messages like this to a private model.");
    case "allowance":
      return t("Your workspace has used this month’s AI allowance, so a lower-cost model answered.");
    case "asked":
      return t("This is a second answer: you asked for a stronger model to answer your message again.");
    default:
      return null;
  }
}

// The sentences of the reply summary, in order.
export function summaryLines(info: JsonObject, entry: ChatEntry, nowS: number): string[] {
  const lines: string[] = [];
  const finished = num(info["finished_at"]);
  if (finished !== null) {
    const finishedText = formatDateTime(finished * 1000);
    const worked = num(info["worked_ms"]);
    if (worked !== null && worked > 0) {
      const s = worked / 1000;
      const took =
        s < 10
          ? formatNumber(s, { minimumFractionDigits: 1, maximumFractionDigits: 1 })
          : formatNumber(Math.round(s));
      lines.push(t("Finished at {finishedText}, after {took} seconds of work.", { finishedText, took }));
    } else lines.push(t("Finished at {finishedText}.", { finishedText }));
  }
  const model = text(info["model_label"]);
  if (model) {
    const main = text(info["main_model_label"]);
    lines.push(
      info["lane"] === "cheap" && main
        ? t(
            "Answered by {model}, a lower-cost model, because this was a simple message. Harder ones use {main}.",
            { model, main },
          )
        : t("Answered by {model}.", { model }),
    );
  }
  const reason = reasonText(obj(info["why"]));
  if (reason) lines.push(reason);
  if (info["answered_again"] === true)
    lines.push(t("You asked a stronger model to answer this message again. Its answer is the next reply."));
  const cost = obj(info["cost"]);
  if (cost) {
    const usd = num(cost["vantor_usd"]);
    const paidBy = cost["paid_by"];
    let line: string | null = null;
    if (paidBy === "own") line = t("Paid by your own AI account or key, not your usage balance.");
    else if (usd !== null && paidBy === "mixed")
      line = t("About {amount} from your usage balance, plus some on your own AI account.", {
        amount: amountText(usd),
      });
    else if (usd !== null) line = t("About {amount} from your usage balance.", { amount: amountText(usd) });
    if (line) {
      lines.push(line);
      lines.push(
        t(
          "An estimate for the AI that wrote this reply. Quick helper steps aren’t included; your usage page has the exact charges.",
        ),
      );
    }
  }
  if (info["recorded"] !== true && nowS - (finished ?? entry.ts) < REREAD_WINDOW_S)
    lines.push(t("More detail about this reply shows here in a minute or two."));
  return lines;
}

export function technicalLines(entry: ChatEntry): string[] {
  const lines: string[] = [];
  const receipt = entry.receipt ?? null;
  if (receipt) {
    const total = num(receipt["total_ms"]);
    const first =
      num(obj(receipt["coordinator_offsets_ms"])?.["first_text"]) ??
      num(obj(receipt["agent_offsets_ms"])?.["first_text"]);
    const acquisition = receipt["runtime_acquisition"];
    const runtime =
      acquisition === "held"
        ? t("warm start")
        : acquisition === "cold"
          ? t("started from cold")
          : t("start type not reported");
    const answered = first ?? total;
    if (answered !== null)
      lines.push(t("Answered in {duration} · {runtime}", { duration: durationText(answered), runtime }));
    if (first !== null) lines.push(t("First text: {duration}", { duration: durationText(first) }));
    if (total !== null) lines.push(t("Completed: {duration}", { duration: durationText(total) }));
    lines.push(t("Turn: {shape}", { shape: text(receipt["interaction_shape"]) ?? t("unknown") }));
    const profile = text(obj(receipt["runtime_profile"])?.["profile_id"]);
    if (profile) lines.push(t("Profile: {profile}", { profile }));
  }
  const engine = entry.engine ?? null;
  if (engine) {
    const ids = text(engine["model_ref"]) ?? text(engine["model"]);
    if (ids) lines.push(t("Model ID: {ids}", { ids }));
    const provider = text(engine["provider"]);
    if (provider) lines.push(t("AI service: {provider}", { provider }));
    const software = [text(engine["framework"]), text(engine["software_revision"])].filter(Boolean).join(" ");
    if (software) lines.push(t("Agent software: {software}", { software }));
  }
  return lines;
}

export function AboutReply({
  entry,
  agentName,
  onClose,
  onAsk,
}: {
  entry: ChatEntry;
  agentName: string;
  onClose: () => void;
  onAsk: (messageId: string) => void;
}) {
  const [info, setInfo] = useState<JsonObject | null>(null);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      invoke("chat_reply_info", {
        agent: agentName,
        turnId: text(entry.receipt?.["turn_id"]),
        originMessageId: entry.originMessageId ?? null,
      }).then(
        (answer) => {
          if (!alive) return;
          const next = obj(answer);
          if (next) setInfo(next);
          again(next);
        },
        () => alive && again(null),
      );
    };
    // Not recorded yet: look again while the reply is fresh.
    const again = (next: JsonObject | null) => {
      const finished = num(next?.["finished_at"]) ?? entry.ts;
      if (next?.["recorded"] === true || Date.now() / 1000 - finished >= REREAD_WINDOW_S) return;
      timer = setTimeout(read, REREAD_MS);
    };
    read();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
    };
  }, [entry]);

  const partner = partnerOf(entry);
  const stronger = info ? strongerOfferOf(info) : null;
  const attribution = text(entry.engine?.["attribution"]);
  const technical = technicalLines(entry);
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog vantor-chat-about"
        role="dialog"
        aria-modal="true"
        aria-label={t("Which AI answered this reply.")}
        ref={modal}
      >
        <h2>{t("About this reply")}</h2>
        <p class="vantor-chat-note">{t("Which AI answered this reply.")}</p>
        {(info ? summaryLines(info, entry, Date.now() / 1000) : []).map((line) => (
          <p key={line}>{line}</p>
        ))}
        {stronger ? (
          <div class="vantor-chat-stronger">
            <p>
              {t(
                "Not what you needed? A stronger model can answer the same message again. This reply stays.",
              )}
            </p>
            <StrongerButton
              stronger={stronger}
              onAsk={(id) => {
                onClose();
                onAsk(id);
              }}
            />
          </div>
        ) : null}
        {partner !== null ? (
          <section>
            <h3>{partner ? t("{partner}’s computer", { partner }) : t("A partner’s computer")}</h3>
            <p>
              {partner
                ? t(
                    "The model for this reply ran on {partner}’s computer. {partner} shared it with your workspace and can see this conversation’s prompts and answers.",
                    { partner },
                  )
                : t(
                    "The model for this reply ran on a partner workspace’s computer. That workspace shared it with you and can see this conversation’s prompts and answers.",
                  )}
            </p>
            {attribution ? <p>{attribution}</p> : null}
            <p>
              {t(
                "Conversations with another organization’s messages, or with private or secret information, don’t use partner models.",
              )}
            </p>
          </section>
        ) : null}
        {technical.length ? (
          <details>
            <summary>{t("Technical details")}</summary>
            {technical.map((line) => (
              <p key={line} class="vantor-chat-raw">
                {line}
              </p>
            ))}
          </details>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" class="primary" onClick={onClose}>
            {t("Close")}
          </button>
        </div>
      </div>
    </div>
  );
}

// The offer's button text, from the reply information's "stronger" record.
export function strongerLabel(stronger: JsonObject): string {
  const model = text(stronger["model_label"]) ?? t("a stronger model");
  const usd = num(obj(stronger["cost"])?.["vantor_usd"]);
  const times = num(stronger["times"]);
  if (usd !== null && usd >= 0) {
    if (usd < 0.01) return t("Try again with {model} · less than {amount}", { model, amount: "$0.01" });
    return t("Try again with {model} · about {amount}", { model, amount: amountText(usd) });
  }
  if (times !== null && times >= 2)
    return t("Try again with {model} · about {times} times the cost of this reply", {
      model,
      times: formatNumber(Math.round(times)),
    });
  switch (stronger["price"]) {
    case "higher":
      return t("Try again with {model} · Higher cost", { model });
    case "lower":
      return t("Try again with {model} · Lower cost", { model });
    case "similar":
      return t("Try again with {model} · About the same cost", { model });
  }
  return t("Try again with {model}", { model });
}

// The offer of a reply-information answer, when it names the message to answer again.
export function strongerOfferOf(answer: unknown): JsonObject | null {
  const offer = obj(obj(answer)?.["stronger"]);
  return offer && text(offer["message_id"]) ? offer : null;
}

// The offer's button, the same under the reply and inside "About this reply".
export function StrongerButton({
  stronger,
  onAsk,
}: {
  stronger: JsonObject;
  onAsk: (messageId: string) => void;
}) {
  return (
    <button
      type="button"
      class="vantor-button vantor-button-secondary"
      onClick={() => onAsk(text(stronger["message_id"]) as string)}
    >
      {strongerLabel(stronger)}
    </button>
  );
}

// "Try a stronger AI" under the newest reply: asks the service what it would offer.
export function StrongerOffer({
  entry,
  agentName,
  onAsk,
}: {
  entry: ChatEntry;
  agentName: string;
  onAsk: (messageId: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [stronger, setStronger] = useState<JsonObject | null>(null);
  useEffect(() => {
    if (!open || stronger) return;
    let alive = true;
    invoke("chat_reply_info", {
      agent: agentName,
      turnId: text(entry.receipt?.["turn_id"]),
      originMessageId: entry.originMessageId ?? null,
    }).then(
      (answer) => {
        const offer = strongerOfferOf(answer);
        if (alive && offer) setStronger(offer);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [open]);
  if (!open) {
    return (
      <button type="button" class="vantor-button vantor-button-link" onClick={() => setOpen(true)}>
        {t("Try a stronger AI")}
      </button>
    );
  }
  return (
    <div class="vantor-chat-stronger">
      <p class="vantor-chat-note">{t("Not what you needed?")}</p>
      {stronger ? <StrongerButton stronger={stronger} onAsk={onAsk} /> : null}
    </div>
  );
}
