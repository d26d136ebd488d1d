import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import { configureClient } from "@/features/api/holder";
import { useExpiredSession } from "@/features/auth/expired-session";
import { SignInScreen } from "@/features/auth/sign-in-screen";
import { handleSessionExpired } from "@/features/auth/use-session-restore";
import { i18n } from "@/i18n";
import { useComposerStore } from "@/stores/composer-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const account = (id: string) => ({ id, email: `${id}@studio.test`, role: "member" }) as never;

function fakeClient(overrides: Partial<Record<string, unknown>> = {}) {
    const client = {
        mode: "demo",
        signIn: vi.fn(async (email: string) => account(email.split("@")[0])),
        register: vi.fn(async () => ({ registrationId: "reg-1" })),
        verifyEmail: vi.fn(async () => undefined),
        resendVerification: vi.fn(async () => undefined),
        ...overrides,
    };
    configureClient(() => client as unknown as QuorvelClient);
    return client;
}

function show(queryClient = new QueryClient()) {
    render(createElement(QueryClientProvider, { client: queryClient }, createElement(I18nextProvider, { i18n }, createElement(SignInScreen))));
}

const type = (id: string, value: string) => fireEvent.change(document.getElementById(id)!, { target: { value } });
const submit = () => fireEvent.submit(screen.getByTestId("sign-in").querySelector("form")!);
const note = () => screen.queryByTestId("auth-note")?.textContent ?? null;

beforeEach(async () => {
    await i18n.changeLanguage("en");
    useExpiredSession.setState({ expired: null });
    useWorkspaceStore.getState().setAccount(null);
    useComposerStore.setState({ drafts: {} });
});
afterEach(cleanup);

describe("registration and verification", () => {
    async function reachVerify() {
        show();
        fireEvent.click(screen.getByText("New to Quorvel? Create an account"));
        type("auth-email", "ana@studio.test");
        type("auth-password", "long enough password");
        await act(async () => submit());
        await waitFor(() => expect(screen.getByTestId("sign-in").dataset.mode).toBe("verify"));
    }

    it("resends the code and says so, with the address, and empties the code field", async () => {
        const client = fakeClient();
        await reachVerify();
        type("auth-code", "12");
        await act(async () => fireEvent.click(screen.getByText("Send a new code")));
        expect(client.resendVerification).toHaveBeenCalledWith("reg-1");
        await waitFor(() => expect(note()).toBe("We sent a new code to ana@studio.test."));
        expect((document.getElementById("auth-code") as HTMLInputElement).value).toBe("");
    });

    it("goes back to creating the account, fields kept, when the sign-up expired before the resend", async () => {
        fakeClient({ resendVerification: vi.fn(async () => Promise.reject(new QuorvelApiError({ kind: "not_found", message: "Unknown registration." } as never))) });
        await reachVerify();
        await act(async () => fireEvent.click(screen.getByText("Send a new code")));
        await waitFor(() => expect(screen.getByTestId("sign-in").dataset.mode).toBe("register"));
        expect(note()).toBe("That sign-up expired. Create your account again to get a new code.");
        expect((document.getElementById("auth-email") as HTMLInputElement).value).toBe("ana@studio.test");
        expect((document.getElementById("auth-password") as HTMLInputElement).value).toBe("long enough password");
        expect(screen.queryByTestId("auth-error")).toBeNull();
    });

    it("signs in by itself after the code, and falls back to the sign-in form with a note when that fails", async () => {
        const signIn = vi.fn(async () => Promise.reject(new QuorvelApiError({ kind: "network", message: "offline" } as never)));
        const client = fakeClient({ signIn });
        await reachVerify();
        await act(async () => type("auth-code", "123456"));
        await waitFor(() => expect(screen.getByTestId("sign-in").dataset.mode).toBe("sign-in"));
        expect(client.verifyEmail).toHaveBeenCalledWith("reg-1", "123456");
        expect(signIn).toHaveBeenCalledWith("ana@studio.test", "long enough password");
        expect(note()).toBe("Email verified. You can sign in now.");
        expect(useWorkspaceStore.getState().account).toBeNull();
        // The failed automatic sign-in is not shown as an error of the form the artist has not used yet.
        expect(screen.queryByTestId("auth-error")).toBeNull();
    });
});

describe("after the service forgot the session", () => {
    function expire(sessionId: string | null) {
        useWorkspaceStore.getState().setAccount(account("ana"));
        if (sessionId) useWorkspaceStore.getState().openSession(sessionId);
        useComposerStore.getState().setDraft("s-1", "make the chair taller");
        handleSessionExpired(new QueryClient(), () => {});
    }

    it.each([
        ["en", "Your session expired. Please sign in again."],
        ["fr", "Votre session a expiré. Veuillez vous reconnecter."],
        ["ar", "انتهت صلاحية جلستك. يُرجى تسجيل الدخول مرة أخرى."],
    ])("says why on the sign-in form in %s, until another mode is chosen", async (lng, text) => {
        fakeClient();
        expire("s-1");
        await i18n.changeLanguage(lng);
        show();
        expect(note()).toBe(text);
        fireEvent.click(screen.getAllByRole("button").find((button) => button.textContent === i18n.t("qo.auth.toRegister"))!);
        expect(note()).toBeNull();
    });

    it("reopens the session with its draft when the same account signs in again", async () => {
        fakeClient();
        expire("s-1");
        expect(useWorkspaceStore.getState().activeSessionId).toBeNull();
        show();
        type("auth-email", "ana@studio.test");
        type("auth-password", "secret");
        await act(async () => submit());
        await waitFor(() => expect(useWorkspaceStore.getState().account).not.toBeNull());
        expect(useWorkspaceStore.getState().activeSessionId).toBe("s-1");
        expect(useComposerStore.getState().drafts["s-1"]).toBe("make the chair taller");
        expect(useExpiredSession.getState().expired).toBeNull();
    });

    it("leaves another account's sign-in as it was: no session of the first account opens", async () => {
        fakeClient();
        expire("s-1");
        show();
        type("auth-email", "ben@studio.test");
        type("auth-password", "secret");
        await act(async () => submit());
        await waitFor(() => expect(useWorkspaceStore.getState().account).not.toBeNull());
        expect(useWorkspaceStore.getState().activeSessionId).toBeNull();
    });

    it("says nothing on a plain sign-out", () => {
        fakeClient();
        useWorkspaceStore.getState().setAccount(account("ana"));
        useWorkspaceStore.getState().setAccount(null);
        show();
        expect(note()).toBeNull();
    });
});
