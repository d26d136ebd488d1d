// The two error classes every screen sees, and the texts drawn from failures.
import type { ErrorKind, QuorvelError } from "@/bindings/commands";

/** Said when a refusal carries no text of its own, so no toast or error line comes out blank. */
export const REFUSED_TEXT = "The request was refused.";

/**
 * A command's error value as a record. The shell refuses a call it will not run (an unknown command, bad
 * arguments) with a plain text instead of an error record; that text becomes the message.
 */
function readError(error: unknown): QuorvelError {
    if (typeof error === "string") return { kind: "internal" as ErrorKind, message: error.trim() || REFUSED_TEXT, status: null, code: null, details: [] };
    const record = (typeof error === "object" && error !== null ? error : {}) as Partial<QuorvelError>;
    const message = typeof record.message === "string" && record.message.trim() !== "" ? record.message : (record.code ?? REFUSED_TEXT);
    return {
        kind: (record.kind ?? "internal") as ErrorKind,
        message,
        status: typeof record.status === "number" ? record.status : null,
        code: typeof record.code === "string" ? record.code : null,
        details: Array.isArray(record.details) ? record.details : [],
    };
}

/** A command's error answer, field by field. */
export class QuorvelApiError extends Error {
    override readonly name = "QuorvelApiError";
    readonly kind: ErrorKind;
    readonly status: number | null;
    readonly code: string | null;
    readonly details: string[];
    /** The shell refused the call itself (answered with a plain text): retrying the same call cannot help. */
    readonly refused: boolean;

    constructor(error: QuorvelError | string) {
        const value = readError(error);
        super(value.message);
        this.refused = typeof error === "string";
        this.kind = value.kind;
        this.status = value.status ?? null;
        this.code = value.code ?? null;
        this.details = Array.isArray(value.details) ? [...value.details] : [];
    }
}

/** Location of one problem: its key path joined by ".", or "(root)" for the whole value. */
export function issuePath(path: readonly PropertyKey[]): string {
    return path.length === 0 ? "(root)" : path.map(String).join(".");
}

/** An answer of the web API that does not have the expected shape. */
export class ApiContractError extends Error {
    override readonly name = "ApiContractError";
    readonly what: string;
    readonly paths: string[];

    constructor(what: string, paths: string[]) {
        const shown = paths.slice(0, 3);
        super(`The API returned an unexpected ${what} (${shown.join(", ")}).`);
        this.what = what;
        this.paths = shown;
    }
}

const GENERIC_KEY = "qo.errors.generic";
// The native side words a failed connection after its API ("Can't reach the Quorvel API."); the window calls
// the same thing the server everywhere (the connection banner, the sign-in form), in the artist's language.
const UNREACHABLE_KEY = "qo.auth.errors.network";

/** The text shown for a failure; `translate` renders the message keys. */
export function errorText(error: unknown, translate: (key: string) => string): string {
    if (error instanceof QuorvelApiError && error.kind === "network") return translate(UNREACHABLE_KEY);
    if (error instanceof QuorvelApiError && error.message) return error.message;
    if (error instanceof Error && error.message) return error.message;
    if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
        const message = (error as { message: string }).message;
        if (message) return message;
    }
    return translate(GENERIC_KEY);
}

/** The API could not be reached: a network failure or a gateway status. */
export function isUnreachable(error: unknown): boolean {
    if (!(error instanceof QuorvelApiError)) return false;
    return error.kind === "network" || error.status === 502 || error.status === 503 || error.status === 504;
}
