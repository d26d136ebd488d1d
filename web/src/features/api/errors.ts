// The two error classes every screen sees, and the texts drawn from failures.
import type { ErrorKind, QuorvelError } from "@/bindings/commands";

/** A command's error answer, field by field. */
export class QuorvelApiError extends Error {
    override readonly name = "QuorvelApiError";
    readonly kind: ErrorKind;
    readonly status: number | null;
    readonly code: string | null;
    readonly details: string[];

    constructor(error: QuorvelError) {
        super(error.message);
        this.kind = error.kind;
        this.status = error.status ?? null;
        this.code = error.code ?? null;
        this.details = Array.isArray(error.details) ? [...error.details] : [];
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

/** The text shown for a failure; `translate` renders the generic message key. */
export function errorText(error: unknown, translate: (key: string) => string): string {
    if (error instanceof QuorvelApiError) return error.message;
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
