import { Monitor, Moon, Sun } from "lucide-react";
import { type KeyboardEvent, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { logger } from "@/bindings/logger";
import { osLocale } from "@/bindings/shell";
import { usePreferences, useSavePreferences } from "@/features/preferences/preferences-query";
import { type Theme, useTheme } from "@/features/theme/theme-provider";
import { cn } from "@/lib/utils";

import { type LanguageChoice, languageToShow, storedLanguage } from "./language-choice";
import { SettingRow, SettingSection } from "./setting-row";

const THEMES: { id: Theme; icon: typeof Sun }[] = [
    { id: "light", icon: Sun },
    { id: "dark", icon: Moon },
    { id: "system", icon: Monitor },
];

// Each language under its own name, the same in every interface language.
const LANGUAGES: { id: LanguageChoice; name: string }[] = [
    { id: "en", name: "English" },
    { id: "ar", name: "العربية" },
    { id: "fr", name: "Français" },
];

export function AppearancePane() {
    const { t, i18n } = useTranslation();
    const { theme, setTheme } = useTheme();
    const preferences = usePreferences();
    const save = useSavePreferences();

    const chooseTheme = (next: Theme) => {
        setTheme(next);
        if (preferences.data) save.mutate({ ...preferences.data, theme: next });
    };

    const themeButtons = useRef(new Map<Theme, HTMLButtonElement>());
    const onThemeKey = (event: KeyboardEvent<HTMLDivElement>) => {
        // The arrow towards the next choice on the screen flips with the writing direction.
        const rtl = getComputedStyle(event.currentTarget).direction === "rtl";
        const steps: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, ArrowRight: rtl ? -1 : 1, ArrowLeft: rtl ? 1 : -1 };
        const step = steps[event.key];
        if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
        event.preventDefault();
        const from = THEMES.findIndex(({ id }) => themeButtons.current.get(id) === document.activeElement);
        const next = THEMES[(Math.max(from, 0) + step + THEMES.length) % THEMES.length].id;
        chooseTheme(next);
        themeButtons.current.get(next)?.focus();
    };

    const chooseLanguage = async (choice: LanguageChoice) => {
        try {
            // A locale call that fails is a failed change, not "no locale": English would be shown and stored
            // as the system's choice without a word.
            const language = await languageToShow(choice, osLocale);
            await i18n.changeLanguage(language);
        } catch (error) {
            logger.error("Failed to change language", { error: String(error) });
            toast.error(t("toast.error.generic"));
            return;
        }
        if (preferences.data) save.mutate({ ...preferences.data, language: storedLanguage(choice) });
    };

    return (
        <div className="flex flex-col gap-5" data-testid="pane-appearance">
            <SettingSection title={t("preferences.appearance")}>
                <SettingRow label={t("preferences.appearance.colorTheme")} description={t("preferences.appearance.colorThemeDescription")}>
                    {/* One Tab stop; the arrow keys move between the choices and take the one they reach, in the
                        same key press (a library group chose in a later task, and lost the choice when the key was
                        released first on a busy machine). Saving does not disable them: the focused choice would
                        lose the focus. */}
                    <div
                        role="radiogroup"
                        aria-label={t("preferences.appearance.colorTheme")}
                        onKeyDown={onThemeKey}
                        className="flex rounded-md border border-border-strong p-0.5"
                    >
                        {THEMES.map(({ id, icon: Icon }) => (
                            <button
                                key={id}
                                type="button"
                                role="radio"
                                aria-checked={theme === id}
                                tabIndex={theme === id ? 0 : -1}
                                ref={(element) => {
                                    if (element) themeButtons.current.set(id, element);
                                    else themeButtons.current.delete(id);
                                }}
                                onClick={() => theme !== id && chooseTheme(id)}
                                data-testid={`theme-${id}`}
                                className={cn(
                                    "flex h-6 items-center gap-1 rounded px-2 text-xs",
                                    theme === id ? "bg-selected font-medium text-foreground" : "text-muted-foreground hover:bg-accent",
                                )}
                            >
                                <Icon className="size-3.5" />
                                {t(`preferences.appearance.theme.${id}`)}
                            </button>
                        ))}
                    </div>
                </SettingRow>
                <SettingRow
                    label={t("preferences.appearance.language")}
                    description={t("preferences.appearance.languageDescription")}
                    htmlFor="preferences-language"
                >
                    <select
                        id="preferences-language"
                        value={preferences.data?.language ?? "system"}
                        disabled={save.isPending}
                        onChange={(event) => void chooseLanguage(event.target.value as LanguageChoice)}
                        className="h-8 w-[11rem] rounded-md border border-border-strong bg-surface px-2 text-sm text-foreground"
                    >
                        <option value="system">{t("preferences.appearance.language.system")}</option>
                        {LANGUAGES.map(({ id, name }) => (
                            <option key={id} value={id} lang={id}>
                                {name}
                            </option>
                        ))}
                    </select>
                </SettingRow>
            </SettingSection>
        </div>
    );
}
