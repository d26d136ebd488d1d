import { describe, expect, it } from "vitest";

import type { UpdatePhase } from "@/bindings/commands";
import type { AppStatus } from "@/features/api/schemas";
import { isRunActive, shouldCheckOnFocus, updateAction, updateView, type UpdateInputs } from "@/features/updates/update-view";

const enabled = { enabled: true, version: "1.0.0", platform: "linux-x86_64" };
const disabled = { ...enabled, enabled: false };
const status = (over: Partial<AppStatus> = {}): AppStatus => ({
    latestVersion: "1.1.0",
    minimumVersion: null,
    updateAvailable: false,
    updateRequired: false,
    reason: null,
    notes: null,
    releasedAt: null,
    downloadPage: null,
    ...over,
});
const idle: UpdatePhase = { phase: "idle" };
const ready: UpdatePhase = { phase: "ready", version: "1.1.0" };
const failed: UpdatePhase = { phase: "failed", step: "download", reason: "signature" };
const downloading = (downloaded: number, total: number | null): UpdatePhase => ({ phase: "downloading", version: "1.2.0", downloaded, total });

const inputs = (over: Partial<UpdateInputs> = {}): UpdateInputs => ({
    info: enabled,
    status: status(),
    phase: idle,
    forced: null,
    runActive: false,
    afterRun: false,
    ...over,
});

describe("update view", () => {
    it.each([
        {
            name: "not enabled: nothing is required, even when forced or said by the status",
            given: inputs({ info: disabled, status: status({ updateRequired: true }), forced: "minimum_version", phase: ready }),
            view: { enabled: false, required: false, dialog: false, waitingForRun: false, control: "none" },
        },
        {
            name: "info not loaded yet counts as not enabled",
            given: inputs({ info: undefined, forced: "minimum_version" }),
            view: { enabled: false, required: false, dialog: false },
        },
        {
            name: "the status says required: its reason, the dialog without a run",
            given: inputs({ status: status({ updateRequired: true, reason: "catalog" }) }),
            view: { required: true, reason: "catalog", dialog: true, waitingForRun: false, control: "none" },
        },
        {
            name: "required during a run: waiting instead of the dialog",
            given: inputs({ status: status({ updateRequired: true, reason: "catalog" }), runActive: true }),
            view: { required: true, dialog: false, waitingForRun: true },
        },
        {
            name: "forced by a refused request, status not required",
            given: inputs({ forced: "minimum_version" }),
            view: { required: true, reason: "minimum_version", dialog: true },
        },
        {
            name: "required without a reason from the status falls back to the forced reason",
            given: inputs({ status: status({ updateRequired: true, reason: null }), forced: "catalog" }),
            view: { reason: "catalog" },
        },
        {
            name: "a reason of a status that does not require is not used",
            given: inputs({ status: status({ reason: "catalog" }) }),
            view: { required: false, reason: "minimum_version" },
        },
        {
            name: "required hides the sidebar control, even when ready",
            given: inputs({ forced: "minimum_version", phase: ready }),
            view: { control: "none", version: "1.1.0" },
        },
        { name: "ready → ready control", given: inputs({ phase: ready }), view: { control: "ready", version: "1.1.0" } },
        {
            name: "installing → installing control",
            given: inputs({ phase: { phase: "installing", version: "1.3.0" } }),
            view: { control: "installing", version: "1.3.0" },
        },
        { name: "failed → failed control, version from the status", given: inputs({ phase: failed }), view: { control: "failed", version: "1.1.0" } },
        { name: "checking → no control", given: inputs({ phase: { phase: "checking" } }), view: { control: "none" } },
        { name: "no phase version and no status → no version", given: inputs({ status: undefined }), view: { version: null } },
        {
            name: "downloading with a known total",
            given: inputs({ phase: downloading(2_500, 10_000) }),
            view: { progress: 0.25, percent: "25%", version: "1.2.0", control: "none" },
        },
        { name: "percent is rounded", given: inputs({ phase: downloading(1, 3) }), view: { percent: "33%" } },
        { name: "progress capped at 1", given: inputs({ phase: downloading(12_000, 10_000) }), view: { progress: 1, percent: "100%" } },
        { name: "unknown total → no progress", given: inputs({ phase: downloading(500, null) }), view: { progress: null, percent: "" } },
        { name: "a total of 0 is unknown, not a division", given: inputs({ phase: downloading(0, 0) }), view: { progress: null, percent: "" } },
        { name: "progress only while downloading", given: inputs({ phase: ready }), view: { progress: null, percent: "" } },
    ])("$name", ({ given, view }) => {
        expect(updateView(given)).toMatchObject(view);
    });
});

describe("update action", () => {
    const available = status({ updateAvailable: true });
    const required = status({ updateRequired: true, reason: "minimum_version" });
    it.each([
        { name: "available + idle → download without a click", given: inputs({ status: available }), action: "download" },
        { name: "required + idle → download", given: inputs({ status: required }), action: "download" },
        { name: "forced + idle → download", given: inputs({ forced: "minimum_version" }), action: "download" },
        { name: "available + failed → no automatic retry", given: inputs({ status: available, phase: failed }), action: null },
        { name: "required + failed → no automatic retry", given: inputs({ status: required, phase: failed }), action: null },
        { name: "available + downloading → nothing", given: inputs({ status: available, phase: downloading(1, 2) }), action: null },
        { name: "nothing offered → nothing", given: inputs(), action: null },
        { name: "not enabled → nothing even when offered", given: inputs({ info: disabled, status: available }), action: null },
        { name: "ready, optional, no afterRun → waits for the artist", given: inputs({ status: available, phase: ready }), action: null },
        { name: "ready + afterRun, no run → install", given: inputs({ phase: ready, afterRun: true }), action: "install" },
        { name: "ready + run active + afterRun false → no install", given: inputs({ phase: ready, runActive: true }), action: null },
        { name: "ready + run active + afterRun → waits for the run", given: inputs({ phase: ready, runActive: true, afterRun: true }), action: null },
        { name: "ready + required + no run → install", given: inputs({ status: required, phase: ready }), action: "install" },
        { name: "ready + required + run active → waits", given: inputs({ status: required, phase: ready, runActive: true }), action: null },
        { name: "installing → nothing", given: inputs({ status: required, phase: { phase: "installing", version: "1" } }), action: null },
    ])("$name", ({ given, action }) => {
        expect(updateAction(given)).toBe(action);
    });
});

describe("run active", () => {
    it.each([
        { name: "signed out ignores marks and the list", signedIn: false, marks: { s1: true as const }, list: [{ running: true }], active: false },
        { name: "a local mark", signedIn: true, marks: { s1: true as const }, list: undefined, active: true },
        { name: "a running session in the cached list", signedIn: true, marks: {}, list: [{ running: false }, { running: true }], active: true },
        { name: "sessions without the running key", signedIn: true, marks: {}, list: [{}, { running: false }], active: false },
        { name: "no list, no marks", signedIn: true, marks: {}, list: null, active: false },
    ])("$name", ({ signedIn, marks, list, active }) => {
        expect(isRunActive(signedIn, marks as Record<string, true>, list)).toBe(active);
    });
});

describe("focus re-check", () => {
    const now = 1_800_000_000_000;
    it.each([
        ["never checked", 0, true],
        ["4 minutes ago", now - 240_000, false],
        ["just under 5 minutes ago", now - 299_999, false],
        ["exactly 5 minutes ago", now - 300_000, true],
        ["an hour ago", now - 3_600_000, true],
    ])("%s → %s", (_, last, check) => expect(shouldCheckOnFocus(last, now)).toBe(check));
});
