// What the session list shows: grouping by age, running flags, application labels and short relative times.
import type { Session } from "@/features/api/schemas";

/** "Last 24 hours": updated at most this long before now. */
export const RECENT_MS = 86_400_000;

export type SessionGroups = { recent: Session[]; earlier: Session[] };

/** Splits the list into the two groups, each keeping the answer's order. An unreadable date counts as earlier. */
export function groupSessions(sessions: readonly Session[], now: number): SessionGroups {
    const groups: SessionGroups = { recent: [], earlier: [] };
    for (const session of sessions) {
        const updated = Date.parse(session.updatedAt);
        const recent = Number.isFinite(updated) && now - updated <= RECENT_MS;
        (recent ? groups.recent : groups.earlier).push(session);
    }
    return groups;
}

/** The session's own record wins; only when it says nothing does the run stream's flag count. */
export function isSessionRunning(session: Pick<Session, "id" | "running">, runningSessions: Readonly<Record<string, true>>): boolean {
    if (session.running !== undefined) return session.running;
    return runningSessions[session.id] === true;
}

const KNOWN_APPLICATIONS: Record<string, { label: string; color: string }> = {
    houdini: { label: "Houdini", color: "#ff6b2c" },
    maya: { label: "Maya", color: "#2fb5b0" },
    blender: { label: "Blender", color: "#f5922f" },
    nuke: { label: "Nuke", color: "#e8d44d" },
    unreal: { label: "Unreal", color: "#9aa4b2" },
};

/** The name shown for an application id; no id is Quorvel itself. */
export function applicationLabel(application: string | null | undefined): string {
    if (!application) return "Quorvel";
    const known = Object.hasOwn(KNOWN_APPLICATIONS, application) ? KNOWN_APPLICATIONS[application] : undefined;
    if (known) return known.label;
    const letters = [...application];
    if (letters.length <= 4) return application.toLocaleUpperCase();
    return letters[0].toLocaleUpperCase() + letters.slice(1).join("");
}

/** The dot's colour: each known application has its own; others and Quorvel use the primary colour. */
export function applicationColor(application: string | null | undefined): string {
    if (application && Object.hasOwn(KNOWN_APPLICATIONS, application)) return KNOWN_APPLICATIONS[application].color;
    return "var(--primary)";
}

/** The row's tooltip: the title, then " · " and the application when there is one. */
export function sessionTooltip(session: { title: string; application: string | null }): string {
    return session.application ? `${session.title} · ${applicationLabel(session.application)}` : session.title;
}

import { intlLocale } from "@/lib/intl-locale";

// Largest first: the first unit whose length the difference reaches is used.
const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
    ["year", 31_536_000],
    ["month", 2_592_000],
    ["week", 604_800],
    ["day", 86_400],
    ["hour", 3_600],
    ["minute", 60],
];

const formats = new Map<string, Intl.RelativeTimeFormat>();
function formatFor(language: string): Intl.RelativeTimeFormat {
    let format = formats.get(language);
    if (!format) {
        try {
            format = new Intl.RelativeTimeFormat(intlLocale(language), { numeric: "auto", style: "short" });
        } catch {
            // Not a language tag the platform knows (a test mode, for one): English rather than a broken row.
            format = new Intl.RelativeTimeFormat("en", { numeric: "auto", style: "short" });
        }
        formats.set(language, format);
    }
    return format;
}

/** Time since `date` in the language's short relative wording, truncated to whole units; "" for an unreadable date. */
export function relativeTime(date: string, now: number, language: string): string {
    const at = Date.parse(date);
    if (!Number.isFinite(at)) return "";
    const seconds = (at - now) / 1000; // negative for the past, as the wording expects
    const format = formatFor(language);
    for (const [unit, length] of UNITS) {
        if (Math.abs(seconds) >= length) return format.format(Math.trunc(seconds / length), unit);
    }
    return format.format(0, "minute");
}

const compactFormats = new Map<string, Intl.NumberFormat>();
function compactFormat(language: string, unit: string): Intl.NumberFormat {
    const key = `${language}/${unit}`;
    let format = compactFormats.get(key);
    if (!format) {
        try {
            format = new Intl.NumberFormat(intlLocale(language), { style: "unit", unit, unitDisplay: "narrow" });
        } catch {
            format = new Intl.NumberFormat("en", { style: "unit", unit, unitDisplay: "narrow" });
        }
        compactFormats.set(key, format);
    }
    return format;
}

/**
 * The sidebar's age of a session: the count and a narrow unit only ("3h", "2d"), so the title keeps the room; below a
 * minute the language's word for now ("now", «maintenant»), where "0m" read as a count.
 */
export function compactAge(date: string, now: number, language: string): string {
    const at = Date.parse(date);
    if (!Number.isFinite(at)) return "";
    const seconds = Math.abs(now - at) / 1000;
    for (const [unit, length] of UNITS) {
        if (seconds >= length) return compactFormat(language, unit).format(Math.trunc(seconds / length));
    }
    return formatFor(language).format(0, "second");
}
