// The main window's view: the sidebar, the main pane and the frame-wide pieces, and what the
// frame asks of the core while it runs.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { createAccountWiring } from "../account/wiring";
import { appearance } from "../appearance/designSystem";
import { openAgentSettings } from "../chat/ChatStates";
import { inShell } from "../core/bridge";
import { SignedInPerson } from "../desktop/avatars";
import { DriveOverlay } from "../drive/DriveOverlay";
import { setDeveloperTools, useDeveloperTools } from "../core/uiPrefs";
import { useLocale } from "../i18n";
import { DropOverlay } from "./DropOverlay";
import { useSignedInWork, useTrayAndShortcuts } from "./frameHooks";
import { JumpHint } from "./JumpHint";
import { usePhoneLayout } from "./layout";
import { MainPane } from "./MainPane";
import { Palette } from "./Palette";
import { paletteEntries, type PaletteEntry } from "./paletteItems";
import { isApple } from "./platform";
import { SheetHost } from "./Sheets";
import { Sidebar } from "./Sidebar";
import { createFrameStore, FrameContext, type FrameStore } from "./store";
import { ToastLine, toasts as pageToasts, type Toasts } from "./toasts";
import { TopBar } from "./TopBar";
import { UpdateBanners } from "../update/Banners";
import { UpdateNeeded } from "../update/UpdateNeeded";
import "./frame.css";

// Runs a palette entry; answers whether the palette closes.
function runEntry(store: FrameStore, entry: PaletteEntry): boolean {
  const open = store.openAgent.value;
  const command = entry.command;
  switch (command.kind) {
    case "now":
      store.openNow();
      break;
    case "needs":
      store.openNeeds(null, "panel");
      break;
    case "chat":
      void store.open(command.agentId);
      break;
    case "watch":
      void store.watch(command.agentId);
      break;
    case "room":
      store.openRoom(command.roomId);
      break;
    case "new-agent":
      store.openSheet({ view: "new-agent" });
      break;
    case "tool":
      store.openTool(command.tool);
      break;
    case "new-topic":
      if (open) store.hooks.startNewTopic(open.id);
      break;
    case "disconnect":
      if (open) void store.disconnect(open.id);
      break;
    case "agent-settings":
      if (open) openAgentSettings(store, open);
      break;
    case "agent-plugins":
      if (open) store.openSheet({ view: "agent-plugins", agentId: open.id });
      break;
    case "preferences":
      store.openSheet({ view: "preferences" });
      break;
    case "developer-tools":
      setDeveloperTools(command.on);
      break;
    case "appearance":
      appearance().setPreference(command.value);
      break;
    case "keys":
      // a reminder of the keys; choosing it does nothing
      return false;
  }
  return true;
}

export function MainFrame({ store: given, toasts = pageToasts }: { store?: FrameStore; toasts?: Toasts }) {
  const [store] = useState(() => given ?? createFrameStore({ toasts }));
  const phone = usePhoneLayout();
  const phoneNow = useRef(phone);
  phoneNow.current = phone;
  const [account] = useState(() => createAccountWiring(store, { toasts, phone: () => phoneNow.current }));
  const rtl = useLocale().dir === "rtl";
  const shell = inShell();
  const status = store.status.value;
  const signedIn = status?.signedIn === true;
  const platform = store.platform.value;
  const person = useMemo(
    () => (signedIn ? { name: status.name, email: status.email } : null),
    [signedIn, status?.name, status?.email],
  );

  useEffect(() => store.start(account, shell), []);
  useEffect(() => store.desktop.watchJumps(account.pendingDesktop), []);

  useSignedInWork(store, toasts, shell);
  useTrayAndShortcuts(store, phone, shell);

  const developerTools = useDeveloperTools();
  // The terminal goes away with developer tools; the screen takes its place.
  useEffect(() => {
    if (!developerTools.shown && store.place.value.tool === "terminal") store.openTool("screen");
  }, [developerTools.shown]);
  const place = store.place.value;
  const open = store.openAgent.value;
  const entries = store.paletteOpen.value
    ? paletteEntries({
        phone,
        apple: isApple(platform),
        needsCount: store.needsCount.value,
        agents: store.roster.value,
        threads: new Set(store.threads.value),
        open,
        openReplying: open !== null && store.replying.value.has(open.id),
        openListed: open !== null && store.agents.value.some((a) => a.url === open.id),
        admin: store.admin.value,
        rooms: store.rooms.value,
        developerToolsOffered: developerTools.offered,
        developerToolsShown: developerTools.shown,
      })
    : [];

  const collapsed = store.sidebarCollapsed.value;
  const needsUpdate = store.appNeedsUpdate.value;
  const hintAgent =
    shell &&
    !phone &&
    !collapsed &&
    signedIn &&
    open !== null &&
    place.room === null &&
    !store.replying.value.has(open.id) &&
    !store.setupUnderWay.value &&
    open.name.trim() !== "" &&
    !open.computer
      ? open
      : null;

  return (
    <FrameContext.Provider value={store}>
      <SignedInPerson.Provider value={person}>
        <div class="vantor-frame" data-vantor-view="main" inert={needsUpdate}>
          <Sidebar rtl={rtl} jump={shell && !platform.mobile} />
          <main class="vantor-main" tabIndex={-1}>
            {phone ? null : <TopBar more={!signedIn || place.conversation === null || place.room !== null} />}
            <UpdateBanners store={store} hidden={phone && place.conversation !== null} />
            <MainPane />
          </main>
          <DropOverlay />
          <JumpHint agent={hintAgent} rtl={rtl} />
          {store.paletteOpen.value ? (
            <Palette
              entries={entries}
              onChoose={(entry) => runEntry(store, entry)}
              onClose={() => (store.paletteOpen.value = false)}
            />
          ) : null}
          <SheetHost />
          <DriveOverlay store={store} />
          <ToastLine toasts={toasts} />
        </div>
        {needsUpdate ? <UpdateNeeded store={store} /> : null}
      </SignedInPerson.Provider>
    </FrameContext.Provider>
  );
}
