// The design system: the page-wide appearance object, its hooks, the shared styles and the
// few components every screen builds on.
import type { ComponentChildren } from "preact";
import { useEffect, useId, useState } from "preact/hooks";
import "../styles/fonts.css";
import "../styles/tokens.css";
import "../styles/components.css";
import {
  installAppearance,
  type AppearancePreference,
  type Theme,
  type VantorAppearance,
} from "./appearance";

export type { AppearancePreference, Theme, VantorAppearance } from "./appearance";

// Skipped when the blocking script already installed it.
export function appearance(): VantorAppearance {
  return installAppearance(window);
}

appearance();

function useAppearanceValue<T>(read: (a: VantorAppearance) => T): T {
  const [value, setValue] = useState(() => read(appearance()));
  useEffect(() => {
    const a = appearance();
    setValue(read(a));
    return a.subscribe(() => setValue(read(a)));
  }, []);
  return value;
}

export function usePreference(): AppearancePreference {
  return useAppearanceValue((a) => a.getPreference());
}

export function useTheme(): Theme {
  return useAppearanceValue((a) => a.getTheme());
}

export interface ResponseSectionProps {
  title: ComponentChildren;
  kind?: string;
  description?: ComponentChildren;
  children?: ComponentChildren;
  actions?: ComponentChildren;
  class?: string;
}

// A labelled block of an answer: a result, something that needs the person, a recovery.
export function ResponseSection({
  title,
  kind = "result",
  description,
  children,
  actions,
  class: extra,
}: ResponseSectionProps) {
  const heading = useId();
  const classes = ["vantor-response", `vantor-response-${kind}`, extra].filter(Boolean).join(" ");
  return (
    <section class={classes} aria-labelledby={heading}>
      <h3 id={heading} class="vantor-response-title">
        {title}
      </h3>
      {description != null && description !== false && (
        <p class="vantor-response-description">{description}</p>
      )}
      {children != null && children !== false && <div class="vantor-response-body">{children}</div>}
      {actions != null && actions !== false && <div class="vantor-response-actions">{actions}</div>}
    </section>
  );
}

export interface ProgressRecord {
  channel?: unknown;
  summary?: unknown;
  phase_id?: unknown;
  next_action?: unknown;
}

// Whether a progress record says something worth a line of its own.
export function isSemanticProgress(record: ProgressRecord | null | undefined): boolean {
  if (!record || record.channel !== "semantic") return false;
  if (typeof record.summary !== "string" || !record.summary.trim()) return false;
  return !(record.phase_id === "working" && record.next_action === "Working on the requested task.");
}
