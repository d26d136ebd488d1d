import { describe, expect, it } from "vitest";

import type { QuorvelError } from "@/bindings/commands";
import { QuorvelApiError } from "@/features/api/errors";
import { authErrorText, codeDigits, fieldsInError, pickAuthError, type AuthMode } from "@/features/auth/auth-error";

const t = (key: string) => `t:${key}`;
const apiError = (over: Partial<QuorvelError>) =>
    new QuorvelApiError({ kind: "http", message: "Request failed", status: null, code: null, details: [], ...over });

describe("error line text", () => {
    it.each([
        ["network", apiError({ kind: "network", message: "Connection refused" }), "t:qo.auth.errors.network"],
        ["wrong credentials", apiError({ kind: "unauthorized", message: "Code expired" }), "t:qo.auth.errors.credentials"],
        ["rate limited", apiError({ kind: "rate_limited", message: "Too many requests" }), "t:qo.auth.errors.rateLimited"],
        ["expired code named not found", apiError({ kind: "not_found", message: "Verification EXPIRED" }), "t:qo.auth.errors.codeExpired"],
        ["too many tries", apiError({ kind: "validation", message: "Too Many wrong codes" }), "t:qo.auth.errors.codeExpired"],
        ["wrong code", apiError({ kind: "not_found", message: "No such code" }), "t:qo.auth.errors.codeInvalid"],
        ["other API error", apiError({ kind: "conflict", message: "E-mail already registered" }), "E-mail already registered"],
        ["plain error", new Error("bridge broke"), "bridge broke"],
        ["no message", "??", "t:qo.errors.generic"],
    ])("%s", (_, error, expected) => expect(authErrorText(error, t)).toBe(expected));
});

describe("the fields a failure marks", () => {
    const cases: [string, AuthMode, unknown, string[]][] = [
        ["refused sign-in", "sign-in", apiError({ kind: "unauthorized" }), ["email", "password"]],
        ["unreachable server", "sign-in", apiError({ kind: "network" }), []],
        ["rate limited", "sign-in", apiError({ kind: "rate_limited", message: "Too many requests" }), []],
        ["account already there", "register", apiError({ kind: "conflict", message: "E-mail already registered" }), []],
        ["wrong code", "verify", apiError({ kind: "not_found", message: "No such code" }), ["code"]],
        ["expired code", "verify", apiError({ kind: "validation", message: "Code expired" }), ["code"]],
        ["rate limited while verifying", "verify", apiError({ kind: "rate_limited", message: "Too many requests" }), []],
        ["automatic sign-in refused after verifying", "verify", apiError({ kind: "unauthorized" }), []],
        ["not an API error", "sign-in", new Error("bridge broke"), []],
    ];
    it.each(cases)("%s", (_, mode, error, fields) => expect(fieldsInError(mode, error)).toEqual(fields));
});

describe("which failure the error line shows", () => {
    const ok = { isError: false, error: null };
    const bad = (name: string) => ({ isError: true, error: name });
    const cases: [AuthMode, Record<string, boolean>, string | null][] = [
        ["sign-in", { signIn: true, resend: true }, "signIn"],
        ["sign-in", { register: true, verify: true }, null],
        ["register", { register: true, resend: true }, "register"],
        ["register", { signIn: true }, null],
        ["verify", { verify: true, resend: true, signIn: true }, "verify"],
        ["verify", { resend: true, signIn: true }, "resend"],
        ["verify", { signIn: true }, "signIn"],
        ["sign-in", { resend: true }, "resend"],
    ];
    it.each(cases)("%s with %o → %s", (mode, failed, expected) => {
        const state = (name: string) => (failed[name] ? bad(name) : ok);
        const picked = pickAuthError(mode, {
            signIn: state("signIn"),
            register: state("register"),
            verify: state("verify"),
            resend: state("resend"),
        });
        expect(picked).toBe(expected);
    });
});

describe("code field", () => {
    it.each([
        ["12 34-56 78", "123456"],
        ["12a345", "12345"],
        ["٣٤٥", ""],
        ["", ""],
    ])("%j keeps %j", (typed, kept) => expect(codeDigits(typed)).toBe(kept));
});
