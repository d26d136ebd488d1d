// The record of an attachment that is about to be sent, made from the local store's entry.
import type { LocalAttachment } from "@/bindings/commands";

import { ATTACHMENT_KINDS, type AttachmentKind, type MessageAttachment } from "./schemas";
import { codePointLength } from "./text";

const META_ENTRIES = 24;
const META_KEY_LENGTH = 40;
const META_TEXT_LENGTH = 200;
const META_LIST_LENGTH = 16;

function isSmallValue(value: unknown): boolean {
    if (value === null || typeof value === "boolean") return true;
    if (typeof value === "number") return Number.isFinite(value);
    if (typeof value === "string") return codePointLength(value) <= META_TEXT_LENGTH;
    if (Array.isArray(value)) {
        return (
            value.length <= META_LIST_LENGTH &&
            value.every((item) => (typeof item === "number" && Number.isFinite(item)) || typeof item === "string")
        );
    }
    return false;
}

/** The media engine's details, cut down to the small flat values a message may carry. */
export function reduceMeta(meta: unknown): Record<string, unknown> {
    if (typeof meta !== "object" || meta === null || Array.isArray(meta)) return {};
    const taken: [string, unknown][] = [];
    for (const [key, value] of Object.entries(meta)) {
        if (taken.length === META_ENTRIES) break;
        if (codePointLength(key) <= META_KEY_LENGTH && isSmallValue(value)) taken.push([key, value]);
    }
    // fromEntries defines each key as data, so a key such as "__proto__" stays an ordinary entry.
    return Object.fromEntries(taken);
}

export function messageAttachmentFromLocal(local: LocalAttachment, preparedMeta: unknown): MessageAttachment {
    const kind: AttachmentKind = (ATTACHMENT_KINDS as readonly string[]).includes(local.kind)
        ? (local.kind as AttachmentKind)
        : "native";
    return {
        id: local.id,
        name: local.name,
        kind,
        mediaType: local.media_type,
        bytes: local.bytes,
        sha256: local.sha256,
        ordinal: null,
        meta: reduceMeta(preparedMeta),
    };
}
