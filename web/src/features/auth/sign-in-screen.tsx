// One screen for signing in, creating an account and entering the code mailed to a new account.
import { useMutation, useQuery } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { QuorvelLogo } from "@/components/quorvel-logo";
import { Button } from "@/components/ui/button";
import { QuorvelApiError } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { focusIsLost, focusMainRegion } from "@/lib/focus-return";

import { authErrorText, CODE_LENGTH, codeDigits, fieldsInError, MIN_PASSWORD, pickAuthError, type AuthMode } from "./auth-error";
import { useExpiredSession } from "./expired-session";
import { useSignIn } from "./use-session-restore";

const FIELD =
    "h-9 w-full rounded-md border border-border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

// Stands in for the address while translating, so the address itself can be set apart in its own element.
const EMAIL_MARK = "\u2063email\u2063";

/** A translated note with the address kept whole and left to right, even inside right-to-left text. */
function withEmail(text: string, email: string): ReactNode {
    return text.split(EMAIL_MARK).flatMap((part, index) => [
        ...(index > 0
            ? [
                  <bdi key={`e${index}`} dir="ltr" data-testid="auth-note-email" className="whitespace-nowrap">
                      {email}
                  </bdi>,
              ]
            : []),
        part,
    ]);
}

export function SignInScreen() {
    const { t } = useTranslation();
    const client = getClient();
    const [mode, setMode] = useState<AuthMode>("sign-in");
    const [email, setEmail] = useState("");
    const [password, setPassword] = useState("");
    const [code, setCode] = useState("");
    const [registrationId, setRegistrationId] = useState<string | null>(null);
    const [note, setNote] = useState<ReactNode | null>(null);
    // Why the artist is here, while nothing newer is said: the toast alone was gone before anyone looked.
    const expired = useExpiredSession((state) => state.expired !== null);
    const shownNote = note ?? (expired && mode === "sign-in" ? t("qo.auth.expired") : null);

    // A user-timing mark when the form first shows, for the start-up measurements in docs/.
    useEffect(() => {
        if (performance.getEntriesByName("quorvel-sign-in-shown").length === 0) performance.mark("quorvel-sign-in-shown");
    }, []);
    // The screen goes away once signed in; the focus goes to the main region unless the next screen placed it.
    useEffect(
        () => () => {
            setTimeout(() => {
                if (focusIsLost()) focusMainRegion();
            }, 0);
        },
        [],
    );

    const connection = useQuery({
        queryKey: queryKeys.connection,
        queryFn: () => client.connection(),
        staleTime: Infinity,
        enabled: client.mode === "live",
    });
    const signIn = useSignIn();
    const register = useMutation({
        mutationFn: (input: { email: string; password: string }) => client.register(input.email, input.password),
        retry: false,
    });
    const verify = useMutation({
        mutationFn: (input: { registrationId: string; code: string }) => client.verifyEmail(input.registrationId, input.code),
        retry: false,
    });
    const resend = useMutation({
        mutationFn: (id: string) => client.resendVerification(id),
        retry: false,
    });

    const busy =
        (mode === "sign-in" && signIn.isPending) ||
        (mode === "register" && register.isPending) ||
        (mode === "verify" && (verify.isPending || signIn.isPending));
    const trimmed = email.trim();

    const changeMode = (next: AuthMode) => {
        signIn.reset();
        register.reset();
        verify.reset();
        resend.reset();
        setCode("");
        setNote(null);
        setMode(next);
    };

    const verifyCode = (value: string) => {
        if (registrationId === null || value.length !== CODE_LENGTH || busy) return;
        resend.reset();
        verify.mutate(
            { registrationId, code: value },
            {
                onSuccess: () => {
                    setRegistrationId(null);
                    signIn.mutate(
                        { email: trimmed, password },
                        {
                            onError: () => {
                                changeMode("sign-in");
                                setNote(t("qo.auth.verified"));
                            },
                        },
                    );
                },
            },
        );
    };

    const canSubmit =
        !busy &&
        (mode === "sign-in"
            ? email !== "" && password !== ""
            : mode === "register"
              ? email !== "" && password.length >= MIN_PASSWORD
              : registrationId !== null && code.length === CODE_LENGTH);

    const submit = (event: FormEvent) => {
        event.preventDefault();
        if (mode === "verify") return verifyCode(code);
        if (!canSubmit) return;
        if (mode === "sign-in") {
            signIn.mutate({ email: trimmed, password });
            return;
        }
        register.mutate(
            { email: trimmed, password },
            {
                onSuccess: ({ registrationId: id }) => {
                    setRegistrationId(id);
                    changeMode("verify");
                    setNote(withEmail(t("qo.auth.checkEmail", { email: EMAIL_MARK }), trimmed));
                },
            },
        );
    };

    const typeCode = (text: string) => {
        const digits = codeDigits(text);
        setCode(digits);
        verify.reset();
        if (digits.length === CODE_LENGTH) verifyCode(digits);
    };

    const resendCode = () => {
        if (registrationId === null) return;
        verify.reset();
        resend.mutate(registrationId, {
            onSuccess: () => {
                setCode("");
                setNote(withEmail(t("qo.auth.codeResent", { email: EMAIL_MARK }), trimmed));
            },
            onError: (error) => {
                if (error instanceof QuorvelApiError && error.kind === "not_found") {
                    setRegistrationId(null);
                    changeMode("register");
                    setNote(t("qo.auth.registrationExpired"));
                }
            },
        });
    };

    // The form changes under the switch the artist pressed (sign-in and registration share their fields, so the
    // e-mail field's own autofocus does not run again): the focus goes to the e-mail field, where the new form starts.
    const form = useRef<HTMLFormElement>(null);
    const shownMode = useRef(mode);
    useEffect(() => {
        if (shownMode.current === mode) return;
        shownMode.current = mode;
        if (mode !== "verify") form.current?.querySelector<HTMLInputElement>("#auth-email")?.focus();
    }, [mode]);

    const shownFailure = pickAuthError(mode, { signIn, register, verify, resend });
    // The fields a failure is about are marked and described by the error line, and the first takes the focus.
    const invalid = shownFailure === null ? [] : fieldsInError(mode, shownFailure);
    const firstInvalid = invalid[0] ?? null;
    useEffect(() => {
        if (shownFailure === null) return;
        if (firstInvalid !== null) form.current?.querySelector<HTMLInputElement>(`#auth-${firstInvalid}`)?.focus();
        else if (focusIsLost()) form.current?.querySelector<HTMLButtonElement>("button[type=submit]")?.focus();
    }, [shownFailure, firstInvalid]);
    const errorProps = (field: "email" | "password" | "code") =>
        invalid.includes(field) ? { "aria-invalid": true, "aria-describedby": "auth-error" } : {};

    return (
        <section data-testid="sign-in" data-mode={mode} className="flex h-full justify-center overflow-y-auto p-8">
            <form ref={form} onSubmit={submit} noValidate className="my-auto flex w-full max-w-[340px] flex-col gap-4">
                <header className="flex flex-col items-center gap-2 text-center">
                    <QuorvelLogo className="size-12" />
                    <span className="text-sm font-semibold uppercase tracking-[0.3em]">Quorvel</span>
                    <p className="text-sm text-muted-foreground">{t("qo.auth.tagline")}</p>
                </header>
                <h1 className="text-xl font-semibold">{t(`qo.auth.mode.${mode}`)}</h1>
                {shownNote !== null && (
                    <p role="status" data-testid="auth-note" className="rounded-md bg-muted px-3 py-2 text-sm text-muted-foreground">
                        {shownNote}
                    </p>
                )}
                {mode === "verify" ? (
                    <div className="flex flex-col gap-1.5">
                        <label htmlFor="auth-code" className="text-sm font-medium">
                            {t("qo.auth.verificationCode")}
                        </label>
                        <input
                            id="auth-code"
                            name="code"
                            inputMode="numeric"
                            dir="ltr"
                            autoComplete="one-time-code"
                            autoFocus
                            placeholder="000000"
                            value={code}
                            onChange={(event) => typeCode(event.target.value)}
                            {...errorProps("code")}
                            className={`${FIELD} h-12 text-center font-mono text-2xl tracking-[0.5em]`}
                        />
                        <div className="flex items-center justify-between gap-2 text-xs text-muted-foreground">
                            <span>{t("qo.auth.verificationHint")}</span>
                            <button
                                type="button"
                                className="shrink-0 text-foreground underline-offset-2 hover:underline disabled:opacity-50"
                                disabled={registrationId === null || resend.isPending}
                                onClick={resendCode}
                            >
                                {t("qo.auth.resendCode")}
                            </button>
                        </div>
                    </div>
                ) : (
                    <>
                        <div className="flex flex-col gap-1.5">
                            <label htmlFor="auth-email" className="text-sm font-medium">
                                {t("qo.auth.email")}
                            </label>
                            <input
                                id="auth-email"
                                name="email"
                                type="email"
                                autoComplete="email"
                                autoFocus
                                placeholder="mira@northlight-studio.com"
                                value={email}
                                onChange={(event) => setEmail(event.target.value)}
                                {...errorProps("email")}
                                className={FIELD}
                            />
                        </div>
                        <div className="flex flex-col gap-1.5">
                            <label htmlFor="auth-password" className="text-sm font-medium">
                                {t("qo.auth.password")}
                            </label>
                            <input
                                id="auth-password"
                                name="password"
                                type="password"
                                autoComplete={mode === "register" ? "new-password" : "current-password"}
                                value={password}
                                onChange={(event) => setPassword(event.target.value)}
                                {...errorProps("password")}
                                className={FIELD}
                            />
                            {mode === "register" && (
                                <p className="text-xs text-muted-foreground">{t("qo.auth.passwordHint", { count: MIN_PASSWORD })}</p>
                            )}
                        </div>
                    </>
                )}
                {/* The error line's room is kept, so the form does not jump when it appears. */}
                <div className="min-h-9">
                    {shownFailure !== null && (
                        <p role="alert" id="auth-error" data-testid="auth-error" className="text-sm text-destructive">
                            {authErrorText(shownFailure, t)}
                        </p>
                    )}
                </div>
                <Button type="submit" disabled={!canSubmit}>
                    {busy && <Loader2 className="animate-spin" />}
                    {t(`qo.auth.submit.${mode}`)}
                </Button>
                <button
                    type="button"
                    className="text-sm text-muted-foreground underline-offset-2 hover:underline"
                    onClick={() => changeMode(mode === "register" ? "sign-in" : "register")}
                >
                    {t(mode === "sign-in" ? "qo.auth.toRegister" : mode === "verify" ? "qo.auth.changeEmail" : "qo.auth.toSignIn")}
                </button>
                <p data-testid="auth-footer" className="text-center text-xs text-faint">
                    {client.mode === "demo" ? t("qo.auth.mockNotice") : t("qo.auth.server", { url: connection.data?.apiUrl ?? "…" })}
                </p>
            </form>
        </section>
    );
}

