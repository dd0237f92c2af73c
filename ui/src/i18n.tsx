// The translation seam every screen uses. Until the catalogues land this renders the English
// source with its placeholders filled; the signatures are the ones screens keep using.
import type { ComponentChildren } from "preact";

// A message with an explicit id ("nativeError.session.expired"); a bare text is a message
// whose id is derived from the text itself.
export interface MessageDescriptor {
  id: string;
  message: string;
}

export type MessageValues = Record<string, string | number>;

const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

// A placeholder without a value stays literal ("{name}").
export function t(message: MessageDescriptor | string, values?: MessageValues): string {
  const source = typeof message === "string" ? message : message.message;
  if (!values) return source;
  return source.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function CatalogueProvider({ children }: { children?: ComponentChildren }) {
  return <>{children}</>;
}

// The locale controller's start; the entry waits for it before the first render.
export function startLocale(): Promise<void> {
  return Promise.resolve();
}
