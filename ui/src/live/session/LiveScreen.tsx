// The live screen inside the popped-out window's stage: the session's status line for now; the
// picture and input come with the viewer built on this session.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { liveCaps } from "../caps";
import type { RoomFactory } from "./room";
import { LiveSession, type LiveSessionOptions } from "./session";
import { STATUS } from "./texts";
import "./live.css";

// No media client library ships with this build yet, so a webview that could make a peer
// connection still ends at "screen unavailable" instead of connecting.
async function loadRooms(): Promise<RoomFactory> {
  throw new Error(t(STATUS.unavailable));
}

export function LiveScreen({
  agentId,
  follow,
  onLive,
  options,
}: {
  agentId: string;
  follow: boolean;
  onLive?: (live: boolean) => void;
  options?: Partial<LiveSessionOptions>;
}) {
  const [session] = useState(
    () =>
      new LiveSession({
        target: { kind: "agent", id: agentId },
        caps: liveCaps,
        rooms: loadRooms,
        ...options,
      }),
  );
  useEffect(() => {
    void session.start();
    return () => void session.dispose();
  }, [session]);
  useEffect(() => session.follow(follow), [session, follow]);
  const live = session.live.value;
  useEffect(() => onLive?.(live), [live]);
  const notice = session.notice.value;
  return (
    <div
      class="vantor-live-screen"
      data-vantor-view="live-screen"
      data-stalled={session.stalled.value ? "1" : ""}
    >
      <p class="vantor-live-status" role="status">
        {session.status.value}
      </p>
      {notice ? (
        <p class="vantor-live-notice" role="alert">
          {notice.message}
        </p>
      ) : null}
    </div>
  );
}
