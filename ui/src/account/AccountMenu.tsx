// The account button in the sidebar's foot and its menu: the account's web pages, the
// workspace pages for owners and admins, appearance, help and signing out.
import { useState } from "preact/hooks";
import { appearance, usePreference, type AppearancePreference } from "../appearance/designSystem";
import { inShell, openUrl } from "../core/bridge";
import { t } from "../i18n";
import { modifierText } from "../frame/platform";
import { useFrame, type FrameStore } from "../frame/store";
import { showToast } from "../frame/toasts";
import { useDismiss } from "../frame/useDismiss";
import { useDeveloperTools } from "../core/uiPrefs";
import { PersonAvatar } from "../desktop/avatars";
import { openAccountPage } from "./consolePages";
import { signOut } from "./session";
import "./account.css";

export const HELP_GUIDES_URL = "https://vantor.app/help";
export const HELP_CONTACT_URL = "https://vantor.app/contact";

interface Item {
  label: string;
  run: () => void;
  hint?: string;
}

function Group({ items, heading }: { items: Item[]; heading?: string }) {
  if (!items.length) return null;
  return (
    <div class="vantor-menu-group" role="group" aria-label={heading}>
      {heading ? <p class="vantor-menu-heading">{heading}</p> : null}
      {items.map((item) => (
        <button key={item.label} type="button" role="menuitem" class="vantor-menu-item" onClick={item.run}>
          <span>{item.label}</span>
          {item.hint ? <kbd>{item.hint}</kbd> : null}
        </button>
      ))}
    </div>
  );
}

function AppearanceChoice() {
  const preference = usePreference();
  const choices: Array<[AppearancePreference, string]> = [
    ["system", t("System")],
    ["light", t("Light")],
    ["dark", t("Dark")],
  ];
  return (
    <div class="vantor-menu-appearance">
      <span id="vantor-account-appearance">{t("Appearance")}</span>
      <div class="vantor-segmented" role="radiogroup" aria-labelledby="vantor-account-appearance">
        {choices.map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={preference === value}
            onClick={() => appearance().setPreference(value)}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

function openHelp(url: string): void {
  openUrl(url).catch(() => showToast({ text: t("Couldn’t open your browser. Try again in a moment.") }));
}

function menuGroups(store: FrameStore, developerTools: boolean, close: () => void) {
  const admin = store.admin.value;
  const page = (label: string, path: string): Item => ({
    label,
    run: () => {
      close();
      void openAccountPage(store, path);
    },
  });
  const pages = [page(t("Your account"), "/account")];
  if (admin) pages.push(page(t("Workspace settings"), "/settings"));
  if (admin && developerTools) pages.push(page(t("Developer tools"), "/developers"));
  const manage = admin
    ? [
        page(t("Contacts"), "/contacts"),
        page(t("Knowledge"), "/knowledge"),
        page(t("Computers"), "/hosts"),
        page(t("Models"), "/models"),
      ]
    : [];
  const device: Item[] = inShell()
    ? [
        {
          label: t("Preferences"),
          hint: `${modifierText(store.platform.value)},`,
          run: () => {
            close();
            store.openSheet({ view: "preferences" });
          },
        },
      ]
    : [];
  const help: Item[] = [
    {
      label: t({
        id: "menu.helpGuides",
        message: "Help and guides",
        comment: "Help menu item that opens the guides page.",
      }),
      run: () => {
        close();
        openHelp(HELP_GUIDES_URL);
      },
    },
    {
      label: t({
        id: "menu.helpContact",
        message: "Contact us",
        comment: "Help menu item that opens the contact page.",
      }),
      run: () => {
        close();
        openHelp(HELP_CONTACT_URL);
      },
    },
  ];
  const session: Item[] = [
    {
      label: t("Sign out"),
      run: () => {
        close();
        void signOut(store);
      },
    },
  ];
  return { pages, manage, device, help, session };
}

export function AccountMenu({ collapsed }: { collapsed: boolean }) {
  const store = useFrame();
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  const root = useDismiss<HTMLDivElement>(open, close);
  const developerTools = useDeveloperTools().shown;
  const status = store.status.value;
  const name = status?.name?.trim() || null;
  const email = status?.email?.trim() || null;
  const avatar = <PersonAvatar name={name} self />;
  const groups = open ? menuGroups(store, developerTools, close) : null;

  return (
    <div class="vantor-account" ref={root}>
      <button
        type="button"
        class="vantor-row-button"
        aria-label={t("Account")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {avatar}
        {collapsed ? null : <span class="vantor-row-name">{name ?? email ?? t("You")}</span>}
      </button>
      {groups ? (
        <div class="vantor-menu vantor-account-menu" role="menu" aria-label={t("Account")}>
          <div class="vantor-account-who">
            {avatar}
            <div>
              {name ? <p class="vantor-account-name">{name}</p> : null}
              {name && email ? <p class="vantor-account-email">{email}</p> : null}
            </div>
          </div>
          <Group items={groups.pages} />
          <Group items={groups.manage} heading={t("Manage")} />
          <div class="vantor-menu-group" role="group">
            <AppearanceChoice />
            {groups.device.length ? <Group items={groups.device} /> : null}
          </div>
          <Group items={groups.help} />
          <Group items={groups.session} />
        </div>
      ) : null}
    </div>
  );
}
