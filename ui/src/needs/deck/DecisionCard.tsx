// A decision card's contents, in the full-screen order or the panel's own.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { cutText } from "../../core/text";
import { AgentFace } from "../../desktop/avatars";
import { Trans, formatTime, t } from "../../i18n";
import { contentCheck, unverifiedSentence } from "../contentCheck";
import type { NeedsItem } from "../model";
import { attestationBlocker, needsConsentBox } from "../store";
import {
  connectorView,
  kindLine,
  panelTimeLeft,
  phoneText,
  PIN_TITLE,
  pinEffectWords,
  pinProvider,
  pinRows,
  plainText,
  replyAddress,
  tierChip,
  whoLine,
  type Form,
} from "./labels";

export const CHANGES_SHOWN = 4;
const CHANGE_CUT = 200;

export interface Who {
  // The agent's display name, or "".
  name: string;
  castId: string | null;
}

const nameOr = (who: Who) => who.name || t("An Agent");

export function cardTitle(item: NeedsItem): string {
  return item.pin ? plainText(PIN_TITLE, { provider: pinProvider(item.pin) }) : item.title;
}

export const cardLabel = (item: NeedsItem, who: Who) =>
  t("{agentName}: {title}", { agentName: nameOr(who), title: cardTitle(item) });

function Title({ item }: { item: NeedsItem }) {
  return (
    <h2 class="vantor-deck-title">
      {item.pin ? (
        <Trans message={PIN_TITLE} values={{ provider: pinProvider(item.pin) }} components={[<strong />]} />
      ) : (
        item.title
      )}
    </h2>
  );
}

function Rows({ rows }: { rows: Array<[string, preact.ComponentChildren]> }) {
  return (
    <dl class="vantor-deck-rows">
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function Connector({ item }: { item: NeedsItem }) {
  const view = connectorView(item);
  if (!view) return null;
  const rows: Array<[string, preact.ComponentChildren]> = [
    [t("Account"), view.account],
    [
      t("What it does"),
      <>
        {view.does} <code>{view.operation}</code>
      </>,
    ],
  ];
  if (view.destination) rows.push([view.destination.label, view.destination.value]);
  rows.push([t("Why you’re asked"), view.why]);
  return (
    <section class="vantor-deck-block">
      <h3>{t("Request details")}</h3>
      <Rows rows={rows} />
    </section>
  );
}

function Pin({ item }: { item: NeedsItem }) {
  const pin = item.pin;
  if (!pin) return null;
  const rows = pinRows(pin);
  return (
    <section class="vantor-deck-block">
      <h3>{t("Changed tool")}</h3>
      <p>
        {t("What changed")} <code>{pin.tool}</code>
      </p>
      <ul>
        {rows.map((row, i) => (
          <li key={i}>
            {"text" in row ? (
              row.text
            ) : (
              <Trans message={row.message} values={row.values} components={[<code />]} />
            )}
          </li>
        ))}
        {pin.more > 0 ? (
          <li>{t("And {count} more changes that aren’t listed here.", { count: pin.more })}</li>
        ) : null}
        {rows.length === 0 ? <li>{t("Its shape differs from the one Vantor reviewed.")}</li> : null}
      </ul>
      <p class="vantor-deck-caption">{t("As seen by an Agent’s call to the account.")}</p>
      <Rows
        rows={[
          [
            t("What it does"),
            <>
              {pinEffectWords(pin.effect)}
              {pin.readsUntrusted ? " " + t("It reads content other people wrote.") : null}
            </>,
          ],
        ]}
      />
      <p>
        {t(
          "Until this is decided, Agents’ calls to this tool aren’t sent. If you accept, it runs in its new shape without another review.",
        )}
      </p>
    </section>
  );
}

function Reply({ item }: { item: NeedsItem }) {
  const reply = item.reply;
  if (!reply) return null;
  const to = [reply.name, replyAddress(reply.to)].filter((s) => s).join(" ");
  const rows: Array<[string, preact.ComponentChildren]> = [[t("To"), to]];
  if (reply.channel === "email" && reply.subject) rows.push([t("Subject"), reply.subject]);
  rows.push([t("Message"), <blockquote>{reply.message}</blockquote>]);
  return (
    <section class="vantor-deck-block">
      <Rows rows={rows} />
      {reply.channel === "sms" && !reply.teammate ? (
        <p class="vantor-deck-caption">{t("The first text to someone also tells them how to opt out.")}</p>
      ) : null}
    </section>
  );
}

function Warning({ item, who }: { item: NeedsItem; who: Who }) {
  const check = contentCheck(item);
  if (check === "waiting") return <p class="vantor-deck-warn">{t("Getting the details…")}</p>;
  if (check === "unverified") return <p class="vantor-deck-warn">{unverifiedSentence(item, nameOr(who))}</p>;
  return null;
}

export function Changes({ item }: { item: NeedsItem }) {
  const [all, setAll] = useState(false);
  if (!item.changes.length) return null;
  if (item.kind === "unknown_sender") return <blockquote>{item.allChanges.join("\n")}</blockquote>;
  const first = item.changes.slice(0, CHANGES_SHOWN);
  const cut = first.some((c) => c.length > CHANGE_CUT);
  const more = item.allChanges.length > CHANGES_SHOWN;
  const shown = all ? item.allChanges : first.map((c) => cutText(c, CHANGE_CUT));
  return (
    <div class="vantor-deck-changes">
      <ul>
        {shown.map((c, i) => (
          <li key={i}>{c}</li>
        ))}
      </ul>
      {all ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => setAll(false)}>
          {t("Show less")}
        </button>
      ) : more || cut ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => setAll(true)}>
          {more ? t("Show all {count}", { count: item.allChanges.length }) : t("Show all")}
        </button>
      ) : null}
    </div>
  );
}

export interface CallProps {
  consent: boolean;
  onConsent: (on: boolean) => void;
}

function Call({ item, consent, onConsent }: { item: NeedsItem } & CallProps) {
  if (item.attestation === undefined && !item.call) return null;
  const call = item.call;
  const rows: Array<[string, preact.ComponentChildren]> = [];
  if (call?.to) rows.push([t("Calls"), phoneText(call.to)]);
  if (call?.purpose) rows.push([t("About"), call.purpose]);
  const blocker = attestationBlocker(item);
  return (
    <section class="vantor-deck-block">
      {rows.length ? <Rows rows={rows} /> : null}
      {call && call.callingFor && call.callback && !call.teammate ? (
        <p>
          {t("The person you call hears that the call is made for {name} and can call back at {callback}.", {
            name: call.callingFor,
            callback: phoneText(call.callback),
          })}
        </p>
      ) : null}
      {item.attestation === undefined ? null : blocker ? (
        <p class="vantor-deck-warn">{blocker}</p>
      ) : call?.teammate ? (
        <p>
          {t("{name} is your own Agent, so there's no one else's consent to confirm.", {
            name: call.teammate,
          })}
        </p>
      ) : item.canDecide && needsConsentBox(item) ? (
        <label class="vantor-deck-consent">
          <input
            type="checkbox"
            checked={consent}
            onChange={(e) => onConsent((e.currentTarget as HTMLInputElement).checked)}
          />
          {t("I confirm this person agreed to receive this call, and it isn’t marketing.")}
        </label>
      ) : null}
    </section>
  );
}

export function Facts({ item }: { item: NeedsItem }) {
  return item.facts.length ? <Rows rows={item.facts.map((f) => [f.label, f.value])} /> : null;
}

function WhoLine({ item, who }: { item: NeedsItem; who: Who }) {
  return <Trans message={whoLine(item)} values={{ agentName: nameOr(who) }} components={[<strong />]} />;
}

const wordsLine = (who: Who) =>
  who.name ? t("In {name}’s words", { name: who.name }) : t("In the Agent’s words");

// The body scrolls inside its box; "More" moves it on by most of a box.
function Scroller({ children }: { children: preact.ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  const [tall, setTall] = useState(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (el) setTall(el.scrollHeight > el.clientHeight + 1);
  });
  const more = () => {
    const el = box.current;
    if (el) el.scrollBy({ top: Math.max(el.clientHeight * 0.7, 120), behavior: "smooth" });
  };
  return (
    <>
      <div class="vantor-deck-body" ref={box}>
        {children}
      </div>
      {tall ? (
        <button type="button" class="vantor-button vantor-button-link vantor-deck-more" onClick={more}>
          {t("More")}
        </button>
      ) : null}
    </>
  );
}

export function DecisionBody({
  item,
  who,
  form,
  now,
  ...call
}: { item: NeedsItem; who: Who; form: Form; now: number } & CallProps) {
  const summary = item.plainSummary && item.plainSummary !== item.title ? item.plainSummary : null;
  const autonomy = item.kind === "autonomy_suggestion";
  if (form === "panel") {
    const asked = item.createdAtMs !== undefined ? formatTime(item.createdAtMs) : null;
    const suggestion = plainText(whoLine(item), { agentName: nameOr(who) });
    const meta = autonomy
      ? asked
        ? `${suggestion} · ${asked}`
        : suggestion
      : asked
        ? t("Asked {asked} · {kind}", { asked, kind: kindLine(item) })
        : kindLine(item);
    const chip = tierChip(item);
    const left = panelTimeLeft(item.expiresAtMs, now);
    const rows: Array<[string, preact.ComponentChildren]> = [];
    if (item.why)
      rows.push([item.kind === "persona_proposal" ? wordsLine(who) : t("Why it needs you"), item.why]);
    if (item.changes.length)
      rows.push([
        item.kind === "unknown_sender" ? t("They wrote") : t("What changes"),
        <Changes item={item} />,
      ]);
    return (
      <>
        <header class="vantor-deck-card-head">
          <AgentFace id={who.castId} name={nameOr(who)} size={32} />
          <div>
            <p class="vantor-deck-name">{nameOr(who)}</p>
            <p class="vantor-deck-meta">{meta}</p>
          </div>
          {chip ? <span class="vantor-pill vantor-deck-chip">{chip}</span> : null}
          {left ? <span class="vantor-deck-left">{left}</span> : null}
        </header>
        <Scroller>
          <Title item={item} />
          {summary ? <p>{summary}</p> : null}
          <Connector item={item} />
          <Pin item={item} />
          {rows.length ? <Rows rows={rows} /> : null}
          <Facts item={item} />
          <Reply item={item} />
          <Warning item={item} who={who} />
          <Call item={item} {...call} />
        </Scroller>
      </>
    );
  }
  return (
    <>
      <header class="vantor-deck-card-head">
        <AgentFace id={who.castId} name={nameOr(who)} size={40} />
        <div>
          {autonomy ? (
            <p class="vantor-deck-who">
              <WhoLine item={item} who={who} />
            </p>
          ) : (
            <>
              <p class="vantor-deck-kind">{kindLine(item)}</p>
              <p class="vantor-deck-who">
                <WhoLine item={item} who={who} />
              </p>
            </>
          )}
        </div>
      </header>
      <Scroller>
        <Title item={item} />
        {summary ? <p>{summary}</p> : null}
        {autonomy ? <Changes item={item} /> : null}
        {item.why && item.kind === "persona_proposal" ? (
          <p class="vantor-deck-caption">{wordsLine(who)}</p>
        ) : null}
        {item.why ? <p>{item.why}</p> : null}
        <Connector item={item} />
        <Pin item={item} />
        <Reply item={item} />
        <Warning item={item} who={who} />
        {autonomy ? null : item.kind === "unknown_sender" && item.changes.length ? (
          <section class="vantor-deck-block">
            <h3>{t("They wrote")}</h3>
            <Changes item={item} />
          </section>
        ) : (
          <Changes item={item} />
        )}
        <Call item={item} {...call} />
        <Facts item={item} />
        {item.expiresAtMs !== undefined && item.kind !== "access_request" ? (
          <p class="vantor-deck-caption">
            {t("Expires {expires}", { expires: formatTime(item.expiresAtMs) })}
          </p>
        ) : null}
      </Scroller>
    </>
  );
}
