// The agency view: the Agency Charter's editor, the goals agents proposed and the review of
// portable agent app packages. The three are read together and again after every decision.
import { useEffect, useRef, useState } from "preact/hooks";
import { confirmDialog, promptDialog } from "../app/dialogs";
import { invoke } from "../core/bridge";
import { describeError } from "../errors/readers";
import { Trans, formatBytes, msg, t } from "../i18n";
import {
  CEILINGS,
  NO_CHECKS,
  REVIEW_CHECKS,
  SELF_GOALS,
  SELF_GOAL_WORDS,
  SWITCHES,
  allChecked,
  charterOf,
  readCharter,
  readPackages,
  readProposals,
  sourceOf,
  type AppPackage,
  type CharterForm,
  type CharterRead,
  type Checklist,
  type Proposal,
} from "./agency";
import { stateWord } from "./records";
import { useModal } from "../frame/modal";

// Decision notes are stored on the proposal, which others read; they stay in English.
const APPROVED_NOTE = "Approved in Vantor Chat.";
const DENIED_NOTE = "Denied in Vantor Chat.";

interface Read {
  charter: CharterRead;
  proposals: Proposal[];
  packages: AppPackage[];
}

type ViewState = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; read: Read };

function CharterEditor({ read, onSaved }: { read: CharterRead; onSaved: () => void }) {
  const [form, setForm] = useState<CharterForm>(read.form);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setForm(read.form), [read]);
  const save = async () => {
    if (read.version === null) return;
    setBusy(true);
    setError(null);
    try {
      await invoke("set_agency_charter", { charter: charterOf(form), expectedVersion: read.version });
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
      return;
    }
    setBusy(false);
    onSaved();
  };
  const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;
  return (
    <section class="vantor-work-section" aria-labelledby="vantor-agency-charter">
      <h3 id="vantor-agency-charter">{t("Agency Charter")}</h3>
      <p class="vantor-work-lede">
        {t(
          "The Charter bounds goals Agents originate themselves. It never overrides a Mission, Agent policy, credential boundary, or sponsor approval.",
        )}
      </p>
      <div class="vantor-work-grid">
        <label>
          <span>{t("Self-created goals")}</span>
          <select
            class="vantor-field"
            value={form.selfGoals}
            onChange={(e) => setForm({ ...form, selfGoals: value(e) as CharterForm["selfGoals"] })}
          >
            {SELF_GOALS.map((g) => (
              <option key={g} value={g}>
                {t(SELF_GOAL_WORDS[g])}
              </option>
            ))}
          </select>
        </label>
        {CEILINGS.map(([key, label, step]) => (
          <label key={key}>
            <span>{t(label)}</span>
            <input
              class="vantor-field"
              type="number"
              min="0"
              step={step}
              value={form.ceilings[key]}
              data-vantor-field={key}
              onInput={(e) => setForm({ ...form, ceilings: { ...form.ceilings, [key]: value(e) } })}
            />
          </label>
        ))}
        <label>
          <span>{t("Allowed Mission kinds")}</span>
          <input
            class="vantor-field"
            type="text"
            value={form.kinds}
            data-vantor-field="allowed_kinds"
            onInput={(e) => setForm({ ...form, kinds: value(e) })}
          />
        </label>
        <label>
          <span>{t("Allowed action classes")}</span>
          <input
            class="vantor-field"
            type="text"
            value={form.actionClasses}
            data-vantor-field="allowed_action_classes"
            onInput={(e) => setForm({ ...form, actionClasses: value(e) })}
          />
        </label>
      </div>
      <div class="vantor-work-switches">
        {SWITCHES.map(([key, label]) => (
          <label key={key} class="vantor-work-switch">
            <span class="vantor-switch">
              <input
                type="checkbox"
                checked={form.switches[key]}
                data-vantor-field={key}
                onChange={(e) =>
                  setForm({
                    ...form,
                    switches: { ...form.switches, [key]: (e.currentTarget as HTMLInputElement).checked },
                  })
                }
              />
            </span>
            <span>{t(label)}</span>
          </label>
        ))}
      </div>
      {error ? (
        <p class="vantor-work-error" role="alert">
          {error}
        </p>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-primary"
        disabled={busy || read.version === null}
        onClick={() => void save()}
      >
        {t("Save Charter")}
      </button>
    </section>
  );
}

function Proposals({ proposals, onDecided }: { proposals: Proposal[]; onDecided: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const decide = async (p: Proposal, decision: "approved" | "denied") => {
    const sure = await confirmDialog({
      title:
        decision === "approved"
          ? t("Approve “{title}”?", { title: p.title })
          : t("Deny “{title}”?", { title: p.title }),
      message: p.rationale,
      confirmLabel: decision === "approved" ? t("Approve to preflight") : t("Deny"),
    });
    if (!sure) return;
    setError(null);
    try {
      await invoke("decide_mission_goal_proposal", {
        proposalId: p.id,
        decision,
        note: decision === "approved" ? APPROVED_NOTE : DENIED_NOTE,
      });
    } catch (e) {
      setError(describeError(e));
      return;
    }
    onDecided();
  };
  return (
    <section class="vantor-work-section" aria-labelledby="vantor-agency-proposals">
      <h3 id="vantor-agency-proposals">{t("Agent-proposed goals")}</h3>
      {error ? (
        <p class="vantor-work-error" role="alert">
          {error}
        </p>
      ) : null}
      {proposals.length ? (
        <ul class="vantor-work-list">
          {proposals.map((p) => (
            <li key={p.id} class="vantor-card vantor-work-card" data-vantor-proposal={p.id}>
              <div class="vantor-work-band-head">
                <strong class="vantor-work-title">{p.title}</strong>
                <span class="vantor-pill">{stateWord(p.state)}</span>
              </div>
              {p.agentName ? <p class="vantor-work-meta">{p.agentName}</p> : null}
              {p.objective ? <p>{p.objective}</p> : null}
              {p.rationale ? <p class="vantor-work-meta">{p.rationale}</p> : null}
              {p.spec ? <pre class="vantor-work-pre">{p.spec}</pre> : null}
              {p.state === "proposed" ? (
                <div class="vantor-work-controls">
                  <button
                    type="button"
                    class="vantor-button vantor-button-primary"
                    onClick={() => void decide(p, "approved")}
                  >
                    {t("Approve to preflight")}
                  </button>
                  <button
                    type="button"
                    class="vantor-button vantor-button-secondary"
                    onClick={() => void decide(p, "denied")}
                  >
                    {t("Deny")}
                  </button>
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      ) : (
        <p class="vantor-work-meta">{t("No proposals yet.")}</p>
      )}
    </section>
  );
}

// What the review of one package holds until the list is read again.
interface Review {
  source: string | null;
  // The source read answered another hash than the list: no approval until the list is read again.
  changed: boolean;
  checks: Checklist;
  error: string | null;
  shown: boolean;
}

const FRESH: Review = { source: null, changed: false, checks: NO_CHECKS, error: null, shown: false };

function PackageCard({ pkg, onReviewed }: { pkg: AppPackage; onReviewed: () => void }) {
  const [review, setReview] = useState<Review>(FRESH);
  const [busy, setBusy] = useState(false);
  const update = (change: Partial<Review>) => setReview((r) => ({ ...r, ...change }));
  const approved = pkg.state === "approved";
  const none = t("none declared");

  const toggleSource = async () => {
    if (review.shown) {
      update({ shown: false });
      return;
    }
    if (review.source !== null) {
      update({ shown: true });
      return;
    }
    setBusy(true);
    try {
      const read = sourceOf(await invoke("get_agent_app_package", { packageId: pkg.id }), pkg.contentHash);
      if (read.ok) update({ source: read.source, shown: true, error: null });
      else
        update({
          changed: true,
          checks: NO_CHECKS,
          error: t("The App source hash changed during review; reload the catalog."),
        });
    } catch (e) {
      update({ error: describeError(e) });
    } finally {
      setBusy(false);
    }
  };

  const send = async (status: "approved" | "revoked") => {
    if (status === "approved") {
      if (review.changed) {
        update({ error: t("The App source hash changed during review; reload the catalog.") });
        return;
      }
      if (!allChecked(review.checks)) {
        update({ error: t("Complete every App review check before approval.") });
        return;
      }
    }
    const note = await promptDialog(
      status === "approved"
        ? {
            message: t("Record the review conclusion for “{title}” ({hash}).", {
              title: pkg.title,
              hash: pkg.contentHash,
            }),
            defaultValue: t("Immutable source and evidence manifest reviewed."),
          }
        : {
            message: t("Why should “{title}” be rejected or revoked?", { title: pkg.title }),
            defaultValue: t("Package is not approved for Agent installation."),
          },
    );
    if (note === null || !note.trim()) return;
    setBusy(true);
    update({ error: null });
    try {
      await invoke("review_agent_app_package", {
        packageId: pkg.id,
        status,
        expectedContentHash: pkg.contentHash,
        checklist: review.checks,
        note: note.trim(),
      });
    } catch (e) {
      update({ error: describeError(e) });
      setBusy(false);
      return;
    }
    setBusy(false);
    onReviewed();
  };

  const facts = [
    pkg.version ? t("v{version}", { version: pkg.version }) : null,
    t("{fileCount, plural, one{# file · {size} · by {author}} other{# files · {size} · by {author}}}", {
      fileCount: pkg.fileCount,
      size: formatBytes(pkg.sizeBytes),
      author: pkg.author || t("unknown"),
    }),
    t("Entrypoint: {entrypoint}", { entrypoint: pkg.entrypoint || t("unspecified") }),
    t("License: {license}", { license: pkg.license || t("unspecified") }),
    t("Permissions: {permissions}", { permissions: pkg.permissions.join(", ") || none }),
    t("Data access: {dataAccess}", { dataAccess: pkg.dataAccess.join(", ") || none }),
    t("External origins: {origins}", { origins: pkg.origins.join(", ") || none }),
    t("{0, plural, one{Tests: # evidence item} other{Tests: # evidence items}}", { 0: pkg.tests }),
    t("Secret scan: {secretScan}", { secretScan: pkg.secretScan || t("unknown") }),
    t("Path/type scan: {pathScan}", { pathScan: pkg.pathScan || t("unknown") }),
  ].filter((f): f is string => f !== null);

  return (
    <li class="vantor-card vantor-work-card" data-vantor-package={pkg.id}>
      <div class="vantor-work-band-head">
        <strong class="vantor-work-title">{pkg.title}</strong>
        <span class="vantor-pill">{stateWord(pkg.state)}</span>
      </div>
      <ul class="vantor-work-facts">
        {facts.map((f, i) => (
          <li key={i}>{f}</li>
        ))}
      </ul>
      {pkg.contentHash ? <p class="vantor-work-meta vantor-mono">{pkg.contentHash}</p> : null}
      {pkg.reviewNote ? (
        <p class="vantor-work-meta">
          <Trans
            message={msg("Review: <0>{reviewNote}</0>")}
            values={{ reviewNote: pkg.reviewNote }}
            components={[<em />]}
          />
        </p>
      ) : null}
      {approved ? (
        <p class="vantor-work-meta">
          {t("Approved packages are visible to peer Agents for safe installation.")}
        </p>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        disabled={busy || review.changed}
        onClick={() => void toggleSource()}
      >
        {review.shown ? t("Hide immutable source") : t("Load immutable source")}
      </button>
      {review.shown && review.source !== null ? <pre class="vantor-work-pre">{review.source}</pre> : null}
      {approved ? null : (
        <fieldset class="vantor-work-checks">
          {REVIEW_CHECKS.map(([key, label]) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={review.checks[key]}
                disabled={review.changed || (key === "source_reviewed" && review.source === null)}
                data-vantor-check={key}
                onChange={(e) =>
                  update({
                    checks: { ...review.checks, [key]: (e.currentTarget as HTMLInputElement).checked },
                  })
                }
              />
              <span>{t(label)}</span>
            </label>
          ))}
        </fieldset>
      )}
      {review.error ? (
        <p class="vantor-work-error" role="alert">
          {review.error}
        </p>
      ) : null}
      <div class="vantor-work-controls">
        {approved ? null : (
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            disabled={busy}
            onClick={() => void send("approved")}
          >
            {t("Approve exact hash")}
          </button>
        )}
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={busy}
          onClick={() => void send("revoked")}
        >
          {approved ? t("Revoke") : t("Reject")}
        </button>
      </div>
    </li>
  );
}

function Packages({ packages, onReviewed }: { packages: AppPackage[]; onReviewed: () => void }) {
  return (
    <section class="vantor-work-section" aria-labelledby="vantor-agency-packages">
      <h3 id="vantor-agency-packages">{t("Portable Agent Apps")}</h3>
      <p class="vantor-work-lede">
        {t(
          "Approval is bound to the immutable content hash. Static scans help review; they do not prove that source behavior is safe.",
        )}
      </p>
      {packages.length ? (
        <ul class="vantor-work-list">
          {packages.map((p) => (
            // A new hash is a new review: nothing ticked for the old one carries over.
            <PackageCard key={`${p.id}\n${p.contentHash}`} pkg={p} onReviewed={onReviewed} />
          ))}
        </ul>
      ) : (
        <p class="vantor-work-meta">{t("No App packages yet.")}</p>
      )}
    </section>
  );
}

async function readAll(): Promise<Read> {
  const [charter, proposals, packages] = await Promise.all([
    invoke("get_agency_charter"),
    invoke("list_mission_goal_proposals"),
    invoke("list_agent_app_packages"),
  ]);
  return {
    charter: readCharter(charter),
    proposals: readProposals(proposals),
    packages: readPackages(packages),
  };
}

export function AgencyView({ onClose }: { onClose: () => void }) {
  const [state, setState] = useState<ViewState>({ kind: "loading" });
  // Each reading gets a fresh generation so package reviews start over with the new list.
  const [generation, setGeneration] = useState(0);
  const serial = useRef(0);
  const reload = () => {
    const mine = ++serial.current;
    readAll().then(
      (read) => {
        if (mine !== serial.current) return;
        setState({ kind: "read", read });
        setGeneration(mine);
      },
      (e: unknown) => {
        if (mine === serial.current) setState({ kind: "failed", message: describeError(e) });
      },
    );
  };
  useEffect(reload, []);

  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="vantor-dialog vantor-work-dialog vantor-agency"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-agency-title"
        data-vantor-view="agency"
        ref={modal}
      >
        <div class="vantor-work-band-head">
          <h2 id="vantor-agency-title">{t("Agency")}</h2>
          <span class="vantor-work-controls">
            <button type="button" class="vantor-button vantor-button-ghost" onClick={reload}>
              {t("Reload")}
            </button>
            <button type="button" class="vantor-button vantor-button-secondary" onClick={onClose}>
              {t("Close")}
            </button>
          </span>
        </div>
        {state.kind === "failed" ? (
          <p class="vantor-work-error" role="alert">
            {state.message}
          </p>
        ) : null}
        {state.kind === "read" ? (
          <div key={generation} class="vantor-agency-body">
            <CharterEditor read={state.read.charter} onSaved={reload} />
            <Proposals proposals={state.read.proposals} onDecided={reload} />
            <Packages packages={state.read.packages} onReviewed={reload} />
          </div>
        ) : null}
      </div>
    </div>
  );
}
