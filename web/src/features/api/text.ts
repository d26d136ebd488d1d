// Cuts that count code points, so a character outside the basic plane is never split in half.

/** The first `max` code points of `text`, without any mark. */
export function takeCodePoints(text: string, max: number): string {
    let count = 0;
    for (let offset = 0; offset < text.length; ) {
        if (count === max) return text.slice(0, offset);
        const code = text.codePointAt(offset) as number;
        offset += code > 0xffff ? 2 : 1;
        count += 1;
    }
    return text;
}

export function codePointLength(text: string): number {
    let count = 0;
    for (const _ of text) count += 1;
    return count;
}
