// The one update flow: ask the core whether a newer version exists, ask the person, and have
// the core download and install it while the status shows the progress.
import { signal } from "@preact/signals";
import { invoke, listen, messageDialog, openUrl } from "../core/bridge";
import { describeError } from "../errors/nativeErrors";
import { formatBytes, formatNumber, t } from "../i18n";
import type { PlatformFacts } from "../frame/platform";

// The maker's download page, for platforms that do not update themselves.
export const DOWNLOAD_PAGE_URL = "https://vantor.app/download";
export const PROGRESS_EVENT = "update://progress";

export interface UpdateCheck {
  available: boolean;
  currentVersion: string;
  latestVersion: string;
  notes: string | null;
  macosRequired: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" && v.trim() ? v.trim() : null);

export function readUpdateCheck(answer: unknown): UpdateCheck | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a["available"] !== "boolean") return null;
  return {
    available: a["available"],
    currentVersion: text(a["currentVersion"]) ?? "",
    latestVersion: text(a["latestVersion"]) ?? "",
    notes: text(a["notes"]),
    macosRequired: text(a["macosRequired"]),
  };
}

export function progressText(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { downloaded, total } = payload as Record<string, unknown>;
  if (typeof downloaded !== "number" || !Number.isFinite(downloaded) || downloaded < 0) return null;
  const progress =
    typeof total === "number" && Number.isFinite(total) && total > 0
      ? formatNumber(Math.min(downloaded / total, 1), { style: "percent", maximumFractionDigits: 0 })
      : formatBytes(downloaded, { fractionDigits: 0 });
  return t("Downloading… {progress}", { progress });
}

class UnreadableAnswer extends Error {}

export class UpdateFlow {
  readonly busy = signal(false);
  // Outlives the run that set it, so the menu and Preferences can still say how it ended.
  readonly status = signal<string | null>(null);

  constructor(private readonly platform: () => PlatformFacts) {}

  async check(announce = false): Promise<void> {
    if (this.busy.value) return;
    this.busy.value = true;
    this.status.value = t("Checking…");
    try {
      await this.run(announce);
    } catch (error) {
      this.status.value = null;
      const message =
        error instanceof UnreadableAnswer
          ? t("The update check gave an answer this app cannot read.")
          : describeError(error);
      messageDialog(message, { title: t("Update failed"), kind: "error" }).catch(() => {});
    } finally {
      this.busy.value = false;
    }
  }

  private async run(announce: boolean): Promise<void> {
    const check = readUpdateCheck(await invoke("check_for_update"));
    if (!check) throw new UnreadableAnswer();
    const current = check.currentVersion;
    if (!check.available) {
      const macos = check.macosRequired;
      this.status.value = macos
        ? t("Up to date for this Mac (v{current})", { current })
        : t("Up to date (v{current})", { current });
      const title = t("Vantor Chat is up to date");
      if (macos) {
        info(
          t(
            "New versions of Vantor Chat need macOS {macos} or later. Update macOS in System Settings to keep getting them.",
            { macos },
          ),
          title,
        );
      } else if (announce) {
        info(t("You have the latest version of Vantor Chat ({current}).", { current }), title);
      }
      return;
    }

    this.status.value = null;
    const latest = check.latestVersion;
    const offer =
      t("Version {latest} is available (you have {current}).", { latest, current }) +
      (check.notes ? `\n\n${check.notes}` : "");
    const later = t("Later");
    const available = t("v{latest} available", { latest });
    if (!this.platform().selfUpdate) {
      const open = t("Open download");
      const answer = await messageDialog(
        `${offer}\n\n${t("Open the download page for the latest Vantor Chat Linux package?")}`,
        { title: t("Update available"), kind: "info", buttons: { ok: open, cancel: later } },
      );
      if (answer === open) openUrl(DOWNLOAD_PAGE_URL).catch(() => {});
      this.status.value = available;
      return;
    }

    const install = t("Install");
    const answer = await messageDialog(
      `${offer}\n\n${t("Download and install now? The app will restart.")}`,
      {
        title: t("Update available"),
        kind: "info",
        buttons: { ok: install, cancel: later },
      },
    );
    if (answer !== install) {
      this.status.value = available;
      return;
    }

    this.status.value = t("Downloading…");
    // In place before the download starts, so no progress event is missed.
    const unlisten = await listen(PROGRESS_EVENT, (event) => {
      const progress = progressText(event.payload);
      if (progress !== null && this.busy.value) this.status.value = progress;
    });
    try {
      await invoke("install_update");
    } finally {
      unlisten();
    }
  }
}

function info(message: string, title: string): void {
  messageDialog(message, { title, kind: "info" }).catch(() => {});
}
