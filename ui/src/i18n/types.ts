// The compiled catalogue format: a message is a text, or a list of texts, placeholders
// ([name]) and choices ([name, "plural" | "select" | "selectordinal", forms]).

export type ChoiceKind = "plural" | "select" | "selectordinal";

export type CompiledToken = string | [name: string] | [name: string, kind: ChoiceKind, forms: ChoiceForms];

// Keys are plural categories, select values or exact numbers ("0" is an exact 0); "offset"
// holds the plural offset when a message has one.
export type ChoiceForms = { [key: string]: CompiledMessage | number | undefined };

export type CompiledMessage = string | CompiledToken[];

export type Catalogue = Record<string, CompiledMessage>;

export type Direction = "ltr" | "rtl";

// A message known by id; `message` is the English source, the fallback when a catalogue
// lacks the id. `comment` is for translators and never reaches a catalogue.
export interface MessageDescriptor {
  id: string;
  message?: string;
  values?: MessageValues;
  comment?: string;
}

export type MessageValue = string | number | null | undefined;
export type MessageValues = Record<string, MessageValue>;
