// Fake-bridge scenarios shared by the browser tests: a session whose finished run built a scene, and
// billing summaries as the web API sends them.
const AT = "2026-12-14T10:00:00Z";

const frame = (runId, id, event, data) => ({ id: String(id), event, data: JSON.stringify({ version: 1, run_id: runId, at: AT, data }) });

/** One session ("Hero chair", no device) whose finished run built hero_chair.mb and used 3 model calls. */
export function builtSession(extra = {}) {
    const runId = "run-1";
    return {
        api: {
            sessions: [{ id: "s-built", title: "Hero chair", device_id: null, workspace_id: "w-1", created_at: AT }],
            history: {
                "s-built": [{ run_id: runId, status: "completed", outcome: null, user_message: "Build a chair", assistant_message: "Built it.", attachments: [] }],
            },
        },
        replays: {
            [runId]: [
                frame(runId, 1, "run_started", {}),
                frame(runId, 2, "tool_requested", { request_id: "req-1", operation: "maya.script", arguments: { requirements: { root: "hero_chair_root" } } }),
                frame(runId, 3, "tool_result", { request_id: "req-1", data: { summary: "Built", output: { ok: true } } }),
                frame(runId, 4, "operation_usage", { request_id: "req-1", seconds: 2.5, job_id: "job-7", technical_verification: "PASSED", ref: "artifact://hero" }),
                frame(runId, 5, "deliverable_report", { request_id: "req-1", native_project: "/projects/hero_chair.mb", execution: "SUCCEEDED", technical_acceptance: "PASSED", verified: 2, application: "maya" }),
                frame(runId, 6, "run_usage", { model_calls: 3, tool_calls: 1, input_tokens: 900, output_tokens: 120 }),
                frame(runId, 7, "run_finished", { status: "completed" }),
            ],
        },
        ...extra,
    };
}

export const openBuiltSession = { "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-built" }, version: 0 }) };

const usageWindow = (extra = {}) => ({ limited: true, used_percent: 20, state: "running", resets_at: null, ...extra });

/** A billing summary in the web API's own field names. */
export function billing(extra = {}) {
    return {
        enforced: true,
        can_run: true,
        blocked_reason: null,
        consent_required: false,
        plan: { key: "studio", name: "Studio", status: "active", source: "subscription", renews_at: "2027-01-15T00:00:00Z", cancel_at: null },
        usage: { session: usageWindow(), week: usageWindow({ used_percent: 84 }) },
        extra_usage: { enabled: false, balance: "12.50", expires_at: null },
        starter_available: false,
        unlimited: false,
        has_subscription: true,
        ...extra,
    };
}
