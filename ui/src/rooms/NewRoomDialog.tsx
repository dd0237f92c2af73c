// "New Room": an optional name and the agents to bring together.
import { useEffect, useRef, useState } from "preact/hooks";
import { needsComputer } from "../agents/lifecycle";
import { invoke } from "../core/bridge";
import { cutText } from "../core/text";
import { describeError } from "../errors/nativeErrors";
import type { FrameStore } from "../frame/store";
import { Trans, msg, t } from "../i18n";
import { createdRoomId } from "./drop";
import { defaultTitle, TITLE_MAX } from "./records";
import { useModal } from "../frame/modal";

export function NewRoomDialog({ store, onClose }: { store: FrameStore; onClose: () => void }) {
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<readonly string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const first = useRef<HTMLInputElement | null>(null);
  useEffect(() => first.current?.focus(), []);
  const modal = useModal<HTMLDivElement>(true, { close: () => !busy && onClose() });
  const agents = store.sidebar.value.team;
  const names = agents.filter((a) => chosen.includes(a.fleetName)).map((a) => a.name);

  const convene = async () => {
    if (busy || !chosen.length) return;
    setBusy(true);
    setError(null);
    let answer: unknown;
    try {
      answer = await invoke("create_room", { title: name.trim(), agents: [...chosen] });
    } catch (e) {
      setBusy(false);
      setError(describeError(e));
      return;
    }
    onClose();
    void store.loadRooms();
    // A write may answer nothing: the Room opens only when the answer names it.
    const id = createdRoomId(answer);
    if (id) store.openRoom(id);
  };

  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div
        ref={modal}
        class="vantor-dialog vantor-new-room"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-new-room-title"
      >
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void convene();
          }}
        >
          <h2 id="vantor-new-room-title">{t("New Room")}</h2>
          <input
            ref={first}
            type="text"
            value={name}
            maxLength={TITLE_MAX}
            placeholder={t("Room name (optional)")}
            aria-label={t("Room name (optional)")}
            onInput={(e) => setName(cutText((e.currentTarget as HTMLInputElement).value, TITLE_MAX))}
          />
          <p class="vantor-new-room-default">
            <Trans
              message={msg("Default: <0>{defaultTitle}</0>")}
              values={{ defaultTitle: defaultTitle(names) }}
              components={[<em />]}
            />
          </p>
          <fieldset>
            <legend>{t("Pick who’s in it")}</legend>
            {agents.length ? (
              <ul class="vantor-new-room-agents">
                {agents.map((a) => {
                  const noComputer = needsComputer(a.agent);
                  const on = chosen.includes(a.fleetName);
                  return (
                    <li
                      key={a.id}
                      title={noComputer ? t("{label} doesn’t have a computer", { label: a.name }) : undefined}
                    >
                      <label>
                        <input
                          type="checkbox"
                          checked={on}
                          disabled={noComputer || busy}
                          onChange={() =>
                            setChosen(on ? chosen.filter((n) => n !== a.fleetName) : [...chosen, a.fleetName])
                          }
                        />
                        <span class={a.online ? "vantor-dot is-online" : "vantor-dot"} aria-hidden="true" />
                        {a.name}
                      </label>
                    </li>
                  );
                })}
              </ul>
            ) : (
              <p>{t("No Agents yet.")}</p>
            )}
          </fieldset>
          {error ? (
            <p class="vantor-room-error" role="alert">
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
              type="submit"
              class="vantor-button vantor-button-primary"
              disabled={busy || !chosen.length}
            >
              {busy ? t("Creating…") : t("Convene")}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
