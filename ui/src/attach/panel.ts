// The window side of a this-computer, attached or shared panel: which window it is about, the
// grants the Host holds on it, the picture that goes with a message, and detaching.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { emitTo, invoke, listen, type Unlisten } from "../core/bridge";
import { buildViewContext, type CapturedView } from "../desktop/viewContext";
import { MAIN_LABEL } from "../panels/events";
import { badgeLabel, isViewLabelOf } from "../panels/labels";
import { hideSoon, type Anchor } from "../panels/local/anchored";
import { ATTACHMENT_PANEL_EVENT } from "../panels/local/hotkey";
import { frontWindow, readHostWindow } from "../panels/local/windows";
import type { PanelView } from "../panels/state";
import { errorCode, shareErrorText } from "./errors";
import { derivedName, DETACH_EVENT, DETACHED_EVENT } from "./main";

export const FRONT_POLL_MS = 1_500;
export const CONTROL_POLL_MS = 700;

export interface TargetWindow {
  id: number;
  app: string;
  title: string;
  application_id: string;
  // Whether the Host lets this client see it; the attached and shared windows are.
  granted: boolean;
}

export type ShareState = "offer" | "busy" | "shared";
export type ControlState = "offer" | "busy" | "on";

export interface PanelQuery {
  anchor: Anchor;
  name: string;
  cast: string;
  window: number | null;
  app: string;
  title: string;
  appid: string;
  reason: string;
}

export function readPanelQuery(search: string, anchor: Anchor): PanelQuery {
  const q = new URLSearchParams(search);
  const id = Number(q.get("window"));
  return {
    anchor,
    name: q.get("name") ?? "",
    cast: q.get("cast") ?? "",
    window: Number.isSafeInteger(id) && id > 0 ? id : null,
    app: q.get("app") ?? "",
    title: q.get("title") ?? "",
    appid: q.get("appid") ?? "",
    reason: q.get("reason") ?? "",
  };
}

export function viewLabel(app: string, title: string): string {
  return app && title ? `${app} — ${title}` : app || title;
}

interface HostGrant {
  window_id: number;
  token: string;
  control: boolean;
  acting_until: number | null;
}

function readGrant(raw: unknown): HostGrant | null {
  if (typeof raw !== "object" || raw === null) return null;
  const g = raw as Record<string, unknown>;
  if (typeof g["token"] !== "string" || !g["token"] || typeof g["window_id"] !== "number") return null;
  return {
    window_id: g["window_id"],
    token: g["token"],
    control: g["control"] === true,
    acting_until: typeof g["acting_until"] === "number" ? g["acting_until"] : null,
  };
}

async function hostGrants(): Promise<HostGrant[] | null> {
  return invoke("host_window_grants").then(
    (answer) => {
      const list = (answer as Record<string, unknown> | null)?.["grants"];
      return Array.isArray(list) ? list.map(readGrant).filter((g): g is HostGrant => g !== null) : [];
    },
    () => null,
  );
}

// An answer {grant} as the Host's grant, or none.
function grantOf(answer: unknown): HostGrant | null {
  return readGrant((answer as Record<string, unknown> | null)?.["grant"]);
}

function targetOfQuery(q: PanelQuery): TargetWindow | null {
  if (q.anchor === "this-computer" || q.window === null) return null;
  return { id: q.window, app: q.app, title: q.title, application_id: q.appid, granted: true };
}

function targetOfFront(raw: unknown): TargetWindow | null {
  const w = readHostWindow(raw);
  if (!w) return null;
  return {
    id: w.id,
    app: w.app,
    title: w.title,
    application_id: w.application_id,
    granted: w["granted"] === true,
  };
}

async function frontTarget(): Promise<TargetWindow | null> {
  const front = await frontWindow();
  return front ? targetOfFront(front) : null;
}

export interface WindowShare {
  target: TargetWindow | null;
  token: string | null;
  share: ShareState;
  control: ControlState;
  error: string | null;
  view: PanelView | null;
  chord: string | null;
  shared: boolean;
  attached: boolean;
  capture(): Promise<CapturedView | null>;
  suggest: (() => Promise<string[]>) | null;
  grantView(): void;
  grantControl(): void;
  stop(): void;
  detach(): Promise<void>;
  tuckAway(): void;
}

export function useWindowShare(agentId: string, label: string, q: PanelQuery): WindowShare {
  const shared = q.anchor === "shared-window";
  const attached = q.anchor !== "this-computer";
  const name = q.name || agentId;
  const badge = q.window !== null ? badgeLabel(agentId, q.window) : null;
  const [target, setTarget] = useState<TargetWindow | null>(() => targetOfQuery(q));
  const [tokens, setTokens] = useState<ReadonlyMap<number, string>>(new Map());
  const [share, setShare] = useState<ShareState>("offer");
  const [control, setControl] = useState<ControlState>("offer");
  const [error, setError] = useState<string | null>(() =>
    q.reason && q.reason !== "share" ? shareErrorText(q.reason, name, shared) : null,
  );
  const [chord, setChord] = useState<string | null>(null);
  const [open, setOpen] = useState(true);
  const tokensNow = useRef(tokens);
  tokensNow.current = tokens;
  const targetNow = useRef(target);
  targetNow.current = target;
  const hiding = useRef<ReturnType<typeof setTimeout> | null>(null);
  const detaching = useRef(false);
  const lastActing = useRef<number | null>(null);

  const token = target ? (tokens.get(target.id) ?? null) : null;
  const remember = (windowId: number, value: string | null) =>
    setTokens((old) => {
      const next = new Map(old);
      if (value) next.set(windowId, value);
      else next.delete(windowId);
      return next;
    });

  const tuckAway = () => {
    setOpen(false);
    if (hiding.current !== null) clearTimeout(hiding.current);
    hiding.current = hideSoon();
    if (badge) void emitTo(badge, ATTACHMENT_PANEL_EVENT, { open: false }).catch(() => {});
  };

  // The core closes this window inside "attachment_detach", so what must outlive the page runs
  // first: forgetting the attachment, then telling main.
  const detach = async () => {
    const win = targetNow.current;
    if (!attached || !win || detaching.current) return;
    detaching.current = true;
    await invoke("attachment_remember", {
      agentId,
      name,
      castId: q.cast,
      keep: false,
      window: { id: win.id, app: win.app, title: win.title, application_id: win.application_id },
    }).catch(() => {});
    await emitTo(MAIN_LABEL, DETACHED_EVENT, { agentId, windowId: win.id }).catch(() => {});
    await invoke("attachment_detach", {
      agentId,
      windowId: win.id,
      token: tokensNow.current.get(win.id) ?? null,
    }).catch(() => {});
    detaching.current = false;
  };
  const detachNow = useRef(detach);
  detachNow.current = detach;
  const tuckNow = useRef(tuckAway);
  tuckNow.current = tuckAway;

  // Listeners first; main hears the panel is ready once they are in place (useAnchoredPanel).
  useEffect(() => {
    const pending: Array<Promise<Unlisten>> = [
      listen(DETACH_EVENT, (e) => {
        if (e.source === MAIN_LABEL || e.source === badge) void detachNow.current();
      }),
      listen<{ front?: unknown }>("attachment-front", (e) => {
        if (e.source !== null || e.payload?.front !== false || document.hasFocus()) return;
        tuckNow.current();
      }),
      listen<{ open?: unknown }>("agent-panel:open", (e) => {
        if (e.source !== MAIN_LABEL && !isViewLabelOf(agentId, e.source)) return;
        if (typeof e.payload?.open === "boolean") setOpen(e.payload.open);
      }),
    ];
    return () => void Promise.all(pending).then((offs) => offs.forEach((off) => off()));
  }, [agentId, badge]);

  useEffect(() => {
    void invoke("agent_hotkey_settings").then(
      (answer) => {
        const a = answer as Record<string, unknown> | null;
        const choice = typeof a?.["choice"] === "string" ? a["choice"] : "off";
        if (a?.["active"] === true && choice !== "off") setChord(choice.replace(/Control/g, "Ctrl"));
      },
      () => {},
    );
    void hostGrants().then((grants) => {
      if (!grants) return;
      setTokens(new Map(grants.map((g) => [g.window_id, g.token])));
      const mine = q.window !== null ? grants.find((g) => g.window_id === q.window) : undefined;
      if (attached && mine?.control) setControl("on");
    });
  }, []);

  // The this-computer panel is about the window in front, while it is open.
  useEffect(() => {
    if (attached || !open) return;
    let live = true;
    const look = () => void frontTarget().then((t) => live && setTarget(t));
    look();
    const timer = setInterval(look, FRONT_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [attached, open]);

  // While the agent may use the window, the Host may take that back at any moment.
  useEffect(() => {
    if (control !== "on" || !target) return;
    const windowId = target.id;
    const timer = setInterval(() => {
      void hostGrants().then((grants) => {
        if (!grants) return;
        const grant = grants.find(
          (g) => g.window_id === windowId && g.token === tokensNow.current.get(windowId),
        );
        if (!grant || !grant.control) {
          setControl("offer");
          return;
        }
        const until = grant.acting_until;
        if (until !== null && until > Date.now() && until !== lastActing.current && badge) {
          lastActing.current = until;
          void emitTo(badge, "attachment-acting", { until }).catch(() => {});
        }
      });
    }, CONTROL_POLL_MS);
    return () => clearInterval(timer);
  }, [control, target?.id]);

  const view = useMemo<PanelView | null>(() => {
    if (!target || (shared && !token)) return null;
    return {
      label: viewLabel(target.app, target.title),
      pins: 0,
      thumb: null,
      driving: false,
      canPoint: false,
    };
  }, [target, shared, token]);

  const capture = async (): Promise<CapturedView | null> => {
    const win = attached ? targetNow.current : await frontTarget();
    if (!win) return null;
    const known = tokensNow.current.get(win.id) ?? null;
    if (shared && !known) return null;
    let framePath: string | null = null;
    if (known && win.granted) {
      framePath = await invoke("window_grant_frame", { token: known }).then(
        (p) => (typeof p === "string" && p ? p : null),
        () => null,
      );
    }
    if (shared && !framePath) {
      // The Host no longer lets the agent see it: ask to share again next time.
      remember(win.id, null);
      if (known) await invoke("window_grant_revoke", { token: known }).catch(() => {});
      return null;
    }
    const context = buildViewContext({
      anchor: q.anchor,
      target: {
        kind: "window",
        app: win.app || null,
        title: win.title || null,
        window_id: shared ? null : win.id,
        tool: null,
      },
      driving: false,
      pointer: null,
      pins: [],
      frame: framePath,
      frameMissing: null,
      grant: known && win.granted && !shared ? known : null,
    });
    const chipLabel = viewLabel(win.app, win.title);
    return { context, framePath, chip: { label: chipLabel, pins: 0, frame: context.frame !== null } };
  };

  const service = derivedName(agentId);
  const suggest =
    attached && service && (!shared || token) && target
      ? () =>
          invoke("panel_suggestions", {
            agent: service,
            appName: target.app,
            title: target.title,
            token: token ?? null,
          }).then((answer) => {
            const list = Array.isArray(answer)
              ? answer
              : ((answer as Record<string, unknown> | null)?.["suggestions"] as unknown[] | undefined);
            return Array.isArray(list)
              ? list.filter((s): s is string => typeof s === "string" && s.trim() !== "")
              : [];
          })
      : null;

  const fail = (e: unknown) => setError(shareErrorText(errorCode(e), name, shared));

  const grantView = () => {
    const win = targetNow.current;
    if (!win || share === "busy") return;
    setShare("busy");
    setError(null);
    const asked = shared
      ? invoke("window_share_confirm", { agentName: name })
      : invoke("window_grant_create", { windowId: win.id, agent: name });
    void asked.then(
      (answer) => {
        const grant = grantOf(answer);
        if (grant) remember(grant.window_id, grant.token);
        setShare("offer");
      },
      (e) => {
        setShare("offer");
        fail(e);
      },
    );
  };

  const grantControl = () => {
    if (!token || control !== "offer") return;
    setControl("busy");
    setError(null);
    void invoke("window_grant_control", { token, on: true, agent: name }).then(
      () => setControl("on"),
      (e) => {
        setControl("offer");
        fail(e);
      },
    );
  };

  const stop = () => {
    if (attached) {
      void detach();
      return;
    }
    const win = targetNow.current;
    if (!win || !token) return;
    remember(win.id, null);
    setControl("offer");
    void invoke("window_grant_revoke", { token }).catch(() => {});
  };

  return {
    target,
    token,
    share: share === "busy" ? "busy" : token ? "shared" : "offer",
    control,
    error,
    view,
    chord,
    shared,
    attached,
    capture,
    suggest,
    grantView,
    grantControl,
    stop,
    detach,
    tuckAway,
  };
}
