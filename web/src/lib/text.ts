// Text helpers that respect code points: a UTF-16 cut inside a surrogate pair would leave a lone half.

/** The first `max` code points of `text`, with "…" appended when anything was cut. */
export function cutCodePoints(text: string, max: number): string {
    if (max <= 0) return "";
    let count = 0;
    for (let offset = 0; offset < text.length; ) {
        if (count === max) return `${text.slice(0, offset)}…`;
        const code = text.codePointAt(offset) as number;
        offset += code > 0xffff ? 2 : 1;
        count += 1;
    }
    return text;
}
