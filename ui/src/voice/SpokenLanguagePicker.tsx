// The spoken-language chooser as dictation and the recorder show it; choosing is kept for the
// account, so every surface listens for the same language.
import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import { chooserEntries, pageLanguage, spokenLanguage, type SpokenLanguageChoice } from "./chooser";

export function SpokenLanguagePicker({
  disabled,
  class: className = "vantor-dictation-language",
  choice = spokenLanguage(),
}: {
  disabled: boolean;
  class?: string;
  choice?: SpokenLanguageChoice;
}) {
  useEffect(() => {
    void choice.load();
  }, [choice]);
  const choices = choice.choices.value;
  if (!choices || choices.languages.length === 0) return null;
  const entries = chooserEntries(choices, pageLanguage());
  const current = choices.language
    ? (entries.find((e) => e.value === choices.language)?.value ?? null)
    : null;
  return (
    <label
      class={className}
      title={t("Automatic follows your account’s language. It never turns voice off.")}
    >
      <span>{t("Speaking")}</span>
      <select
        class="vantor-field"
        aria-label={t("Language you are speaking")}
        disabled={disabled || choice.busy.value}
        value={current ?? ""}
        onChange={(e) => {
          const value = (e.currentTarget as HTMLSelectElement).value;
          void choice.choose(value === "" ? null : value);
        }}
      >
        {entries.map((entry) => (
          <option key={entry.value ?? ""} value={entry.value ?? ""}>
            {entry.label}
          </option>
        ))}
      </select>
    </label>
  );
}
