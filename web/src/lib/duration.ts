// The one way a duration is written for the artist: step rows, step details, the inspector's receipts and the
// facts of prepared media all read "16 s" / "2 min 6 s" in the interface language's units and digits.
import { intlLocale } from "./intl-locale";

type Translate = (key: string, values?: Record<string, unknown>) => string;

type DurationParts = { under: true } | { under: false; minutes: number; seconds: number };

/** Below a minute whole seconds; from a minute on, rounded to the second first and then split, so 119.6 s is 2 min 0 s. */
function durationParts(ms: number): DurationParts {
    if (ms < 1000) return { under: true };
    const seconds = Math.floor(ms / 1000);
    if (seconds < 60) return { under: false, minutes: 0, seconds };
    const total = Math.round(ms / 1000);
    return { under: false, minutes: Math.floor(total / 60), seconds: total % 60 };
}

/** The duration in English units: "<1 s", "16 s", "2 min 6 s". */
export function formatDuration(ms: number): string {
    const parts = durationParts(ms);
    if (parts.under) return "<1 s";
    return parts.minutes === 0 ? `${parts.seconds} s` : `${parts.minutes} min ${parts.seconds} s`;
}

/** The same duration with the interface language's units and numbers ("16 s", «16 ث»). */
export function durationText(ms: number, t: Translate, language: string): string {
    const parts = durationParts(ms);
    if (parts.under) return t("qo.duration.underSecond");
    const number = new Intl.NumberFormat(intlLocale(language));
    const seconds = number.format(parts.seconds);
    if (parts.minutes === 0) return t("qo.duration.seconds", { seconds });
    return t("qo.duration.minutes", { minutes: number.format(parts.minutes), seconds });
}

/** A duration given in seconds (receipts, media), written by the same rule. */
export const secondsText = (seconds: number, t: Translate, language: string) => durationText(seconds * 1000, t, language);
