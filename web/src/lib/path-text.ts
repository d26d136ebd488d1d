// How a path is shortened for the artist: the file or folder it names stays whole, and what must go is taken from
// its start ("…/Quorvel/crate/crate.glb"), in either direction of the page.

/** The path's folders (with their last separator) and its last name; null for a text without a folder. */
export function pathParts(text: string): { folders: string; name: string } | null {
    const match = /^(.*[\\/])([^\\/]+)$/s.exec(text);
    return match ? { folders: match[1], name: match[2] } : null;
}

/** Characters of a path in a folder choice (a select), beside a name or a few words, at the window's least width. */
export const CHOICE_PATH_MAX = 32;

/**
 * The path in at most `max` characters where a whole line of text cannot be cut by the page (a choice in a
 * select): leading folders give way to "…" one at a time, the last name never does.
 */
export function startCutPath(path: string, max: number): string {
    const points = [...path];
    if (points.length <= max) return path;
    const pieces = path.match(/[^/\\]*(?:[/\\]+|$)/g)?.filter((piece) => piece !== "") ?? [path];
    let kept = pieces.length - 1;
    let length = [...pieces[kept]].length;
    // "…" and the separator before the kept folders take two characters.
    while (kept > 1 && 2 + length + [...pieces[kept - 1]].length <= max) {
        kept -= 1;
        length += [...pieces[kept]].length;
    }
    if (kept === 0) return path;
    const separator = /[/\\]$/.exec(pieces[kept - 1])?.[0] ?? "/";
    return `…${separator}${pieces.slice(kept).join("")}`;
}
