// Where each catalogue comes from: English is part of the main module, every other one is a
// module of its own fetched the first time it is needed.
import english from "./compiled/en";
import type { Catalogue } from "./types";

const pseudo = () => import("./compiled/en-XA").then((m) => m.default);

const LOADERS: Record<string, () => Promise<Catalogue>> = {
  en: () => Promise.resolve(english),
  de: () => import("./compiled/de").then((m) => m.default),
  es: () => import("./compiled/es").then((m) => m.default),
  fr: () => import("./compiled/fr").then((m) => m.default),
  it: () => import("./compiled/it").then((m) => m.default),
  "pt-BR": () => import("./compiled/pt-BR").then((m) => m.default),
  he: () => import("./compiled/he").then((m) => m.default),
  // The right-to-left pseudo-locale shows the accented texts in the other direction.
  "en-XA": pseudo,
  "ar-XB": pseudo,
};

export function loadCatalogue(code: string): Promise<Catalogue> {
  const load = LOADERS[code];
  return load ? load() : Promise.reject(new Error(`no catalogue for ${code}`));
}
