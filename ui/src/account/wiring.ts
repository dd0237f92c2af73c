// What the main window keeps running for the account: the deep-link sources and the pending
// jump, the account-change clean-up and the signed-in-before flag.
import { effect, signal, type Signal } from "@preact/signals";
import { onDeepLinks, startupDeepLinks, subscribe } from "../core/bridge";
import { device } from "../core/device";
import type { RosterItem } from "../frame/records";
import { mostRecent, readMru } from "../frame/mru";
import type { FrameStore } from "../frame/store";
import type { Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { accountScope, clearAccountKeys } from "../core/storage";
import { DEEP_LINK_SCHEME } from "./deepLinks";
import {
  createLinkRouter,
  jumpStillDue,
  type LinkRouter,
  type PendingDesktopJump,
  type PendingJump,
} from "./links";
import { completeSignIn, noteSignedIn } from "./session";
import { endVoiceConversations } from "../voice/conversation/conversation";

export interface AccountWiringOptions {
  toasts: Toasts;
  now?: () => number;
  // The phone layout has its own conversation view and tabs.
  phone?: () => boolean;
}

export interface AccountWiring {
  readonly router: LinkRouter;
  readonly pendingJump: Signal<PendingJump | null>;
  // Opened by the popped-out window code once the list allows.
  readonly pendingDesktop: Signal<PendingDesktopJump | null>;
  start(): () => void;
}

function byServiceName(rows: readonly RosterItem[], name: string): RosterItem | null {
  const wanted = name.toLowerCase();
  return rows.find((r) => r.fleetName.toLowerCase() === wanted) ?? null;
}

// The agent a jump without a name means: the one opened last on this device, else the first.
function defaultAgent(store: FrameStore): RosterItem | null {
  const team = store.sidebar.value.team;
  const id = mostRecent(
    team.map((r) => r.id),
    readMru(),
  );
  return team.find((r) => r.id === id) ?? team[0] ?? null;
}

export function createAccountWiring(store: FrameStore, options: AccountWiringOptions): AccountWiring {
  const now = options.now ?? Date.now;
  const phone = options.phone ?? (() => false);
  const pendingJump = signal<PendingJump | null>(null);
  const pendingDesktop = signal<PendingDesktopJump | null>(null);

  const router = createLinkRouter(
    {
      jump: (pending) => (pendingJump.value = pending),
      completeSignIn: (code) => void completeSignIn(store, code),
      openDesktop: (pending) => {
        store.revealMainWindow();
        pendingDesktop.value = pending;
      },
    },
    now,
  );

  const run = ({ link }: PendingJump): void => {
    if (link.place === "now" || link.place === "needs-you" || link.place === "rooms") {
      if (phone()) store.openNow();
      if (link.place === "needs-you") store.openNeeds();
      return;
    }
    const rows = store.roster.value;
    let agent: RosterItem | null;
    if (link.agent !== null) {
      agent = byServiceName(rows, link.agent);
      if (!agent) {
        options.toasts.show({
          text: t("{agentName} isn’t one of the Agents in the account Vantor Chat is signed in to.", {
            agentName: link.agent,
          }),
        });
        return;
      }
    } else if (link.place === "watch") {
      const replying = store.replying.value;
      agent = rows.find((r) => replying.has(r.id)) ?? defaultAgent(store);
    } else {
      agent = defaultAgent(store);
    }
    if (!agent) return;
    // A link never starts the microphone: "talk" opens the chat. Voice talk from the device
    // has no road on this build, so it opens the chat too.
    if (link.place === "watch") void store.watch(agent.id);
    else void store.open(agent.id);
  };

  const watchPending = () =>
    effect(() => {
      const pending = pendingJump.value;
      if (!pending || !store.signedIn.value) return;
      const needsList = pending.link.place === "talk" || pending.link.place === "watch";
      if (needsList && !store.agentsLoaded.value) return;
      pendingJump.value = null;
      if (!jumpStillDue(pending, now())) return;
      // Outside the effect: opening writes the state this effect reads.
      void Promise.resolve().then(() => run(pending));
    });

  // Another account: the first one's keys and its live voice go before the second one's state
  // loads; any change drops what was open.
  const watchScope = () => {
    let previous: string | null | undefined;
    return effect(() => {
      const status = store.status.value;
      if (status === null) return;
      noteSignedIn(status);
      const scope = accountScope(status.baseUrl, status.email);
      if (previous === undefined || previous === scope) {
        previous = scope;
        return;
      }
      const before = previous;
      previous = scope;
      if (before !== null && scope !== null) {
        endVoiceConversations();
        clearAccountKeys();
      }
      store.dropOpenAccountState();
    });
  };

  const ownLink = (link: unknown) =>
    typeof link === "string" && link.trim().toLowerCase().startsWith(`${DEEP_LINK_SCHEME}://`);

  const takeDeviceLink = () =>
    void device.takeOpenLink().then(
      (link) => {
        if (ownLink(link)) router.handle([link], "device");
      },
      () => {},
    );

  return {
    router,
    pendingJump,
    pendingDesktop,
    start() {
      let live = true;
      startupDeepLinks().then(
        (links) => live && router.handle(links, "startup"),
        () => {},
      );
      const offs = [
        watchScope(),
        watchPending(),
        onDeepLinks((links) => router.handle(links, "shell")),
        subscribe<unknown>("single-instance://urls", (e) => {
          if (Array.isArray(e.payload)) router.handle(e.payload, "shell");
        }),
        device.onDeviceEvent("device://open", takeDeviceLink),
        // A push opens at once: the window stays where it is.
        store.events.handle("desktopJump", (pending) => (pendingDesktop.value = pending)),
      ];
      void device.deviceCapabilities().then((caps) => {
        if (live && caps.available) takeDeviceLink();
      });
      return () => {
        live = false;
        offs.forEach((off) => off());
      };
    },
  };
}
