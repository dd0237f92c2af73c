// The line under a sent message that says what the person was looking at.
import { Eye, Image } from "lucide-preact";
import { t } from "../i18n";
import type { ViewChip } from "./viewContext";
import "./desktop.css";

export function ViewChipLine({ chip }: { chip: ViewChip }) {
  const pins = Number.isFinite(chip.pins) ? Math.max(0, Math.floor(chip.pins)) : 0;
  return (
    <div class="vantor-view-chip">
      <Eye class="vantor-view-chip-icon" size={12} aria-hidden="true" />
      {/* The label may be a window title in any script: isolated so it cannot reorder the line. */}
      <bdi class="vantor-view-chip-label">{chip.label}</bdi>
      {pins > 0 ? <span class="vantor-view-chip-pins">{t("{pins} pinned", { pins })}</span> : null}
      {chip.frame ? (
        <span class="vantor-view-chip-frame" title={t("The picture you saw went with it")}>
          <Image size={12} aria-hidden="true" />
          <span class="vantor-sr-only">{t("With the picture you saw")}</span>
        </span>
      ) : null}
    </div>
  );
}
