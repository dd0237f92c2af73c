// The open Room: header with title, faces, status and menu; the external banner; the contract
// band; the transcript or the activity view; the composer; the members dialog.
import { useEffect, useMemo, useState } from "preact/hooks";
import { confirmDialog } from "../app/dialogs";
import { AgentFace, PersonAvatar } from "../desktop/avatars";
import type { JsonObject } from "../errors/nativeErrors";
import { cutText } from "../core/text";
import { needsComputer } from "../agents/lifecycle";
import type { RosterRow } from "../agents/rows";
import { RoomAppCards } from "../apps/AppCards";
import { roomMessageCards } from "../apps/rules";
import { AgentInfoCard } from "../chat/ChatHeader";
import { MoreIcon } from "../frame/icons";
import type { FrameStore } from "../frame/store";
import { useDismiss } from "../frame/useDismiss";
import { Trans, formatList, msg, t } from "../i18n";
import { WorkBand } from "../work/WorkBand";
import {
  headerStatus,
  holdsAgent,
  isArchived,
  isClosed,
  isExternal,
  isPaused,
  mayManage,
  membersOf,
  namedMembers,
  roomMenu,
  TITLE_MAX,
  titleOf,
  type Known,
  type MenuAction,
  type RoomMember,
} from "./records";
import { RoomActivity } from "./RoomActivity";
import { RoomComposer } from "./RoomComposer";
import { RoomPoster } from "./poster";
import { RoomTranscript } from "./RoomTranscript";
import { adminOf, RoomSession } from "./session";
import { MeetingStrip } from "./meetings/MeetingStrip";
import { LiveTranscriptReader } from "./meetings/reader";
import { SendDialog } from "./meetings/SendDialog";
import { MeetingSessions } from "./meetings/sessions";
import { PartialCards, TranscriptCard } from "./meetings/TranscriptCard";
import { EMPTY_ROOM, type RoomLiveState } from "./state";
import "./rooms.css";
import { useModal } from "../frame/modal";

export const FACES_MAX = 6;
const E2E_PRIVACY = "e2e_x25519_aesgcm_v1";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// One of the person's own agents, by the id a Room gives it.
function agentRowOf(store: FrameStore, id: string): RosterRow | null {
  const lower = id.toLowerCase();
  return store.agentRoster.rows.value.find((r) => r.item.fleetName.toLowerCase() === lower) ?? null;
}

function agentNameOf(store: FrameStore, id: string): string | null {
  return agentRowOf(store, id)?.name || null;
}

function membersAsKnown(store: FrameStore, session: RoomSession, room: JsonObject): RoomMember[] {
  return namedMembers(membersOf(room), {
    agent: (id) => agentNameOf(store, id),
    selfId: session.selfId.value,
    selfName: store.status.value?.name ?? null,
  });
}

function Face({ member, live }: { member: RoomMember; live: RoomLiveState }) {
  const name = member.display || member.id;
  if (member.kind === "agent") return <AgentFace id={member.id} name={name} size={26} />;
  const away = live.presence[member.id] !== true;
  return (
    <span class={away ? "vantor-room-face is-away" : "vantor-room-face"} title={name}>
      <PersonAvatar name={name} size={26} />
    </span>
  );
}

function RoomTitle({ session, canRename }: { session: RoomSession; canRename: boolean }) {
  const room = session.room.value ?? {};
  const [editing, setEditing] = useState<string | null>(null);
  const title = titleOf(room);
  if (editing !== null) {
    const submit = async () => {
      if (await session.rename(editing.trim())) setEditing(null);
    };
    return (
      <form
        class="vantor-room-rename"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          type="text"
          value={editing}
          maxLength={TITLE_MAX}
          aria-label={t("Room name")}
          ref={(el) => el?.focus()}
          disabled={session.busy.value.has("rename")}
          onInput={(e) => setEditing((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              setEditing(null);
            }
          }}
        />
      </form>
    );
  }
  return (
    <h1 class="vantor-room-title">
      <span>{title}</span>
      {canRename ? (
        <button
          type="button"
          class="vantor-button vantor-button-ghost vantor-room-pencil"
          aria-label={t("Rename Room")}
          title={t("Rename Room")}
          onClick={() => setEditing(cutText(text(room["title"]), TITLE_MAX))}
        >
          ✎
        </button>
      ) : null}
    </h1>
  );
}

function RoomMenu({
  room,
  admin,
  manage,
  meetings,
  run,
}: {
  room: JsonObject;
  admin: Known;
  manage: Known;
  meetings: boolean;
  run: (action: MenuAction) => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useDismiss<HTMLDivElement>(open, () => setOpen(false));
  const groups = roomMenu({ room, admin, manage, meetings });
  return (
    <div class="vantor-more" ref={root}>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        aria-label={t("More Room actions")}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <MoreIcon />
      </button>
      {open ? (
        <div class="vantor-menu vantor-room-menu" role="menu" aria-label={t("More Room actions")}>
          {groups.map((group, i) => (
            <div role="group" key={i} class="vantor-room-menu-group">
              {group.map((item) => (
                <button
                  type="button"
                  role="menuitem"
                  key={item.action}
                  class={item.danger ? "vantor-menu-item is-danger" : "vantor-menu-item"}
                  disabled={item.disabled}
                  onClick={() => {
                    setOpen(false);
                    run(item.action);
                  }}
                >
                  {t(item.label)}
                </button>
              ))}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function ExternalBanner({ room }: { room: JsonObject }) {
  const host = text(room["host_org"]).trim();
  return (
    <div class="vantor-room-banner" role="note">
      <p>
        {host ? (
          <Trans
            message={msg("Hosted by <0>{hostOrg}</0>.")}
            values={{ hostOrg: host }}
            components={[<strong />]}
          />
        ) : (
          t("Hosted by another organization.")
        )}
      </p>
      <p>{t("Their workspace stores this Room’s transcript and anything shared here.")}</p>
      {room["federation_privacy"] === E2E_PRIVACY ? (
        <p>{t("Messages between your workspace and theirs are end-to-end encrypted.")}</p>
      ) : null}
    </div>
  );
}

interface Obligation {
  id: string;
  kind: string;
  phase: string;
  state: string;
  assignee: string;
  reason: string;
}

function obligationsOf(contract: JsonObject): Obligation[] {
  const list = contract["obligations"];
  if (!Array.isArray(list)) return [];
  return list
    .filter((o): o is JsonObject => typeof o === "object" && o !== null && !Array.isArray(o))
    .map((o) => ({
      id: text(o["id"]),
      kind: text(o["kind"]),
      phase: text(o["phase"]),
      state: text(o["state"]),
      assignee: text(o["assignee_id"]),
      reason: text(o["blocked_reason"]),
    }));
}

function ContractBand({ session, members }: { session: RoomSession; members: RoomMember[] }) {
  const contract = session.contract.value;
  const [reassigning, setReassigning] = useState<string | null>(null);
  if (!contract) return null;
  const nameOf = (id: string) => members.find((m) => m.id === id)?.display || id;
  const phase = text(contract["phase"]);
  const lead = text(contract["lead_agent_id"]);
  const obligations = obligationsOf(contract).filter((o) => !phase || o.phase === phase);
  const config = contract["config"];
  const cfg =
    typeof config === "object" && config !== null && !Array.isArray(config) ? (config as JsonObject) : {};
  const tally = cfg["tally"];
  const tallyText =
    typeof tally === "object" && tally !== null && !Array.isArray(tally)
      ? Object.entries(tally as JsonObject)
          .map(([label, count]) => `${label} ${String(count)}`)
          .join(", ")
      : "";
  const winners = Array.isArray(cfg["winner_labels"])
    ? (cfg["winner_labels"] as unknown[]).map(text).filter(Boolean)
    : [];
  const busy = session.busy.value.has("obligation");
  const agents = members.filter((m) => m.kind === "agent");
  return (
    <section class="vantor-room-contract" aria-label={t("Room contract")}>
      <p class="vantor-room-contract-line">
        <span>{[text(contract["mode"]), text(contract["state"])].filter(Boolean).join(" · ")}</span>
        {text(contract["objective"]) ? <span>{text(contract["objective"])}</span> : null}
        <span>
          {lead ? (
            <Trans
              message={msg("Lead: <0>{leadAgent}</0>")}
              values={{ leadAgent: nameOf(lead) }}
              components={[<strong />]}
            />
          ) : (
            t("Lead: unassigned")
          )}
        </span>
        {phase ? <span>{t("Phase: {contractPhase}", { contractPhase: phase })}</span> : null}
      </p>
      {obligations.length ? (
        <ul class="vantor-room-chips">
          {obligations.map((o) => (
            <li key={o.id} class={`vantor-room-chip is-${o.state || "open"}`}>
              {[nameOf(o.assignee), o.kind, o.state].filter(Boolean).join(" · ")}
            </li>
          ))}
        </ul>
      ) : null}
      {tallyText ? <p>{t("Tally: {tally}", { tally: tallyText })}</p> : null}
      {winners.length ? <p>{t("Winner: {winners}", { winners: formatList(winners) })}</p> : null}
      {obligations
        .filter((o) => o.state === "blocked")
        .map((o) => (
          <div class="vantor-room-blocked" key={`blocked:${o.id}`}>
            <p>
              <strong>{nameOf(o.assignee)}</strong>{" "}
              {o.reason || t("This required step could not be verified.")}
            </p>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={busy}
              onClick={() => void session.obligation(o.id, "retry")}
            >
              {t("Retry")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={busy}
              onClick={async () => {
                if (
                  await confirmDialog({
                    message: t("Waive this required Room step?"),
                    confirmLabel: t("Waive"),
                  })
                )
                  void session.obligation(o.id, "waive");
              }}
            >
              {t("Waive")}
            </button>
            {reassigning === o.id ? (
              <select
                aria-label={t("Choose another Agent…")}
                disabled={busy}
                onChange={(e) => {
                  const to = (e.currentTarget as HTMLSelectElement).value;
                  setReassigning(null);
                  if (to) void session.obligation(o.id, "reassign", to);
                }}
              >
                <option value="">{t("Choose another Agent…")}</option>
                {agents
                  .filter((a) => a.id !== o.assignee)
                  .map((a) => (
                    <option key={a.id} value={a.id}>
                      {a.display || a.id}
                    </option>
                  ))}
              </select>
            ) : (
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                disabled={busy}
                onClick={() => setReassigning(o.id)}
              >
                {t("Reassign")}
              </button>
            )}
          </div>
        ))}
    </section>
  );
}

function MembersDialog({
  store,
  session,
  admin,
  onClose,
}: {
  store: FrameStore;
  session: RoomSession;
  admin: Known;
  onClose: () => void;
}) {
  const room = session.room.value ?? {};
  const members = membersAsKnown(store, session, room);
  const mayEdit = !isClosed(room) && !isArchived(room) && !isExternal(room) && admin !== false;
  const busy = session.busy.value.has("members");
  const candidates = store.sidebar.value.team.filter((a) => !holdsAgent(room, a.fleetName, a.name));
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="vantor-dialog vantor-room-members"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-room-members-title"
        ref={modal}
      >
        <h2 id="vantor-room-members-title">{t("Members")}</h2>
        <p>{t("Who can read and take part in this Room.")}</p>
        <ul class="vantor-room-member-list">
          {members.map((m) => (
            <li key={m.id}>
              <span class="vantor-room-member-name">{m.display || m.id}</span>
              <span class="vantor-room-member-kind">{m.kind === "agent" ? t("Agent") : t("Person")}</span>
              {m.org ? <span class="vantor-room-member-org">{m.org}</span> : null}
              {m.kind === "agent" && mayEdit ? (
                <button
                  type="button"
                  class="vantor-button vantor-button-link"
                  disabled={busy}
                  onClick={() => void session.removeMember(m.id)}
                >
                  {t("Remove")}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
        {mayEdit ? (
          <section aria-label={t("Add an Agent")}>
            <h3>{t("Add an Agent")}</h3>
            {candidates.length ? (
              <ul class="vantor-room-member-list">
                {candidates.map((a) => {
                  const noComputer = needsComputer(a.agent);
                  return (
                    <li key={a.id}>
                      <button
                        type="button"
                        class="vantor-button vantor-button-secondary"
                        disabled={busy || noComputer}
                        title={
                          noComputer ? t("{label} doesn’t have a computer", { label: a.name }) : undefined
                        }
                        onClick={() => void session.addAgent(a.fleetName)}
                      >
                        {a.name}
                      </button>
                    </li>
                  );
                })}
              </ul>
            ) : (
              <p>{t("Every Agent you have is already here.")}</p>
            )}
          </section>
        ) : null}
        {session.error.value ? (
          <p class="vantor-room-error" role="alert">
            {session.error.value}
          </p>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" class="vantor-button vantor-button-secondary" onClick={onClose}>
            {t("Close")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function RoomView({ store, roomId }: { store: FrameStore; roomId: string }) {
  const session = useMemo(() => new RoomSession(store, roomId), [store, roomId]);
  useEffect(() => session.start(), [session]);
  const poster = useMemo(() => new RoomPoster(session), [session]);
  useEffect(() => () => poster.stop(), [poster]);
  // One dialog at a time; while it is open the Room behind it takes no input.
  const [dialog, setDialog] = useState<"members" | "meeting" | null>(null);
  const openDialog = (which: "members" | "meeting") => setDialog((open) => open ?? which);
  const closeDialog = () => setDialog(null);
  const [activity, setActivity] = useState(false);
  const meetings = useMemo(() => new MeetingSessions(roomId), [roomId]);
  const reader = useMemo(
    () => new LiveTranscriptReader(roomId, { onEvent: (event) => session.mergeIncoming([event]) }),
    [session, roomId],
  );
  useEffect(() => reader.start(), [reader]);
  const listed = store.rooms.value.find((r) => r.id === roomId) ?? null;
  const room: JsonObject = session.room.value ?? listed ?? { id: roomId };
  const live = store.roomsLive.states.value[roomId] ?? EMPTY_ROOM;
  const admin = adminOf(store);
  const manage = mayManage(admin, session.selfId.value, room);
  const external = isExternal(room);
  // Meetings are read only for the Room's own workspace.
  useEffect(() => (external ? undefined : meetings.start()), [meetings, external]);
  const roster = membersAsKnown(store, session, room);
  const roomAgents = roster.filter((m) => m.kind === "agent");
  const meetingsOn = !external && meetings.enabled;
  const openMeeting = !isClosed(room) && !isArchived(room) && !external;
  const title = titleOf(room);
  const now = Date.now();

  const run = async (action: MenuAction) => {
    switch (action) {
      case "members":
        openDialog("members");
        return;
      case "activity":
        setActivity(true);
        return;
      case "meeting":
        if (meetingsOn) openDialog("meeting");
        return;
      case "pause":
      case "resume":
        await session.setPaused(action === "pause");
        return;
      case "archive":
        await session.archive();
        return;
      case "unarchive":
        await session.unarchive();
        return;
      case "close":
        if (
          await confirmDialog({
            title: t("Close this Room?"),
            message: t(
              "No one can post in it again, and its Agents stop working here. The transcript stays.",
            ),
            confirmLabel: t("Close Room"),
          })
        )
          await session.close();
        return;
      case "delete":
        if (
          await confirmDialog({
            message: t(
              "Delete this Room permanently? The whole transcript is removed for everyone. This can’t be undone.",
            ),
            confirmLabel: t("Delete Room"),
            danger: true,
          })
        )
          await session.hardDelete();
        return;
    }
  };

  // The other members, agents first; a click will put a mention in the composer.
  const stage = roster
    .filter((m) => m.id !== session.selfId.value)
    .sort((a, b) => (a.kind === "agent" ? 0 : 1) - (b.kind === "agent" ? 0 : 1));

  return (
    <section class="vantor-room" data-vantor-view="room" data-vantor-id={roomId} aria-label={title}>
      <div class="vantor-room-behind" inert={dialog !== null}>
        <header class="vantor-room-header">
          <RoomTitle session={session} canRename={!external && manage !== false} />
          <div class="vantor-room-faces" aria-label={t("Members")}>
            {roster.slice(0, FACES_MAX).map((m) => (
              <Face key={m.id} member={m} live={live} />
            ))}
            {roster.length > FACES_MAX ? (
              <span class="vantor-room-more">+{roster.length - FACES_MAX}</span>
            ) : null}
          </div>
          <p class="vantor-room-status" data-vantor-room-status="">
            {headerStatus({ room, live, nowMs: now })}
          </p>
          {openMeeting ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary vantor-room-join"
              disabled={!meetingsOn}
              title={meetingsOn ? undefined : t("Meetings aren’t turned on for this workspace yet")}
              onClick={() => openDialog("meeting")}
            >
              {t("Join meeting")}
            </button>
          ) : null}
          {external ? null : (
            <RoomMenu
              room={room}
              admin={admin}
              manage={manage}
              meetings={meetingsOn}
              run={(a) => void run(a)}
            />
          )}
        </header>
        {roster.length > 1 ? (
          <div class="vantor-room-stage">
            <ul class="vantor-room-stage-list" aria-label={t("Who’s here · click to mention")}>
              {stage.map((m) => (
                <li key={m.id}>
                  <button
                    type="button"
                    class="vantor-button vantor-button-ghost"
                    aria-label={t("Mention {name}", { name: m.display || m.id })}
                    onClick={() => poster.mention(m)}
                  >
                    <Face member={m} live={live} />
                    <span>{m.display || m.id}</span>
                  </button>
                </li>
              ))}
            </ul>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => openDialog("members")}
            >
              {t("Members · {memberCount}", { memberCount: roster.length })}
            </button>
          </div>
        ) : null}
        {external ? <ExternalBanner room={room} /> : null}
        <WorkBand store={store} roomId={roomId} />
        <ContractBand session={session} members={roster} />
        {external ? null : (
          <MeetingStrip
            store={store}
            meetings={meetings}
            agentName={(id) => roster.find((m) => m.id === id)?.display || null}
            live={live}
          />
        )}
        {reader.notice.value ? (
          <p class="vantor-room-notice" role="status">
            {reader.notice.value}
          </p>
        ) : null}
        {activity ? (
          <RoomActivity roomId={roomId} members={roster} onClose={() => setActivity(false)} />
        ) : (
          <RoomTranscript
            session={session}
            room={room}
            live={live}
            members={roster}
            admin={admin}
            onStop={(turn) => store.roomsLive.stopTurn(roomId, turn)}
            onArchive={() => void session.archive()}
            appCards={(message) => {
              const cards = roomMessageCards(message);
              return cards.length ? <RoomAppCards cards={cards} /> : null;
            }}
            agentInfo={{
              has: (id) => agentRowOf(store, id) !== null,
              card: (id, onClose) => {
                const row = agentRowOf(store, id);
                return row ? <AgentInfoCard store={store} row={row} onClose={onClose} /> : null;
              },
            }}
            transcriptCard={(message) => <TranscriptCard roomId={roomId} message={message} />}
            after={reader.partials.value.length ? <PartialCards partials={reader.partials.value} /> : null}
          />
        )}
        {session.error.value && dialog !== "members" ? (
          <p class="vantor-room-error" role="alert">
            {session.error.value}
          </p>
        ) : null}
        {isClosed(room) ? (
          <p class="vantor-room-ended">{t("This Room is closed.")}</p>
        ) : isArchived(room) ? (
          <p class="vantor-room-ended">{t("This Room is archived.")}</p>
        ) : (
          <RoomComposer
            poster={poster}
            roomTitle={typeof room["title"] === "string" ? room["title"].trim() : ""}
            members={roster}
            selfId={session.selfId.value}
            live={live}
            paused={isPaused(room)}
            admin={admin}
            onResume={() => void session.setPaused(false)}
            messages={session.messages}
          />
        )}
      </div>
      {dialog === "meeting" ? (
        <SendDialog
          roomId={roomId}
          agents={roomAgents}
          onSent={() => void meetings.readSessions()}
          onClose={closeDialog}
        />
      ) : null}
      {dialog === "members" ? (
        <MembersDialog store={store} session={session} admin={admin} onClose={closeDialog} />
      ) : null}
    </section>
  );
}
