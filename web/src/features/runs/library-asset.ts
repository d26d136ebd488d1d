// A ready-made library asset as the web API describes it, checked and mapped to the camelCase record.
import { codePointLength } from "@/features/api/text";

import { ASSET_KINDS, ASSET_ORIGINS, type AssetKind, type AssetOrigin, type LibraryAsset } from "./types";

const isRecord = (value: unknown): value is Record<string, unknown> =>
    typeof value === "object" && value !== null && !Array.isArray(value);
const nonEmpty = (value: unknown): value is string => typeof value === "string" && value.length > 0;
const isAmong = <T extends string>(list: readonly T[], value: unknown): value is T => (list as readonly unknown[]).includes(value);

/** Only absolute http(s) links are kept; anything else (a relative path, javascript:, file:) reads as none. */
export function webLink(value: unknown): string | null {
    if (typeof value !== "string") return null;
    try {
        const url = new URL(value);
        return url.protocol === "http:" || url.protocol === "https:" ? value : null;
    } catch {
        return null;
    }
}

// Absent or null reads as null; a value that is present must be a finite number of at least 0.
function measure(value: unknown): number | null | undefined {
    if (value === undefined || value === null) return null;
    return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function size(value: unknown): [number, number, number] | null | undefined {
    if (value === undefined || value === null) return null;
    if (Array.isArray(value) && value.length === 3 && value.every((n) => typeof n === "number" && Number.isFinite(n))) {
        return [value[0], value[1], value[2]];
    }
    return undefined;
}

/** The checked asset, or null when the value does not describe one. */
export function libraryAsset(value: unknown): LibraryAsset | null {
    if (!isRecord(value)) return null;
    const { id, provider, provider_name: providerName, name, kind, licence } = value;
    if (!nonEmpty(id) || codePointLength(id) < 3 || codePointLength(id) > 200) return null;
    if (!nonEmpty(provider) || !nonEmpty(providerName) || !nonEmpty(name) || !nonEmpty(licence)) return null;
    if (!isAmong(ASSET_KINDS, kind)) return null;
    const polygons = measure(value.polygons);
    const downloadBytes = measure(value.download_bytes);
    const sizeM = size(value.size_m);
    if (polygons === undefined || downloadBytes === undefined || sizeM === undefined) return null;
    const hasPreview = value.has_preview ?? false;
    if (typeof hasPreview !== "boolean") return null;
    const author = value.author;
    if (author !== undefined && author !== null && typeof author !== "string") return null;
    return {
        id,
        provider,
        providerName,
        name,
        kind: kind as AssetKind,
        licence,
        origin: isAmong(ASSET_ORIGINS, value.origin) ? (value.origin as AssetOrigin) : null,
        sourceUrl: webLink(value.source_url),
        author: nonEmpty(author) ? author : null,
        polygons,
        downloadBytes,
        sizeM,
        hasPreview,
    };
}
