// Checks of the web API's snake_case answers and their mapping to the camelCase records the screens use.
import { z } from "zod/mini";

import { ApiContractError, issuePath } from "./errors";

// The content security policy forbids eval. Object schemas decide at construction whether to compile a
// fast path, and these are built while modules load, before the page's own start-up code runs. The functional
// form of the library keeps only the checks used here in the main script.
z.config({ jitless: true });

const nonEmpty = z.string().check(z.minLength(1));
const nonEmptyOrNull = z.nullable(nonEmpty);

export const RUN_STATUSES = ["running", "completed", "failed", "cancelled", "interrupted"] as const;
export const RUN_OUTCOMES = [
    "completed",
    "partial",
    "blocked",
    "budget_exhausted",
    "usage_limit",
    "failed",
    "cancelled",
    "interrupted",
] as const;
export const ATTACHMENT_KINDS = ["image", "video", "audio", "document", "model", "native"] as const;
export const REASONING_LEVELS = ["low", "medium", "high"] as const;
export const BLOCKED_REASONS = [
    "subscription_required",
    "session_limit",
    "week_limit",
    "credits_exhausted",
    "payment_failed",
    "account_blocked",
    "unknown",
] as const;

export type RunStatus = (typeof RUN_STATUSES)[number];
export type RunOutcome = (typeof RUN_OUTCOMES)[number];
export type AttachmentKind = (typeof ATTACHMENT_KINDS)[number];
export type ReasoningLevel = (typeof REASONING_LEVELS)[number];
export type BlockedReason = (typeof BLOCKED_REASONS)[number];

/** A check whose passing value is mapped to the record the screens use. */
function mapped<S extends z.ZodMiniType, T>(schema: S, map: (value: z.output<S>) => T) {
    return z.pipe(schema, z.transform(map));
}

// An unknown outcome, null or a missing key all read as "no outcome".
const outcome = mapped(z.optional(z.unknown()), (value): RunOutcome | null =>
    (RUN_OUTCOMES as readonly unknown[]).includes(value) ? (value as RunOutcome) : null,
);

const accountSchema = mapped(z.object({ id: nonEmpty, email: z.string(), role: z.string() }), (a) => ({
    id: a.id,
    email: a.email,
    role: a.role,
    displayName: displayNameOf(a.email),
}));

const sessionSchema = mapped(
    z.object({
        id: nonEmpty,
        title: z.string(),
        device_id: nonEmptyOrNull,
        workspace_id: nonEmpty,
        created_at: nonEmpty,
        running: z.optional(z.boolean()),
    }),
    (s) => ({
        id: s.id,
        title: s.title,
        deviceId: s.device_id,
        workspaceId: s.workspace_id,
        application: null,
        createdAt: s.created_at,
        updatedAt: s.created_at,
        ...(s.running === undefined ? {} : { running: s.running }),
    }),
);

const deviceSchema = mapped(
    z.object({ id: nonEmpty, name: z.string(), created_at: nonEmpty, workspace_id: nonEmptyOrNull }),
    (d) => ({
        id: d.id,
        name: d.name,
        createdAt: d.created_at,
        workspaceId: d.workspace_id,
        status: d.workspace_id === null ? ("offline" as const) : ("online" as const),
    }),
);

const runSchema = mapped(
    z.object({
        id: nonEmpty,
        session_id: nonEmpty,
        status: z.enum(RUN_STATUSES),
        outcome,
        created_at: nonEmpty,
        finished_at: nonEmptyOrNull,
    }),
    (r) => ({
        id: r.id,
        sessionId: r.session_id,
        status: r.status,
        outcome: r.outcome,
        createdAt: r.created_at,
        finishedAt: r.finished_at,
    }),
);

const attachmentSchema = mapped(
    z.object({
        id: nonEmpty,
        ordinal: z.int(),
        name: z.string(),
        kind: z.enum(ATTACHMENT_KINDS),
        media_type: z.string(),
        bytes: z.number(),
        sha256: z.string(),
        meta: z._default(z.record(z.string(), z.unknown()), {}),
    }),
    (a) => ({
        id: a.id,
        name: a.name,
        kind: a.kind,
        mediaType: a.media_type,
        bytes: a.bytes,
        sha256: a.sha256,
        ordinal: a.ordinal as number | null,
        meta: a.meta,
    }),
);

const historySchema = z.array(
    mapped(
        z.object({
            run_id: nonEmpty,
            status: z.enum(RUN_STATUSES),
            outcome,
            user_message: z.nullable(z.string()),
            assistant_message: z.nullable(z.string()),
            attachments: z._default(z.array(attachmentSchema), []),
        }),
        (h) => ({
            runId: h.run_id,
            status: h.status,
            outcome: h.outcome,
            userMessage: h.user_message,
            assistantMessage: h.assistant_message,
            attachments: h.attachments,
        }),
    ),
);

const agentModelsSchema = mapped(
    z.object({
        models: z.array(z.string()),
        default_model: z.string(),
        reasoning_levels: z.array(z.enum(REASONING_LEVELS)),
        default_reasoning: z.nullable(z.enum(REASONING_LEVELS)),
        details: z._default(
            z.array(
                z.object({
                    id: z.string(),
                    label: z.string(),
                    maker: z.string(),
                    reasoning: z.boolean(),
                    inputs: z._default(z.array(z.string()), ["text"]),
                }),
            ),
            [],
        ),
    }),
    (m) => ({
        models: m.models,
        defaultModel: m.default_model,
        reasoningLevels: m.reasoning_levels,
        defaultReasoning: m.default_reasoning,
        details: m.details,
    }),
);

const usageWindow = mapped(
    z.object({
        limited: z.boolean(),
        used_percent: z.number(),
        state: z.enum(["idle", "running", "elapsed"]),
        resets_at: nonEmptyOrNull,
    }),
    (u) => ({
        limited: u.limited,
        usedPercent: Math.min(100, Math.max(0, Math.round(u.used_percent))),
        state: u.state,
        resetsAt: u.resets_at,
    }),
);

const billingSchema = mapped(
    z.object({
        enforced: z.boolean(),
        can_run: z.boolean(),
        // null is "not blocked"; any other unknown value, or a missing key, is "unknown".
        blocked_reason: mapped(z.optional(z.unknown()), (value): BlockedReason | null =>
            value === null ? null : (BLOCKED_REASONS as readonly unknown[]).includes(value) ? (value as BlockedReason) : "unknown",
        ),
        consent_required: z._default(z.boolean(), false),
        plan: z.nullable(
            mapped(
                z.object({
                    key: z.string(),
                    name: z.string(),
                    status: z.enum(["active", "past_due", "canceled"]),
                    source: z._default(z.enum(["subscription", "admin"]), "subscription"),
                    renews_at: nonEmptyOrNull,
                    cancel_at: nonEmptyOrNull,
                }),
                (p) => ({
                    key: p.key,
                    name: p.name,
                    status: p.status,
                    source: p.source,
                    renewsAt: p.renews_at,
                    cancelAt: p.cancel_at,
                }),
            ),
        ),
        usage: z.object({ session: usageWindow, week: usageWindow }),
        extra_usage: mapped(
            z.object({
                enabled: z.boolean(),
                balance: z.string().check(z.regex(/^-?\d+(\.\d+)?$/)),
                expires_at: nonEmptyOrNull,
            }),
            (e) => ({ enabled: e.enabled, balance: e.balance, expiresAt: e.expires_at }),
        ),
        starter_available: z.boolean(),
        unlimited: z._default(z.boolean(), false),
        has_subscription: z._default(z.boolean(), false),
    }),
    (b) => ({
        enforced: b.enforced,
        canRun: b.can_run,
        blockedReason: b.blocked_reason,
        consentRequired: b.consent_required,
        plan: b.plan,
        usage: b.usage,
        extraUsage: b.extra_usage,
        starterAvailable: b.starter_available,
        unlimited: b.unlimited,
        hasSubscription: b.has_subscription,
    }),
);

export const UPDATE_REASONS = ["minimum_version", "catalog"] as const;
export type UpdateReason = (typeof UPDATE_REASONS)[number];

// The web API's answer about this build's version (read through `update_status`).
const appStatusSchema = mapped(
    z.object({
        latest_version: z.optional(z.nullable(z.string())),
        minimum_version: z.optional(z.nullable(z.string())),
        update_available: z.boolean(),
        update_required: z.boolean(),
        // A reason this interface has no words for reads as none.
        reason: mapped(z.optional(z.unknown()), (value): UpdateReason | null =>
            (UPDATE_REASONS as readonly unknown[]).includes(value) ? (value as UpdateReason) : null,
        ),
        notes: z.nullable(z.string()),
        released_at: nonEmptyOrNull,
        download_page: z.nullable(z.string()),
    }),
    (s) => ({
        latestVersion: s.latest_version ?? null,
        minimumVersion: s.minimum_version ?? null,
        updateAvailable: s.update_available,
        updateRequired: s.update_required,
        reason: s.reason,
        notes: s.notes,
        releasedAt: s.released_at,
        downloadPage: s.download_page,
    }),
);

export type AppStatus = z.output<typeof appStatusSchema>;
export type Account = z.output<typeof accountSchema>;
export type Session = z.output<typeof sessionSchema>;
export type Device = z.output<typeof deviceSchema>;
export type Run = z.output<typeof runSchema>;
export type HistoryEntry = z.output<typeof historySchema>[number];
export type MessageAttachment = z.output<typeof attachmentSchema>;
export type AgentModels = z.output<typeof agentModelsSchema>;
export type BillingSummary = z.output<typeof billingSchema>;

/** The part of the address before the first at sign, or the whole address when that part is empty. */
export function displayNameOf(email: string): string {
    const at = email.indexOf("@");
    const local = at < 0 ? email : email.slice(0, at);
    return local === "" ? email : local;
}

function check<S extends z.ZodMiniType>(what: string, schema: S, value: unknown): z.output<S> {
    const parsed = schema.safeParse(value);
    if (parsed.success) return parsed.data;
    throw new ApiContractError(
        what,
        parsed.error.issues.map((issue) => issuePath(issue.path)),
    );
}

// A list is an array whose every element passes the element check; a bad element is named as the element.
function checkList<S extends z.ZodMiniType>(list: string, element: string, schema: S, value: unknown): z.output<S>[] {
    if (!Array.isArray(value)) throw new ApiContractError(list, ["(root)"]);
    return value.map((item, index) => {
        const parsed = schema.safeParse(item);
        if (parsed.success) return parsed.data;
        throw new ApiContractError(
            element,
            parsed.error.issues.map((issue) => issuePath([index, ...issue.path])),
        );
    });
}

export const answers = {
    account: (value: unknown): Account => check("account", accountSchema, value),
    session: (value: unknown): Session => check("session", sessionSchema, value),
    sessionList: (value: unknown): Session[] => checkList("session list", "session", sessionSchema, value),
    device: (value: unknown): Device => check("device", deviceSchema, value),
    deviceList: (value: unknown): Device[] => checkList("device list", "device", deviceSchema, value),
    run: (value: unknown): Run => check("run", runSchema, value),
    sessionHistory: (value: unknown): HistoryEntry[] => check("session history", historySchema, value),
    agentModels: (value: unknown): AgentModels => check("agent models", agentModelsSchema, value),
    billingSummary: (value: unknown): BillingSummary => check("billing summary", billingSchema, value),
    appStatus: (value: unknown): AppStatus => check("app status", appStatusSchema, value),
};
