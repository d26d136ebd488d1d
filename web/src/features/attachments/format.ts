// Texts of attachment chips: sizes and the facts of prepared media (durations by the one duration rule).
import { secondsText } from "@/lib/duration";

type Translate = (key: string, values?: Record<string, unknown>) => string;

const UNITS = ["KB", "MB", "GB", "TB"] as const;

/** "512 B", "1.5 KB", "12 MB": one decimal below 10, whole above. */
export function formatBytes(bytes: number): string {
    if (!Number.isFinite(bytes) || bytes < 1024) return `${Number.isFinite(bytes) ? Math.max(0, Math.round(bytes)) : 0} B`;
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
        value /= 1024;
        unit += 1;
    }
    return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${UNITS[unit]}`;
}

/**
 * How a chip's fact is isolated in the sentence: one without letters ("400×250") reads left to right, so
 * Arabic neither swaps its numbers; a worded one ("11 KB", a translated page count) by its own first letter.
 */
export const factDirection = (fact: string): "ltr" | "auto" => (/\p{L}/u.test(fact) ? "auto" : "ltr");

function finite(meta: Record<string, unknown>, key: string): number | null {
    const value = meta[key];
    return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function pixelSize(meta: Record<string, unknown>): string | null {
    const width = finite(meta, "width");
    const height = finite(meta, "height");
    return width && height ? `${width}×${height}` : null;
}

/** What the media engine found out about a prepared file, as short parts joined by " · ". */
export function mediaFacts(kind: string, meta: unknown, t: Translate, language: string): string[] {
    const facts = typeof meta === "object" && meta !== null && !Array.isArray(meta) ? (meta as Record<string, unknown>) : {};
    const duration = finite(facts, "duration_seconds");
    const parts: (string | null)[] = [];
    switch (kind) {
        case "video":
            parts.push(duration === null ? null : secondsText(duration, t, language), pixelSize(facts));
            break;
        case "audio":
            parts.push(duration === null ? null : secondsText(duration, t, language));
            break;
        case "document": {
            const pages = finite(facts, "pages");
            parts.push(pages === null ? null : t("qo.attachments.pages", { count: pages }));
            break;
        }
        case "model": {
            const vertices = finite(facts, "vertices");
            parts.push(
                vertices === null
                    ? null
                    : t("qo.attachments.vertices", { count: vertices, formatted: new Intl.NumberFormat(language).format(vertices) }),
            );
            break;
        }
        default:
            parts.push(pixelSize(facts));
    }
    return parts.filter((part): part is string => part !== null);
}

/** The path a file link stands for: a "file://" address made into a path, or the text itself. */
export function linkDisplayPath(target: string): string {
    if (!/^file:\/\//i.test(target)) return target;
    let rest = target.slice("file://".length);
    if (rest.toLowerCase().startsWith("localhost/")) rest = rest.slice("localhost".length);
    let path: string;
    try {
        path = decodeURIComponent(rest);
    } catch {
        path = rest;
    }
    return /^\/[A-Za-z]:/.test(path) ? path.slice(1) : path;
}

/** The last part of a path, for a link without text of its own. */
export function fileNameOf(path: string): string {
    const parts = path.split(/[\\/]/).filter((part) => part !== "");
    return parts.at(-1) ?? path;
}
