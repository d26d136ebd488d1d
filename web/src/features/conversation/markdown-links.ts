// Which link targets assistant text may carry, and which of them are files on this computer.
const WEB = /^(https?:\/\/|mailto:)/i;
const DRIVE = /^[A-Za-z]:[\\/]/;

/** A "file://" address, a drive-letter path or a path beginning with a single "/" (never "//host"). */
export function isLocalPath(target: string): boolean {
    return /^file:\/\//i.test(target) || DRIVE.test(target) || (target.startsWith("/") && !target.startsWith("//"));
}

export const isWebLink = (target: string) => WEB.test(target);

/** The address a link keeps: web, mail and local targets stay; anything else (scripts, data, "//host") is emptied. */
export function safeLinkTarget(target: string): string {
    const trimmed = target.trim();
    return isWebLink(trimmed) || isLocalPath(trimmed) ? trimmed : "";
}

/** The local path a link names, percent-decoded unless it is a file address (the file link decodes those). */
export function localLinkPath(target: string): string | null {
    if (!isLocalPath(target)) return null;
    if (/^file:\/\//i.test(target)) return target;
    try {
        return decodeURIComponent(target);
    } catch {
        return target;
    }
}

/** Inline code that names a file: one line, a local path, ending in an extension of 1 to 8 letters or digits. */
export function inlineCodePath(code: string): string | null {
    if (code.includes("\n") || !isLocalPath(code)) return null;
    return /\.[A-Za-z0-9]{1,8}$/.test(code) ? code : null;
}

/**
 * Local link targets holding a blank are wrapped in angle brackets so that Markdown keeps them one link:
 * `[scene](/Users/ana/My Scenes/a.hip)` would otherwise not be a link at all.
 */
export function wrapLocalTargets(markdown: string): string {
    return markdown.replace(/\]\(([^()<>\n]*\s[^()<>\n]*)\)/g, (whole, target: string) => {
        const trimmed = target.trim();
        return isLocalPath(trimmed) ? `](<${trimmed}>)` : whole;
    });
}
