// Renaming a session in place: which ending of the field counts, and what a commit sends.
import { useRef } from "react";

export const TITLE_MAX = 120;

/** The title a commit sends: trimmed, non-empty and different from the old one; otherwise nothing. */
export function renameCommit(oldTitle: string, text: string): string | null {
    const trimmed = text.trim();
    return trimmed !== "" && trimmed !== oldTitle ? trimmed : null;
}

export type RenameEnd = { kind: "commit"; text: string } | { kind: "cancel" };

/**
 * Enter, Escape and leaving the field all end a rename, and only the first counts: Enter unmounts the
 * field, which then blurs, and that blur must not commit a second time.
 */
export function useRenameEnd(onEnd: (end: RenameEnd) => void): (end: RenameEnd) => void {
    const ended = useRef(false);
    return (end) => {
        if (ended.current) return;
        ended.current = true;
        onEnd(end);
    };
}
