import { describe, expect, it } from "vitest";

import type { Session } from "@/features/api/schemas";
import {
    applicationLabel,
    groupSessions,
    isSessionRunning,
    RECENT_MS,
    relativeTime,
    compactAge,
    sessionTooltip,
} from "@/features/sessions/session-list";
import { sessionsRefetchInterval } from "@/features/sessions/session-queries";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe("relative time", () => {
    // Each row: seconds before now, and the unit and whole count the wording must carry.
    it.each([
        [0, "this minute"],
        [59, "this minute"], // below a minute is the wording for 0 minutes
        [60, "1 min. ago"],
        [119, "1 min. ago"], // truncated, not rounded
        [3_599, "59 min. ago"],
        [3_600, "1 hr. ago"],
        [86_399, "23 hr. ago"],
        [86_400, "yesterday"], // automatic numeric style names the previous day
        [6 * 86_400 + 86_399, "6 days ago"],
        [604_800, "last wk."],
        [2_591_999, "4 wk. ago"], // 29.99 days are still weeks
        [2_592_000, "last mo."],
        [31_535_999, "12 mo. ago"], // 364.99 days are months, 12 of 30 days
        [31_536_000, "last yr."],
        [3 * 31_536_000 + 1, "3 yr. ago"],
    ])("%i s ago → %s", (seconds, expected) => expect(relativeTime(ago(seconds), NOW, "en")).toBe(expected));

    it("a date ahead of now reads as the future, truncated toward zero", () => {
        expect(relativeTime(new Date(NOW + 90 * 60_000).toISOString(), NOW, "en")).toBe("in 1 hr.");
    });

    it.each([
        ["fr", "fr"],
        ["ar", "ar-u-nu-latn"], // Western digits in every language
    ])("speaks %s with the same unit and count", (language, locale) => {
        const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto", style: "short" });
        expect(relativeTime(ago(3 * 3_600 + 1_799), NOW, language)).toBe(format.format(-3, "hour"));
        expect(relativeTime(ago(10), NOW, language)).toBe(format.format(0, "minute"));
    });

    it.each([
        // Below a minute the language's word for now, never "0m".
        [0, "en", "now"],
        [30, "en", "now"],
        [59, "fr", "maintenant"],
        [30, "ar", "الآن"],
        [60, "en", "1m"],
        [3 * 3_600 + 10, "en", "3h"],
        [2 * 86_400, "en", "2d"],
        [3 * 604_800, "en", "3w"],
        [2 * 86_400, "ar", /^2\s?\S+$/],
    ])("the sidebar's compact age of %i s in %s", (seconds, language, expected) => {
        const text = compactAge(ago(seconds), NOW, language);
        if (typeof expected === "string") expect(text).toBe(expected);
        else expect(text).toMatch(expected);
        expect(text).not.toMatch(/[٠-٩]/);
    });

    it("falls back to English for a language tag the platform refuses", () =>
        expect(relativeTime(ago(3_600), NOW, "not a tag!")).toBe("1 hr. ago"));

    it.each(["", "yesterday", "2026-13-45T99:00:00Z"])("an unreadable date %j gives an empty text", (date) =>
        expect(relativeTime(date, NOW, "en")).toBe(""),
    );
});

const session = (id: string, updatedAt: string, extra: Partial<Session> = {}): Session => ({
    id,
    title: `Session ${id}`,
    deviceId: null,
    workspaceId: "w",
    application: null,
    createdAt: updatedAt,
    updatedAt,
    ...extra,
});

describe("grouping", () => {
    it("splits at exactly 24 hours, keeps the answer's order, and puts unreadable dates under earlier", () => {
        const list = [
            session("a", ago(RECENT_MS / 1000 + 1)),
            session("b", ago(10)),
            session("c", "not a date"),
            session("d", ago(RECENT_MS / 1000)),
            session("e", ago(3_600)),
        ];
        const groups = groupSessions(list, NOW);
        expect(groups.recent.map((s) => s.id)).toEqual(["b", "d", "e"]);
        expect(groups.earlier.map((s) => s.id)).toEqual(["a", "c"]);
    });
});

describe("running", () => {
    it.each([
        [{ running: false }, { s: true }, false], // the record's own "not running" beats the stream's flag
        [{ running: true }, {}, true],
        [{}, { s: true }, true],
        [{}, { other: true }, false],
    ] as const)("record %o with flags %o → %s", (extra, flags, expected) =>
        expect(isSessionRunning(session("s", ago(0), extra), flags)).toBe(expected),
    );

    it("refetches every 15 s only while a session of the answer is running", () => {
        expect(sessionsRefetchInterval([session("a", ago(0)), session("b", ago(0), { running: true })], {})).toBe(15_000);
        expect(sessionsRefetchInterval([session("a", ago(0))], { a: true })).toBe(15_000);
        expect(sessionsRefetchInterval([session("a", ago(0), { running: false })], { a: true })).toBe(false);
        expect(sessionsRefetchInterval(undefined, { a: true })).toBe(false);
    });
});

describe("application label", () => {
    it.each<[string | null, string]>([
        ["houdini", "Houdini"],
        ["unreal", "Unreal"],
        ["c4d", "C4D"], // four letters or fewer: upper case
        ["katana", "Katana"], // longer: capital first letter
        ["substance", "Substance"],
        [null, "Quorvel"],
        ["", "Quorvel"],
        ["toString", "ToString"], // not mistaken for a known application
    ])("%j → %s", (id, label) => expect(applicationLabel(id)).toBe(label));

    it("adds the application to the tooltip only when there is one", () => {
        expect(sessionTooltip({ title: "Smoke", application: "houdini" })).toBe("Smoke · Houdini");
        expect(sessionTooltip({ title: "Smoke", application: null })).toBe("Smoke");
    });
});
