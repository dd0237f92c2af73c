// The line under a reply's author that names the model, its maker and who ran it.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { invoke } from "../core/bridge";
import { t } from "../i18n";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";

export const NAMES_TTL_MS = 30 * 60_000;
export const NAMES_FAILURE_TTL_MS = 60_000;

export interface ModelNames {
  providers: Record<string, string>;
  natives: Record<string, string | null>;
  makers: Record<string, string>;
}

const names = signal<ModelNames | null>(null);
let readAt = -Infinity;
let validFor = 0;
let reading: Promise<void> | null = null;

function textMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isJsonObject(value))
    for (const [k, v] of Object.entries(value)) if (typeof v === "string" && v.trim()) out[k] = v;
  return out;
}

// Read at most once per 30 minutes, a failure again after a minute.
export function loadModelNames(now: number = Date.now()): Promise<void> {
  if (reading) return reading;
  if (now - readAt < validFor) return Promise.resolve();
  reading = invoke("ai_model_names").then(
    (answer) => {
      const o = isJsonObject(answer) ? answer : {};
      const natives: Record<string, string | null> = {};
      if (isJsonObject(o["natives"]))
        for (const [k, v] of Object.entries(o["natives"])) natives[k] = typeof v === "string" ? v : null;
      names.value = { providers: textMap(o["providers"]), natives, makers: textMap(o["makers"]) };
      readAt = now;
      validFor = NAMES_TTL_MS;
      reading = null;
    },
    () => {
      readAt = now;
      validFor = NAMES_FAILURE_TTL_MS;
      reading = null;
    },
  );
  return reading;
}

export function forgetModelNames(): void {
  names.value = null;
  readAt = -Infinity;
  validFor = 0;
  reading = null;
}

const PRIVATE_REF = /^(private|local|endpoint)\//;
const NO_RUN_BY: ReadonlySet<string> = new Set(["local", "custom", "private", "endpoint"]);
const str = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export function engineLine(engine: JsonObject, known: ModelNames | null): string | null {
  const ref = str(engine["model_ref"]);
  const privateModel = PRIVATE_REF.test(ref);
  const modelName = str(engine["label"]) || (privateModel ? t("Private model") : str(engine["model"]));
  if (!modelName) return null;
  const provider = str(engine["provider"]);
  const maker = (known && ((ref && known.makers[ref]) || (provider && known.makers[provider]))) || "";
  const partner = engine["trust_class"] === "owner-visible";
  let runBy = "";
  if (known && provider && !privateModel && !partner && !NO_RUN_BY.has(provider)) {
    const native = known.natives[str(engine["framework"])] ?? null;
    if (provider !== native) runBy = known.providers[provider] ?? "";
  }
  if (maker && runBy) return t("{modelName} by {maker}, run by {runBy}", { modelName, maker, runBy });
  if (maker) return t("{modelName} by {maker}", { modelName, maker });
  if (runBy) return t("{modelName}, run by {runBy}", { modelName, runBy });
  return modelName;
}

export function EngineLine({ engine }: { engine: JsonObject }) {
  useEffect(() => {
    void loadModelNames();
  }, []);
  const line = engineLine(engine, names.value);
  return line ? <p class="vantor-chat-engine">{line}</p> : null;
}
