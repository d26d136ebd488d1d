// Which error the sign-in screen shows, and in which words.
import { errorText, QuorvelApiError } from "@/features/api/errors";

export type AuthMode = "sign-in" | "register" | "verify";

type Failure = { isError: boolean; error: unknown };

/** The first failed mutation in the screen's order: the mode's own, resend, then (verifying) the sign-in. */
export function pickAuthError(
    mode: AuthMode,
    mutations: { signIn: Failure; register: Failure; verify: Failure; resend: Failure },
): unknown {
    const own = mode === "sign-in" ? mutations.signIn : mode === "register" ? mutations.register : mutations.verify;
    const order = [own, mutations.resend, ...(mode === "verify" ? [mutations.signIn] : [])];
    return order.find((m) => m.isError)?.error ?? null;
}

/** The error line's text for a failure. */
export function authErrorText(error: unknown, translate: (key: string) => string): string {
    if (error instanceof QuorvelApiError) {
        if (error.kind === "network") return translate("qo.auth.errors.network");
        if (error.kind === "unauthorized") return translate("qo.auth.errors.credentials");
        if (error.kind === "rate_limited") return translate("qo.auth.errors.rateLimited");
        const message = error.message.toLowerCase();
        if (message.includes("expired") || message.includes("too many")) return translate("qo.auth.errors.codeExpired");
        if (error.kind === "not_found") return translate("qo.auth.errors.codeInvalid");
        return error.message;
    }
    return errorText(error, translate);
}

/**
 * The fields a failure is about, in the form's order: a refused e-mail and password pair, or a wrong or expired
 * code. A failure of the connection or of the service is about no field.
 */
export function fieldsInError(mode: AuthMode, error: unknown): ("email" | "password" | "code")[] {
    if (!(error instanceof QuorvelApiError)) return [];
    if (error.kind === "unauthorized") return mode === "verify" ? [] : ["email", "password"];
    if (error.kind === "network" || error.kind === "rate_limited" || mode !== "verify") return [];
    const message = error.message.toLowerCase();
    return error.kind === "not_found" || message.includes("expired") || message.includes("too many") ? ["code"] : [];
}

/** The digits of typed or pasted text, at most six. */
export function codeDigits(text: string): string {
    return text.replace(/[^0-9]/g, "").slice(0, CODE_LENGTH);
}

export const CODE_LENGTH = 6;
export const MIN_PASSWORD = 8;
