// "Start a Mission": the form, its checks and the one "create_mission" call.
import { useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { describeError } from "../errors/readers";
import { Trans, msg, t, type MessageDescriptor } from "../i18n";
import {
  KIND_WORDS,
  MISSION_DEFAULTS,
  MISSION_KINDS,
  missionReady,
  missionSpec,
  type MissionForm,
} from "./mission";
import { useModal } from "../frame/modal";

interface Props {
  agentName: string;
  displayName: string;
  onClose: () => void;
  onStarted: () => void;
  now?: () => number;
}

type NumberField = "days" | "cash" | "compute" | "outreach" | "external";

const NUMBER_FIELDS: ReadonlyArray<[NumberField, MessageDescriptor, string]> = [
  ["days", msg("Deadline (days)"), "any"],
  ["cash", msg("Cash (USD)"), "0.01"],
  ["compute", msg("Compute credits"), "0.001"],
  ["outreach", msg("Outreach actions"), "1"],
  ["external", msg("External actions"), "1"],
];

export function MissionDialog({ agentName, displayName, onClose, onStarted, now = Date.now }: Props) {
  const [form, setForm] = useState<MissionForm>(MISSION_DEFAULTS);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (field: keyof MissionForm) => (e: Event) =>
    setForm((f) => ({ ...f, [field]: (e.currentTarget as HTMLInputElement).value }));

  const start = async () => {
    if (busy || !missionReady(form)) return;
    const built = missionSpec(form, agentName, now());
    if ("error" in built) {
      setError(t(built.error));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await invoke("create_mission", { spec: built.spec });
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
      return;
    }
    onClose();
    onStarted();
  };

  const modal = useModal<HTMLDivElement>(true, { close: () => !busy && onClose() });
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div
        ref={modal}
        class="vantor-dialog vantor-work-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-mission-title"
        data-vantor-view="mission-dialog"
      >
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void start();
          }}
        >
          <h2 id="vantor-mission-title">
            <Trans
              message={msg("Start a Mission with <0>{displayName}</0>")}
              values={{ displayName }}
              components={[<em />]}
            />
          </h2>
          <p class="vantor-work-lede">
            {t(
              "A Mission keeps working beyond this chat while preserving explicit success, deadline, authority, and hard resource ceilings. It starts in preflight.",
            )}
          </p>
          <input
            class="vantor-field"
            type="text"
            value={form.title}
            placeholder={t("Mission title")}
            aria-label={t("Mission title")}
            onInput={set("title")}
          />
          <textarea
            class="vantor-field"
            rows={3}
            value={form.objective}
            placeholder={t("Objective — what outcome should the Agent achieve?")}
            aria-label={t("Objective — what outcome should the Agent achieve?")}
            onInput={set("objective")}
          />
          <textarea
            class="vantor-field"
            rows={2}
            value={form.evidence}
            placeholder={t("Evidence of success — what must be measurably true?")}
            aria-label={t("Evidence of success — what must be measurably true?")}
            onInput={set("evidence")}
          />
          <textarea
            class="vantor-field"
            rows={2}
            value={form.constraints}
            placeholder={t("Constraints or prohibited approaches (optional)")}
            aria-label={t("Constraints or prohibited approaches (optional)")}
            onInput={set("constraints")}
          />
          <div class="vantor-work-grid">
            <label>
              <span>{t("Kind")}</span>
              <select class="vantor-field" value={form.kind} onChange={set("kind")}>
                {MISSION_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {t(KIND_WORDS[k])}
                  </option>
                ))}
              </select>
            </label>
            {NUMBER_FIELDS.map(([field, label, step]) => (
              <label key={field}>
                <span>{t(label)}</span>
                <input
                  class="vantor-field"
                  type="number"
                  step={step}
                  value={form[field]}
                  data-vantor-field={field}
                  onInput={set(field)}
                />
              </label>
            ))}
          </div>
          <p class="vantor-work-notice">
            {t(
              "Budgets authorize capacity only. Account creation, payment, legal acceptance, outreach, disclosure, publishing, and irreversible operations still require exact approval and a governed external-action envelope.",
            )}
          </p>
          {error ? (
            <p class="vantor-work-error" role="alert">
              {error}
            </p>
          ) : null}
          <div class="vantor-dialog-actions">
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={busy}
              onClick={onClose}
            >
              {t("Cancel")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              disabled={busy || !missionReady(form)}
              onClick={() => void start()}
            >
              {t("Start preflight")}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
