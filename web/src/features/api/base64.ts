// Standard base64 for the byte payloads that cross the bridge as text.

// Spreading a whole buffer into String.fromCharCode overflows the call stack on large files.
export const BASE64_PIECE = 32_768;

export function bytesToBase64(data: Uint8Array | ArrayBuffer): string {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    const pieces: string[] = [];
    for (let start = 0; start < bytes.length; start += BASE64_PIECE) {
        pieces.push(String.fromCharCode(...bytes.subarray(start, start + BASE64_PIECE)));
    }
    // One encoding of the joined text: encoding each piece alone would pad in the middle.
    return btoa(pieces.join(""));
}

// The engine's own decoder where it has one: for a preview model's tens of megabytes it is the faster way.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(Uint8Array);

export function base64ToBytes(text: string): Uint8Array {
    if (fromBase64) return fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
}
