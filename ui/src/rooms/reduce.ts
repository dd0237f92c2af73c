// One room's live state, changed by one event at a time. Every function here is pure: it answers
// the state it was given when nothing changes, so a late or repeated event costs no redraw.
import type { StreamFrame } from "../core/streamTrust";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";
import {
  displayOf,
  engineOf,
  newestTurn,
  newTurn,
  num,
  quietNoteOf,
  str,
  textSteps,
  turnKey,
  withStep,
  type BidCandidate,
  type BidRound,
  type LiveTurn,
  type RoomFinal,
  type RoomLiveState,
  type TurnNotice,
} from "./state";

export interface ReduceContext {
  // Milliseconds.
  now: number;
  // Whether the room is the one open; only its messages are kept as finals.
  open: boolean;
}

const CONTRACT_EVENTS: ReadonlySet<string> = new Set([
  "room.contract.created",
  "room.contract.updated",
  "room.lead.renewed",
  "room.lead.transferred",
  "room.lead.blocked",
]);

const LIVE_EVENTS: ReadonlySet<string> = new Set([
  ...CONTRACT_EVENTS,
  "room.message",
  "room.session.caption",
  "room.turn.start",
  "room.turn.cancel",
  "room.turn.delta",
  "room.turn.silent",
  "room.bids",
  "room.recall",
  "room.idle",
  "room.presence",
  "room.typing",
]);

// Whether the event is about the room's live activity; the others change the room itself.
export const isLiveEvent = (type: string): boolean =>
  LIVE_EVENTS.has(type) || type.startsWith("room.transcript.") || type.startsWith("room.bids.");

export const roomIdOf = (frame: StreamFrame): string =>
  str(frame["room_id"]) || str(frame["conversation_id"]);

function hasLiveTranscript(meta: JsonObject): boolean {
  const live = meta["live_transcript"];
  return isJsonObject(live) && Number.isInteger(live["version"]) && Array.isArray(live["segments"]);
}

// The turn takes `key`'s place in live (or the newest place when new), and the speaker follows it.
function putTurn(state: RoomLiveState, turn: LiveTurn, speaker: boolean): RoomLiveState {
  const key = turnKey(turn.turnSeq, turn.speakerId);
  const was = state.speaker;
  const follows = speaker || (was !== null && turnKey(was.turnSeq, was.speakerId) === key);
  return { ...state, live: { ...state.live, [key]: turn }, speaker: follows ? turn : was };
}

// Without the turns `drop` picks; the speaker moves to the newest turn left when it went.
function withoutTurns(state: RoomLiveState, drop: (turn: LiveTurn, key: string) => boolean): RoomLiveState {
  const live: Record<string, LiveTurn> = {};
  let dropped = false;
  for (const [key, turn] of Object.entries(state.live)) {
    if (drop(turn, key)) dropped = true;
    else live[key] = turn;
  }
  if (!dropped) return state;
  const speaker = state.speaker;
  const stays = speaker !== null && live[turnKey(speaker.turnSeq, speaker.speakerId)] === speaker;
  return { ...state, live, speaker: stays ? speaker : newestTurn(live) };
}

function noticeOf(turn: LiveTurn, reason: string): TurnNotice {
  return {
    key: turnKey(turn.turnSeq, turn.speakerId),
    turnSeq: turn.turnSeq,
    speakerId: turn.speakerId,
    speakerDisplay: turn.display,
    reason,
  };
}

// At most one notice per turn key: the first one stays.
function addNotices(notices: readonly TurnNotice[], added: readonly TurnNotice[]): readonly TurnNotice[] {
  const keys = new Set(notices.map((n) => n.key));
  const fresh = added.filter((n) => !keys.has(n.key) && keys.add(n.key));
  return fresh.length ? [...notices, ...fresh] : notices;
}

function candidatesOf(value: unknown): BidCandidate[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: BidCandidate[] = [];
  for (const c of value) {
    const id = typeof c === "string" ? c : isJsonObject(c) ? str(c["id"]) : "";
    if (!id || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, display: (isJsonObject(c) && str(c["display"])) || id });
  }
  return out;
}

export function bidRoundOf(frame: StreamFrame, now: number): BidRound {
  const wait = num(frame["wait_s"]);
  return {
    candidates: candidatesOf(frame["candidates"]),
    waitS: wait !== null && wait > 0 ? wait : 0,
    byHuman: frame["by_human"] === true,
    startedAt: now,
  };
}

// A delta of one turn; null when it is stale or carries nothing.
function applyDelta(turn: LiveTurn, frame: StreamFrame): LiveTurn | null {
  const kind = frame["kind"];
  if (kind === "engine") {
    const engine = engineOf(frame["engine"]);
    return engine ? { ...turn, engine } : null;
  }
  const seq = num(frame["delta_seq"]) ?? 0;
  const said = str(frame["text"]) || str(frame["delta"]);
  if (kind === "status") {
    if (seq < turn.lastStatusSeq || !said) return null;
    return { ...turn, status: said, steps: withStep(turn.steps, said), lastStatusSeq: seq };
  }
  if (kind === "voice") {
    if (seq < turn.lastVoiceSeq || seq <= turn.lastTextSeq || !said) return null;
    return { ...turn, voice: said, steps: withStep(turn.steps, `💬 ${said}`), lastVoiceSeq: seq };
  }
  if (kind === "progress") {
    const progress = frame["progress"];
    if (seq < turn.lastProgressSeq || !isJsonObject(progress)) return null;
    return { ...turn, progress, lastProgressSeq: seq };
  }
  if (seq <= turn.lastTextSeq) return null;
  const delta = str(frame["delta"]);
  const text = frame["replace"] === true ? delta : turn.text + delta;
  return { ...turn, text, voice: "", lastTextSeq: seq };
}

// The live turn a message ends: by its turn and author, else by author, else the only one live
// when the message names no author.
function turnOfMessage(
  live: Readonly<Record<string, LiveTurn>>,
  fromId: string,
  seq: number | null,
): string | null {
  if (fromId) {
    if (seq !== null && live[turnKey(seq, fromId)]) return turnKey(seq, fromId);
    for (const key in live) if ((live[key] as LiveTurn).speakerId === fromId) return key;
    return null;
  }
  const keys = Object.keys(live);
  return keys.length === 1 ? (keys[0] as string) : null;
}

function message(
  state: RoomLiveState,
  frame: StreamFrame,
  roomId: string,
  ctx: ReduceContext,
): RoomLiveState {
  const fromId = str(frame["from_id"]);
  let meta: JsonObject = isJsonObject(frame["meta"]) ? frame["meta"] : {};
  const metaSeq = num(meta["turn_seq"]);
  const key = turnOfMessage(state.live, fromId, metaSeq);
  const turn = key === null ? null : (state.live[key] as LiveTurn);
  const speaker = fromId || turn?.speakerId || "";
  const remembered = speaker ? state.recalled[speaker] : undefined;
  const refs = remembered ?? (Array.isArray(frame["refs"]) ? frame["refs"] : []);
  if (turn && turn.steps.length && !textSteps(meta["steps"]).length) meta = { ...meta, steps: turn.steps };
  const rawId = frame["id"];
  const final: RoomFinal = {
    id: typeof rawId === "number" || typeof rawId === "string" ? rawId : null,
    conversation_id: str(frame["conversation_id"]) || roomId,
    ts: num(frame["ts"]),
    type: "room.message",
    from_agent: typeof frame["from_agent"] === "string" ? frame["from_agent"] : null,
    from_id: fromId || null,
    role: typeof frame["role"] === "string" ? frame["role"] : null,
    text: str(frame["text"]),
    refs,
    meta,
    engine: engineOf(meta["engine"]) ?? turn?.engine ?? null,
  };
  const ended = new Set<string>();
  if (key !== null) ended.add(key);
  if (metaSeq !== null && fromId) ended.add(turnKey(metaSeq, fromId));
  const live = { ...state.live };
  if (key !== null) delete live[key];
  let recalled = state.recalled;
  if (remembered) {
    const { [speaker]: _used, ...rest } = recalled;
    recalled = rest;
  }
  const notices = state.notices.some((n) => ended.has(n.key))
    ? state.notices.filter((n) => !ended.has(n.key))
    : state.notices;
  return {
    ...state,
    live,
    speaker: newestTurn(live),
    finals: ctx.open ? [...state.finals, final] : state.finals,
    notices,
    quiet: final.role === "user" ? null : state.quiet,
    recalled,
    transcriptProtocol: state.transcriptProtocol || hasLiveTranscript(meta),
  };
}

export function reduceRoom(state: RoomLiveState, frame: StreamFrame, ctx: ReduceContext): RoomLiveState {
  const type = frame.type;
  if (type.startsWith("room.transcript."))
    return state.transcriptProtocol ? state : { ...state, transcriptProtocol: true };
  if (CONTRACT_EVENTS.has(type)) {
    const contract = frame["contract"];
    return isJsonObject(contract) ? { ...state, contract } : state;
  }
  if (type.startsWith("room.bids.") && type !== "room.bids.start") return clearBidding(state);
  switch (type) {
    case "room.message":
      return message(state, frame, roomIdOf(frame), ctx);
    case "room.session.caption": {
      const sessionId = str(frame["session_id"]);
      const participantId = str(frame["participant_id"]);
      const text = str(frame["text"]);
      if (!str(frame["room_id"]) || !sessionId || !participantId || !text) return state;
      const caption = {
        sessionId,
        participantId,
        display: str(frame["speaker_display"]) || t("Participant"),
        text,
        revision: num(frame["revision"]) ?? 1,
      };
      return { ...state, captions: { ...state.captions, [`${sessionId}:${participantId}`]: caption } };
    }
    case "room.turn.start": {
      const speakerId = str(frame["speaker_id"]);
      if (!speakerId) return state;
      const turn = newTurn(
        num(frame["turn_seq"]) ?? 0,
        speakerId,
        displayOf(frame["speaker_display"], speakerId),
      );
      const cancelable = frame["cancelable"];
      if (typeof cancelable === "boolean") turn.cancelable = cancelable;
      // A turn that starts again under its key counts as the newest.
      const { [turnKey(turn.turnSeq, speakerId)]: _restarted, ...live } = state.live;
      return {
        ...state,
        live: { ...live, [turnKey(turn.turnSeq, speakerId)]: turn },
        speaker: turn,
        bidding: null,
        quiet: null,
      };
    }
    case "room.bids.start":
      return { ...state, bidding: bidRoundOf(frame, ctx.now), quiet: null };
    case "room.bids":
      return clearBidding(state);
    case "room.turn.cancel": {
      const speakerId = str(frame["speaker_id"]);
      const seq = num(frame["turn_seq"]);
      if (!speakerId || seq === null) return state;
      return setStopping(state, turnKey(seq, speakerId), true);
    }
    case "room.turn.delta": {
      const speakerId = str(frame["speaker_id"]);
      if (!speakerId) return state;
      const seq = num(frame["turn_seq"]) ?? 0;
      const known = state.live[turnKey(seq, speakerId)];
      const turn = known ?? newTurn(seq, speakerId, displayOf(frame["speaker_display"], speakerId));
      const next = applyDelta(turn, frame);
      if (next) return putTurn(state, next, true);
      return known ? state : putTurn(state, turn, true);
    }
    case "room.recall": {
      const speakerId = str(frame["speaker_id"]);
      const refs = frame["refs"];
      if (!str(frame["room_id"]) || !speakerId || !Array.isArray(refs) || !refs.length) return state;
      return { ...state, recalled: { ...state.recalled, [speakerId]: refs } };
    }
    case "room.turn.silent": {
      const speakerId = str(frame["speaker_id"]);
      if (!speakerId) return state;
      const key = turnKey(num(frame["turn_seq"]) ?? 0, speakerId);
      const turn = state.live[key];
      const next = withoutTurns(state, (_t, k) => k === key);
      if (frame["had_text"] !== true && !turn?.text) return next;
      const notice = noticeOf(
        turn ??
          newTurn(num(frame["turn_seq"]) ?? 0, speakerId, displayOf(frame["speaker_display"], speakerId)),
        str(frame["reason"]) || "empty",
      );
      const notices = addNotices(next.notices, [notice]);
      return notices === next.notices ? next : { ...next, notices };
    }
    case "room.idle": {
      const turns = Object.values(state.live).filter((turn) => turn.text !== "");
      return {
        ...state,
        quiet: quietNoteOf(frame) ?? state.quiet,
        notices: addNotices(
          state.notices,
          turns.map((turn) => noticeOf(turn, "round_ended")),
        ),
        live: {},
        speaker: null,
        bidding: null,
      };
    }
    case "room.presence": {
      const user = str(frame["user_id"]);
      if (!user) return state;
      const present = frame["present"] === true;
      const typing = present ? state.typing : without(state.typing, user);
      if (state.presence[user] === present && typing === state.typing) return state;
      return { ...state, presence: { ...state.presence, [user]: present }, typing };
    }
    case "room.typing": {
      const actor = str(frame["actor_id"]);
      const kind = frame["kind"];
      if (!actor || (kind !== undefined && kind !== null && kind !== "human")) return state;
      if (frame["typing"] !== true) {
        const typing = without(state.typing, actor);
        return typing === state.typing ? state : { ...state, typing };
      }
      const display = str(frame["display"]) || actor;
      if (state.typing[actor] === display) return state;
      return { ...state, typing: { ...state.typing, [actor]: display } };
    }
    case "room.updated": {
      const room = frame["room"];
      return isJsonObject(room) ? { ...state, room } : state;
    }
    case "room.member.removed": {
      const member = str(frame["member_id"]);
      return member ? withoutTurns(state, (turn) => turn.speakerId === member) : state;
    }
  }
  return state;
}

function without<T>(map: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
  if (!(key in map)) return map;
  const { [key]: _gone, ...rest } = map;
  return rest;
}

function clearBidding(state: RoomLiveState): RoomLiveState {
  return state.bidding === null ? state : { ...state, bidding: null };
}

export function setStopping(state: RoomLiveState, key: string, stopping: boolean): RoomLiveState {
  const turn = state.live[key];
  if (!turn || turn.stopping === stopping) return state;
  return putTurn(state, { ...turn, stopping }, false);
}

// 8 s after a caption arrived: it goes unless a newer revision replaced it.
export function expireCaption(state: RoomLiveState, key: string, revision: number): RoomLiveState {
  const caption = state.captions[key];
  if (!caption || caption.revision !== revision) return state;
  return { ...state, captions: without(state.captions, key) };
}

// A bidding round that ran out goes unless another one began since.
export function expireBidding(state: RoomLiveState, round: BidRound): RoomLiveState {
  return state.bidding === round ? { ...state, bidding: null } : state;
}

export const biddingMs = (round: BidRound): number => (Math.max(round.waitS, 5) + 15) * 1000;

export interface Reconciled {
  state: RoomLiveState;
  // Whether the service sends a cancelable flag with its turns; null when the answer listed none.
  cancelable: boolean | null;
}

function activeTurn(raw: JsonObject, local: LiveTurn | undefined): LiveTurn | null {
  const speakerId = str(raw["speaker_id"]);
  if (!speakerId) return null;
  const seq = num(raw["turn_seq"]) ?? 0;
  const deltaSeq = num(raw["delta_seq"]) ?? 0;
  if (local && local.lastTextSeq >= deltaSeq) return local;
  const turn: LiveTurn = {
    ...newTurn(seq, speakerId, displayOf(raw["speaker_display"], speakerId)),
    text: str(raw["text"]),
    status: str(raw["status"]),
    voice: str(raw["voice"]),
    steps: textSteps(raw["steps"]).reduce<readonly string[]>(withStep, []),
    stopping: raw["cancel_requested"] === true || local?.stopping === true,
    lastTextSeq: deltaSeq,
    lastStatusSeq: local?.lastStatusSeq ?? -1,
    lastVoiceSeq: local?.lastVoiceSeq ?? -1,
    lastProgressSeq: local?.lastProgressSeq ?? -1,
  };
  const progress = raw["progress"];
  if (isJsonObject(progress)) turn.progress = progress;
  const engine = engineOf(raw["engine"]) ?? local?.engine;
  if (engine) turn.engine = engine;
  const cancelable = raw["cancelable"];
  if (typeof cancelable === "boolean") turn.cancelable = cancelable;
  else if (local?.cancelable !== undefined) turn.cancelable = local.cancelable;
  return turn;
}

// The room as "get_room" answered it, merged into what the stream brought since. On a resync,
// turns the service no longer lists may have ended unseen: they become notices.
export function reconcileRoom(state: RoomLiveState, answer: unknown, resync: boolean): Reconciled {
  const body = isJsonObject(answer) ? answer : {};
  const active = Array.isArray(body["active_turns"]) ? body["active_turns"].filter(isJsonObject) : [];
  const live: Record<string, LiveTurn> = {};
  for (const raw of active) {
    const key = turnKey(num(raw["turn_seq"]) ?? 0, str(raw["speaker_id"]));
    const turn = activeTurn(raw, state.live[key]);
    if (turn) live[key] = turn;
  }
  let notices = state.notices;
  if (resync) {
    const gone = Object.entries(state.live).filter(([key]) => !(key in live));
    notices = addNotices(
      notices,
      gone.map(([, turn]) => noticeOf(turn, "reconnect_unconfirmed")),
    );
  }
  const was = state.speaker;
  const kept = was === null ? undefined : live[turnKey(was.turnSeq, was.speakerId)];
  const contract = body["contract"];
  return {
    state: {
      ...state,
      live,
      speaker: kept ?? newestTurn(live),
      notices,
      bidding: resync ? null : state.bidding,
      contract: isJsonObject(contract) ? contract : null,
    },
    cancelable: active.length ? active.some((a) => typeof a["cancelable"] === "boolean") : null,
  };
}
