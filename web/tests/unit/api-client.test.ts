import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { z } from "zod/mini";

import type { QuorvelError } from "@/bindings/commands";
import { createLiveClient, type Commands } from "@/features/api/client";
import { ApiContractError, errorText, isUnreachable, QuorvelApiError } from "@/features/api/errors";
import { configureClient, getClient } from "@/features/api/holder";
import { createQueryClient, queryKeys, removeAccountQueries } from "@/features/api/query";
import { answers } from "@/features/api/schemas";
import { handleSessionExpired, signOut } from "@/features/auth/use-session-restore";
import { i18n } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

z.config({ jitless: true });

const failure = (over: Partial<QuorvelError>): QuorvelError => ({
    kind: "http",
    message: "Request failed",
    status: null,
    code: null,
    details: [],
    ...over,
});

// A `commands` stand-in that records each call and answers from a per-test table.
function recordingCommands(answer: (name: string, args: unknown[]) => unknown) {
    const calls: { name: string; args: unknown[] }[] = [];
    const commands = new Proxy({} as Commands, {
        get: (_, name: string) =>
            async (...args: unknown[]) => {
                calls.push({ name, args });
                return answer(name, args);
            },
    });
    return { commands, calls };
}

const ok = (data: unknown) => ({ status: "ok", data });
const session = { id: "s1", title: "T", device_id: null, workspace_id: "w1", created_at: "2026-01-01T00:00:00Z" };
const usage = { limited: true, used_percent: 50, state: "idle", resets_at: null };
const billing = {
    enforced: true,
    can_run: true,
    blocked_reason: null,
    plan: null,
    usage: { session: usage, week: usage },
    extra_usage: { enabled: false, balance: "-1.50", expires_at: null },
    starter_available: false,
};

describe("answer checks", () => {
    const cases: { name: string; run: () => unknown; expected?: unknown; error?: string }[] = [
        {
            name: "account display name is the part before the first at sign",
            run: () => answers.account({ id: "a", email: "ada@x@y", role: "user", extra: 1 }),
            expected: { id: "a", email: "ada@x@y", role: "user", displayName: "ada" },
        },
        {
            name: "account starting with the at sign keeps the whole address",
            run: () => answers.account({ id: "a", email: "@x.org", role: "user" }).displayName,
            expected: "@x.org",
        },
        {
            name: "account with an empty id and no role",
            run: () => answers.account({ id: "", email: "e" }),
            error: "The API returned an unexpected account (id, role).",
        },
        { name: "account that is not an object", run: () => answers.account(null), error: "The API returned an unexpected account ((root))." },
        {
            name: "session mapping",
            run: () => answers.session({ ...session, running: true }),
            expected: {
                id: "s1",
                title: "T",
                deviceId: null,
                workspaceId: "w1",
                application: null,
                createdAt: "2026-01-01T00:00:00Z",
                updatedAt: "2026-01-01T00:00:00Z",
                running: true,
            },
        },
        { name: "session without running has no running key", run: () => "running" in answers.session(session), expected: false },
        {
            name: "a bad element fails the whole session list as a session",
            run: () => answers.sessionList([session, { ...session, workspace_id: "" }]),
            error: "The API returned an unexpected session (1.workspace_id).",
        },
        { name: "a session list must be an array", run: () => answers.sessionList({}), error: "The API returned an unexpected session list ((root))." },
        {
            name: "only the first three problems are named",
            run: () => answers.session({ title: 1, device_id: "", workspace_id: 2, created_at: null }),
            error: "The API returned an unexpected session (id, title, device_id).",
        },
        {
            name: "device status follows the workspace",
            run: () =>
                answers.deviceList([
                    { id: "d1", name: "A", created_at: "t", workspace_id: "w" },
                    { id: "d2", name: "B", created_at: "t", workspace_id: null },
                ]).map((d) => d.status),
            expected: ["online", "offline"],
        },
        {
            name: "unknown run outcome reads as null",
            run: () => answers.run({ id: "r", session_id: "s", status: "completed", outcome: "stopped", created_at: "t", finished_at: null }).outcome,
            expected: null,
        },
        {
            name: "missing run outcome reads as null",
            run: () => answers.run({ id: "r", session_id: "s", status: "running", created_at: "t", finished_at: null }).outcome,
            expected: null,
        },
        {
            name: "unknown run status fails",
            run: () => answers.run({ id: "r", session_id: "s", status: "stopped", outcome: null, created_at: "t", finished_at: null }),
            error: "The API returned an unexpected run (status).",
        },
        {
            name: "history defaults attachments and meta",
            run: () =>
                answers.sessionHistory([
                    {
                        run_id: "r",
                        status: "completed",
                        outcome: "partial",
                        user_message: "hi",
                        assistant_message: null,
                        attachments: [{ id: "x", ordinal: 0, name: "n", kind: "image", media_type: "image/png", bytes: 3, sha256: "h" }],
                    },
                    { run_id: "r2", status: "failed", user_message: null, assistant_message: null },
                ]),
            expected: [
                {
                    runId: "r",
                    status: "completed",
                    outcome: "partial",
                    userMessage: "hi",
                    assistantMessage: null,
                    attachments: [{ id: "x", name: "n", kind: "image", mediaType: "image/png", bytes: 3, sha256: "h", ordinal: 0, meta: {} }],
                },
                { runId: "r2", status: "failed", outcome: null, userMessage: null, assistantMessage: null, attachments: [] },
            ],
        },
        {
            name: "history attachment with a fractional ordinal",
            run: () =>
                answers.sessionHistory([
                    {
                        run_id: "r",
                        status: "completed",
                        user_message: null,
                        assistant_message: null,
                        attachments: [{ id: "x", ordinal: 1.5, name: "n", kind: "image", media_type: "m", bytes: 3, sha256: "h" }],
                    },
                ]),
            error: "The API returned an unexpected session history (0.attachments.0.ordinal).",
        },
        {
            name: "agent model defaults",
            run: () =>
                answers.agentModels({
                    models: ["m"],
                    default_model: "m",
                    reasoning_levels: ["low"],
                    default_reasoning: null,
                    details: [{ id: "m", label: "M", maker: "X", reasoning: false }],
                }),
            expected: {
                models: ["m"],
                defaultModel: "m",
                reasoningLevels: ["low"],
                defaultReasoning: null,
                details: [{ id: "m", label: "M", maker: "X", reasoning: false, inputs: ["text"] }],
            },
        },
        {
            name: "agent models with an unknown reasoning level",
            run: () => answers.agentModels({ models: [], default_model: "m", reasoning_levels: ["max"], default_reasoning: null }),
            error: "The API returned an unexpected agent models (reasoning_levels.0).",
        },
        {
            name: "billing usage is rounded and clamped",
            run: () => {
                const b = answers.billingSummary({
                    ...billing,
                    usage: { session: { ...usage, used_percent: 104.6 }, week: { ...usage, used_percent: -3 } },
                });
                return [b.usage.session.usedPercent, b.usage.week.usedPercent];
            },
            expected: [100, 0],
        },
        {
            name: "billing defaults",
            run: () => {
                const b = answers.billingSummary(billing);
                return [b.blockedReason, b.consentRequired, b.unlimited, b.hasSubscription, b.extraUsage.balance];
            },
            expected: [null, false, false, false, "-1.50"],
        },
        {
            name: "billing blocked reason: unknown and missing read as unknown",
            run: () => {
                const { blocked_reason: _, ...without } = billing;
                return [answers.billingSummary({ ...billing, blocked_reason: "odd" }).blockedReason, answers.billingSummary(without).blockedReason];
            },
            expected: ["unknown", "unknown"],
        },
        {
            name: "billing plan source defaults to subscription",
            run: () =>
                answers.billingSummary({ ...billing, plan: { key: "k", name: "N", status: "active", renews_at: null, cancel_at: null } }).plan?.source,
            expected: "subscription",
        },
        {
            name: "billing balance must be a decimal text",
            run: () => answers.billingSummary({ ...billing, extra_usage: { enabled: true, balance: "1e3", expires_at: null } }),
            error: "The API returned an unexpected billing summary (extra_usage.balance).",
        },
    ];
    it.each(cases)("$name", ({ run, expected, error }) => {
        if (error !== undefined) {
            expect(run).toThrow(ApiContractError);
            expect(run).toThrow(error);
        } else {
            expect(run()).toEqual(expected);
        }
    });
});

describe("live client requests", () => {
    it("sends each API route with its method, path and body", async () => {
        const { commands, calls } = recordingCommands((name, args) => {
            if (name !== "apiRequest") throw new Error(name);
            const [method, path] = args as [string, string];
            if (path.startsWith("/v1/sessions") && method !== "GET" && method !== "DELETE") return ok(session);
            if (path.startsWith("/v1/sessions") || path.startsWith("/v1/devices")) return ok([]);
            if (path.startsWith("/v1/billing")) return ok(billing);
            return ok(null);
        });
        const client = createLiveClient(commands);
        await client.listSessions();
        await client.createSession({ title: "   ", deviceId: "d1" });
        await client.createSession({ title: `  ${"é".repeat(119)}😀x  `, deviceId: null, workspaceId: "w" });
        await client.createSession({ title: `${"a".repeat(119)} b`, deviceId: null });
        await client.renameSession("a/b c", "  New  ");
        await client.deleteSession("a/b");
        await client.setExtraUsage(true);
        await client.listDevices();
        expect(calls.map((c) => c.args)).toEqual([
            ["GET", "/v1/sessions?limit=100", null],
            ["POST", "/v1/sessions", { title: "Untitled session", device_id: "d1", workspace_id: null }],
            // The cut counts code points: the emoji is the 120th character and stays whole.
            ["POST", "/v1/sessions", { title: `${"é".repeat(119)}😀`, device_id: null, workspace_id: "w" }],
            // Trimmed before the cut only: a cut that ends in a space keeps it.
            ["POST", "/v1/sessions", { title: `${"a".repeat(119)} `, device_id: null, workspace_id: null }],
            ["PATCH", "/v1/sessions/a%2Fb%20c", { title: "New" }],
            ["DELETE", "/v1/sessions/a%2Fb", null],
            ["POST", "/v1/billing/extra-usage", { enabled: true }],
            ["GET", "/v1/devices?limit=100", null],
        ]);
    });

    it.each(["   ", "x".repeat(121)])("refuses a rename to %j before any request", async (title) => {
        const { commands, calls } = recordingCommands(() => ok(session));
        await expect(createLiveClient(commands).renameSession("s1", title)).rejects.toBeInstanceOf(QuorvelApiError);
        expect(calls).toEqual([]);
    });

    it("turns an error answer into a QuorvelApiError field by field", async () => {
        const error = failure({ kind: "unauthorized", message: "Wrong e-mail or password", status: 401, code: "BAD", details: ["x"] });
        const { commands, calls } = recordingCommands(() => ({ status: "error", error }));
        const thrown = await createLiveClient(commands).signIn(" a@b.c ", " pw ").catch((e: unknown) => e);
        expect(thrown).toBeInstanceOf(QuorvelApiError);
        expect(thrown).toMatchObject({ name: "QuorvelApiError", ...error });
        expect(calls).toEqual([{ name: "authLogin", args: [" a@b.c ", " pw "] }]);
    });

    it("maps restore, registration and the connection", async () => {
        const { commands, calls } = recordingCommands((name) => {
            switch (name) {
                case "authRestore":
                    return ok({ id: "a", email: "ada@x.org", role: "user" });
                case "authRegister":
                    return ok("reg-1");
                case "connectionInfo":
                    return { api_url: "https://api", portal_url: "https://portal", development: true };
                default:
                    return ok(null);
            }
        });
        const client = createLiveClient(commands);
        expect(await client.restoreSession()).toEqual({ id: "a", email: "ada@x.org", role: "user", displayName: "ada" });
        expect(await client.register("ada@x.org", "pw")).toEqual({ registrationId: "reg-1" });
        await client.verifyEmail("reg-1", "123456");
        await client.resendVerification("reg-1");
        expect(await client.connection()).toEqual({ apiUrl: "https://api", portalUrl: "https://portal", development: true });
        expect(calls.map((c) => [c.name, ...c.args])).toEqual([
            ["authRestore"],
            ["authRegister", "ada@x.org", "pw"],
            ["authVerifyEmail", "reg-1", "123456"],
            ["authResendVerification", "reg-1"],
            ["connectionInfo"],
        ]);
    });

    it("restoring nobody gives null; a bad account is a contract error", async () => {
        expect(await createLiveClient(recordingCommands(() => ok(null)).commands).restoreSession()).toBeNull();
        await expect(createLiveClient(recordingCommands(() => ok({ id: "" })).commands).restoreSession()).rejects.toThrow(
            "The API returned an unexpected account (id, email, role).",
        );
    });

    it("reads a billing 404 as no billing and rethrows other failures", async () => {
        const answerWith = (status: number) =>
            createLiveClient(recordingCommands(() => ({ status: "error", error: failure({ status }) })).commands).billingSummary();
        expect(await answerWith(404)).toBeNull();
        await expect(answerWith(500)).rejects.toMatchObject({ name: "QuorvelApiError", status: 500 });
    });

    it("removes an event listener once its registration completes, even when asked earlier", async () => {
        const unlisten = vi.fn();
        let complete: (fn: () => void) => void = () => {};
        const listen = vi.fn(() => new Promise<() => void>((resolve) => (complete = resolve)));
        const client = createLiveClient(recordingCommands(() => ok(null)).commands, listen);
        const stop = client.onSessionExpired(() => {});
        expect(listen).toHaveBeenCalledWith("quorvel://session-expired", expect.any(Function));
        stop();
        expect(unlisten).not.toHaveBeenCalled();
        complete(unlisten);
        await Promise.resolve();
        expect(unlisten).toHaveBeenCalledTimes(1);
    });
});

describe("errors", () => {
    const t = (key: string) => `t:${key}`;
    it.each([
        [new QuorvelApiError(failure({ message: "Server said no" })), "Server said no"],
        [new Error("plain"), "plain"],
        [{ message: "object message" }, "object message"],
        ["text", "t:qo.errors.generic"],
        [new Error(""), "t:qo.errors.generic"],
        [new QuorvelApiError(failure({ kind: "network", message: "Can't reach the Quorvel API." })), "t:qo.auth.errors.network"],
        [new QuorvelApiError(failure({ kind: "network", message: "The Quorvel API did not respond in time." })), "t:qo.auth.errors.network"],
        [new QuorvelApiError(failure({ kind: "http", status: 503, message: "Down for maintenance" })), "Down for maintenance"],
    ])("error text of %o", (error, expected) => expect(errorText(error, t)).toBe(expected));

    it.each(["en", "fr", "ar"])("calls an unreachable API the server, as the connection banner does, in %s", (lng) => {
        const tr = i18n.getFixedT(lng);
        const text = errorText(new QuorvelApiError(failure({ kind: "network", message: "Can't reach the Quorvel API." })), (key) => tr(key));
        expect(text.startsWith(tr("qo.session.unreachable"))).toBe(true);
    });

    it.each([
        [failure({ kind: "network" }), true],
        [failure({ status: 502 }), true],
        [failure({ status: 503 }), true],
        [failure({ status: 504 }), true],
        [failure({ status: 500 }), false],
        [failure({ kind: "unauthorized", status: 401 }), false],
    ])("unreachable %o → %s", (error, expected) => expect(isUnreachable(new QuorvelApiError(error))).toBe(expected));

    it("a plain error is never unreachable", () => expect(isUnreachable(new Error("network"))).toBe(false));
});

describe("client holder and cache", () => {
    it("refuses before it is configured, then builds once", () => {
        vi.resetModules();
        return import("@/features/api/holder").then((fresh) => {
            expect(() => fresh.getClient()).toThrow("Quorvel client is not configured");
            const factory = vi.fn(() => createLiveClient(recordingCommands(() => ok(null)).commands));
            fresh.configureClient(factory);
            expect(fresh.getClient()).toBe(fresh.getClient());
            expect(factory).toHaveBeenCalledTimes(1);
        });
    });

    it("has the cache defaults", () => {
        const defaults = createQueryClient().getDefaultOptions();
        expect(defaults.queries).toMatchObject({ retry: 1, staleTime: 300_000, gcTime: 600_000, refetchOnWindowFocus: false });
        expect(defaults.mutations).toMatchObject({ retry: 1 });
    });

    it("sends every query failure through the error hook", async () => {
        const seen: unknown[] = [];
        const client = createQueryClient((e) => seen.push(e));
        const error = new Error("boom");
        await client.fetchQuery({ queryKey: ["x"], queryFn: () => Promise.reject(error), retry: false }).catch(() => {});
        expect(seen).toEqual([error]);
    });
});

describe("sign-out and expiry", () => {
    let cache: QueryClient;
    const account = { id: "a", email: "a@b.c", role: "user" };
    beforeEach(() => {
        cache = new QueryClient();
        for (const key of [queryKeys.sessions, queryKeys.timeline("s1"), queryKeys.restore, ["preferences"]]) cache.setQueryData(key, 1);
        useWorkspaceStore.getState().setAccount(account);
    });
    const keys = () => cache.getQueryCache().getAll().map((q) => q.queryKey);

    it.each([
        ["succeeds", () => Promise.resolve()],
        ["fails", () => Promise.reject(new Error("offline"))],
    ])("sign-out that %s clears the account and account queries", async (_, answer) => {
        const client = { signOut: vi.fn(answer) } as unknown as Parameters<typeof signOut>[1];
        await signOut(cache, client);
        expect(useWorkspaceStore.getState().account).toBeNull();
        expect(keys()).toEqual([queryKeys.restore, ["preferences"]]);
    });

    it("expiry while signed in warns once and empties the account cache; later events do nothing", () => {
        const warn = vi.fn();
        handleSessionExpired(cache, warn);
        handleSessionExpired(cache, warn);
        expect(warn).toHaveBeenCalledTimes(1);
        expect(useWorkspaceStore.getState().account).toBeNull();
        expect(keys()).toEqual([queryKeys.restore, ["preferences"]]);
    });

    it("removeAccountQueries keeps keys outside the prefix", () => {
        removeAccountQueries(cache);
        expect(keys()).toEqual([queryKeys.restore, ["preferences"]]);
    });
});

// Keep the holder import used when the test above resets modules.
void configureClient;
void getClient;
