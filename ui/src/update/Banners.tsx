// The update banners under the top bar: a newer version of this app, and computers whose Host
// is behind.
import "./update.css";
import { Download, X } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { startStreamAwarePoller } from "../core/poller";
import { accountScope } from "../core/storage";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { APP_DISMISSED_KEY, dismiss, dismissedKeys, HOST_DISMISSED_KEY } from "./dismissals";
import { hostBannerText, hostNotices, listedNotices } from "./hostUpdates";
import {
  APP_CHECK_MS,
  appNotices,
  checkAppQuietly,
  HOST_READ_MS,
  hostNoticesCache,
  readHostsQuietly,
  type AppNotice,
} from "./notices";

function Banner({
  kind,
  text,
  action,
  onDismiss,
}: {
  kind: string;
  text: string;
  action?: ComponentChildren;
  onDismiss: () => void;
}) {
  return (
    <div class="vantor-update-banner" role="status" data-vantor-banner={kind}>
      <Download class="vantor-icon" size={16} aria-hidden="true" />
      <p class="vantor-update-banner-text">{text}</p>
      {action}
      <button
        type="button"
        class="vantor-update-banner-dismiss"
        aria-label={t("Dismiss")}
        title={t("Dismiss")}
        onClick={onDismiss}
      >
        <X class="vantor-icon" size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

function appKey(notice: NonNullable<AppNotice>): string {
  return "latest" in notice ? notice.latest : `macos:${notice.macos}`;
}

export function UpdateBanners({
  store,
  hidden,
  now = Date.now,
}: {
  store: FrameStore;
  hidden: boolean;
  now?: () => number;
}) {
  const status = store.status.value;
  const account = status?.signedIn ? (accountScope(status.baseUrl, status.email) ?? "") : null;
  const platform = store.platform.value;
  const appBanner = account !== null && !platform.mobile && !platform.storeUpdates;

  useEffect(() => {
    if (!appBanner || account === null) return;
    return startStreamAwarePoller({
      read: () => checkAppQuietly(account, now),
      intervalMs: APP_CHECK_MS,
      trust: store.trust,
      now,
    });
  }, [appBanner, account]);
  useEffect(() => {
    if (account === null) return;
    return startStreamAwarePoller({
      read: () => readHostsQuietly(account, now),
      intervalMs: HOST_READ_MS,
      trust: store.trust,
      now,
    });
  }, [account]);

  if (account === null || hidden) return null;
  const banners: ComponentChildren[] = [];

  const app = appBanner ? appNotices.valueFor(account) : null;
  if (app && !dismissedKeys(APP_DISMISSED_KEY).has(appKey(app))) {
    const key = appKey(app);
    banners.push(
      "latest" in app ? (
        <Banner
          key="app"
          kind="app"
          text={t("Vantor Chat {version} is available.", { version: app.latest })}
          action={
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => void store.updates.check(false)}
            >
              {t("Update")}
            </button>
          }
          onDismiss={() => dismiss(APP_DISMISSED_KEY, [key])}
        />
      ) : (
        <Banner
          key="app"
          kind="app"
          text={t(
            "New versions of Vantor Chat need macOS {macos} or later. Update macOS in System Settings to keep getting them.",
            { macos: app.macos },
          )}
          onDismiss={() => dismiss(APP_DISMISSED_KEY, [key])}
        />
      ),
    );
  }

  const hosts = hostNoticesCache.valueFor(account);
  if (hosts) {
    const listed = listedNotices(
      hostNotices(hosts.hosts, hosts.since, dismissedKeys(HOST_DISMISSED_KEY), now()),
    );
    const text = hostBannerText(listed);
    if (text)
      banners.push(
        <Banner
          key="host"
          kind="host"
          text={text}
          onDismiss={() =>
            dismiss(
              HOST_DISMISSED_KEY,
              listed.map((n) => n.key),
            )
          }
        />,
      );
  }
  return banners.length ? <div class="vantor-update-banners">{banners}</div> : null;
}
