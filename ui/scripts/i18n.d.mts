// Types of the catalogue script's functions that the tests call.
export declare const TRANSLATED: readonly string[];
export declare function derivedId(message: string): string;
export declare function pseudoText(text: string): string;
export declare function compile(message: string, mapText?: (text: string) => string): unknown;
export declare class Problems {
  list: string[];
  add(text: string): void;
}
export interface ExtractedMessage {
  message: string;
  comment: string | undefined;
  where: string;
}
export declare function extractFromSources(sources: Array<{ file: string; text: string }>): {
  messages: Map<string, ExtractedMessage>;
  problems: Problems;
};
export declare function checkTranslation(
  locale: string,
  english: Record<string, { message: string; comment?: string }>,
  translated: Record<string, unknown>,
): string[];
