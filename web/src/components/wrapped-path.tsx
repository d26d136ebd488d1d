// A file path that wraps after its separators rather than anywhere: a folder name stays whole (an Arabic one
// keeps its letters joined) unless it alone is wider than the line.
import { Fragment } from "react";

/**
 * The path's pieces, each ending with its separator ("/" or "\"), so a line can break after each. A leading
 * separator (the root, "//" of a share) stays with the first name: a line never ends on a lone "/".
 */
export function pathPieces(path: string): string[] {
    const pieces = path.match(/[^/\\]*(?:[/\\]+|$)/g)?.filter((piece) => piece !== "") ?? [];
    if (pieces.length > 1 && /^[/\\]+$/.test(pieces[0])) return [pieces[0] + pieces[1], ...pieces.slice(2)];
    return pieces;
}

export function WrappedPath({ path }: { path: string }) {
    return (
        <bdi dir="ltr" className="[overflow-wrap:anywhere]">
            {pathPieces(path).map((piece, index) => (
                <Fragment key={index}>
                    {index > 0 && <wbr />}
                    {piece}
                </Fragment>
            ))}
        </bdi>
    );
}
