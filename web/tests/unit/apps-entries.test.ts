import { describe, expect, it } from "vitest";

import type { AppInstall, AppsReport, ExecutorSnapshot, HelperApp } from "@/bindings/commands";

import { autoStartWanted } from "@/features/apps/apps-queries";
import type { AppTestRecord } from "@/features/apps/apps-store";
import { appEntries, appEntry, computersList, diagnosticsText, refusalReason, searchedPlaces, shownSeconds } from "@/features/apps/entries";

const install = (executable: string, extra: Partial<AppInstall> = {}): AppInstall => ({
    version: "4.2",
    executable,
    location: executable,
    source: "standard",
    supported: true,
    ...extra,
});
const app = (extra: Partial<HelperApp> = {}): HelperApp => ({
    id: "blender",
    name: "Blender",
    vendor: "Blender Foundation",
    installs: [install("/opt/blender-4.2/blender"), install("/opt/blender-3.6/blender", { version: "3.6" })],
    chosen: null,
    searched: [],
    enabled: true,
    ...extra,
});
const failed = (reason: string | null): AppTestRecord => ({
    status: "failed",
    stage: null,
    startedAt: 0,
    result: { ok: false, id: "blender", version: null, seconds: 3, preview: null, reason },
});

describe("application entries", () => {
    it.each([
        ["the first install when nothing is chosen", app(), undefined, "ready", null, "/opt/blender-4.2/blender", null],
        ["the chosen install", app({ chosen: "/opt/blender-3.6/blender" }), undefined, "ready", null, "/opt/blender-3.6/blender", null],
        ["a chosen executable no install has", app({ chosen: "/gone/blender" }), undefined, "problem", "location_missing", null, "/gone/blender"],
        [
            "a version too old",
            app({ installs: [install("/old/blender", { supported: false })] }),
            undefined,
            "problem",
            "too_old",
            "/old/blender",
            "/old/blender",
        ],
        ["no install", app({ installs: [] }), undefined, "not_found", null, null, null],
        ["turned off keeps no problem", app({ enabled: false, chosen: "/gone" }), undefined, "off", null, null, "/gone"],
        ["a test that did not start", app(), failed("app_did_not_start"), "problem", "did_not_start", "/opt/blender-4.2/blender", null],
        ["a test without licence", app(), failed("no_licence"), "problem", "no_licence", "/opt/blender-4.2/blender", null],
        ["an unknown test failure", app(), failed("exploded"), "problem", "test_failed", "/opt/blender-4.2/blender", null],
        ["a test without reason", app(), failed(null), "problem", "test_failed", "/opt/blender-4.2/blender", null],
        ["an unsupported test changes nothing", app(), failed("unsupported"), "ready", null, "/opt/blender-4.2/blender", null],
        ["a cancelled test changes nothing", app(), failed("cancelled"), "ready", null, "/opt/blender-4.2/blender", null],
    ])("%s", (_name, helperApp, test, state, problem, inUse, location) => {
        const entry = appEntry(helperApp, test, "linux");
        expect(entry.state).toBe(state);
        expect(entry.problem).toBe(problem);
        expect(entry.inUse?.executable ?? null).toBe(inUse);
        if (state !== "off") expect(entry.location).toBe(location);
    });

    it("shows a located install's location and the version in the label", () => {
        const entry = appEntry(app({ installs: [install("/home/a/blender", { source: "chosen" })] }), undefined, "linux");
        expect(entry.location).toBe("/home/a/blender");
        expect(entry.label).toBe("Blender 4.2");
        expect(appEntry(app({ installs: [install("/b", { version: null })] }), undefined, "linux").label).toBe("Blender");
    });

    it("cuts a missing chosen program after its bundle on Apple systems only", () => {
        const missing = app({ chosen: "/Applications/Blender.app/Contents/MacOS/Blender" });
        expect(appEntry(missing, undefined, "macos").location).toBe("/Applications/Blender.app");
        expect(appEntry(missing, undefined, "linux").location).toBe("/Applications/Blender.app/Contents/MacOS/Blender");
    });

    it("looks while there is no usable report", () => {
        const pending: AppsReport = { apps: [app()], origin: "catalog_pending" };
        for (const report of [null, pending]) {
            const entries = appEntries(report, {}, "linux");
            expect(entries.map((entry) => entry.id)).toEqual(["maya", "blender", "houdini", "nuke", "unreal"]);
            expect(entries.every((entry) => entry.state === "looking")).toBe(true);
        }
        expect(appEntries(null, {}, "macos").map((entry) => entry.id)).not.toContain("unreal");
        expect(appEntries({ apps: [app()], origin: "helper" }, {}, "linux").map((entry) => entry.state)).toEqual(["ready"]);
    });

    it("stops looking when the scan failed without a report, and only then", () => {
        const failedScan = appEntries(null, {}, "linux", true);
        expect(failedScan.map((entry) => [entry.id, entry.state, entry.installs.length])).toEqual([
            ["maya", "unavailable", 0],
            ["blender", "unavailable", 0],
            ["houdini", "unavailable", 0],
            ["nuke", "unavailable", 0],
            ["unreal", "unavailable", 0],
        ]);
        // A report kept from an earlier scan still shows; a pending catalog still looks.
        expect(appEntries({ apps: [app()], origin: "helper" }, {}, "linux", true).map((entry) => entry.state)).toEqual(["ready"]);
        expect(appEntries({ apps: [], origin: "catalog_pending" }, {}, "linux", true).every((entry) => entry.state === "looking")).toBe(true);
    });

    it("joins searched places once each and names refusals", () => {
        const report: AppsReport = {
            apps: [app({ searched: ["~/apps", "/opt"] }), app({ id: "maya", searched: ["/opt", "/usr/autodesk"] })],
            origin: "helper",
        };
        expect(searchedPlaces(report)).toEqual(["~/apps", "/opt", "/usr/autodesk"]);
        expect(refusalReason("not_this_app")).toBe("not_this_app");
        expect(refusalReason("something_new")).toBe("general");
        expect(refusalReason(null)).toBe("general");
        expect(shownSeconds(0.2)).toBe(1);
        expect(shownSeconds(7.6)).toBe(8);
    });
});

describe("diagnostics text", () => {
    const status = {
        state: "connected",
        workspace_id: "w1",
        device_id: "d1",
        runtime: { kind: "bundled", location: "/opt/quorvel/resources/executor/quorvel-executor" },
        catalog_digest: "status-digest",
        declared_operations: 40,
        advertised_operations: 31,
        applications: [{ name: "blender", status: "INSTALLED", version: "4.2", executable: "/b", guidance: "", declared: 20, available: 18, unsupported: 2 }],
        connected_applications: [],
        last_error: { code: "executor_crashed", message: "It stopped" },
        last_disconnect: "network lost",
        pending_approvals: [],
        recent_requests: [],
        restarts: 2,
        started_at_ms: null,
        connected_at_ms: null,
    } as unknown as ExecutorSnapshot;

    it("lists the build, the state and every application", () => {
        const entries = appEntries({ apps: [app(), app({ id: "maya", name: "Maya", installs: [], chosen: "/gone" })], origin: "helper" }, {}, "linux");
        const text = diagnosticsText({
            appVersion: "1.4.0",
            apiUrl: "https://api.example.test",
            build: { version: "2.0", commit: "abc123", catalog_digest: null, commands: ["apps", "apps.test"] },
            status,
            entries,
        });
        expect(text.split("\n")).toEqual([
            "Quorvel 1.4.0",
            "API: https://api.example.test",
            "Helper: 2.0 abc123 catalog status-digest commands apps,apps.test",
            "State: connected (restarts 2)",
            "Device: d1",
            "Workspace: w1",
            "Runtime: bundled /opt/quorvel/resources/executor/quorvel-executor",
            "Operations: 31 advertised of 40 declared",
            "  blender: INSTALLED 4.2 18/20",
            "App blender: ready Blender 4.2 /opt/blender-4.2/blender",
            "App maya: problem (location_missing) Maya",
            "Last error: executor_crashed It stopped",
            "Last disconnect: network lost",
        ]);
    });

    it("says what is unknown without a status or a build", () => {
        const text = diagnosticsText({ appVersion: null, apiUrl: null, build: null, status: null, entries: [] });
        expect(text).toBe(
            ["Quorvel ?", "API: ?", "Helper: ?  catalog ? commands ?", "State: unknown (restarts 0)", "Device: -", "Workspace: -", "Runtime: -", "Operations: 0 advertised of 0 declared"].join("\n"),
        );
    });
});

describe("your computers", () => {
    const devices = [{ id: "d-1" }, { id: "d-2" }, { id: "d-3" }];
    it.each([
        ["this computer comes first, the rest keep their order", "d-2", ["d-2", "d-1", "d-3"]],
        ["without a helper device the order is the list's", null, ["d-1", "d-2", "d-3"]],
        ["a helper device the account doesn't list adds nothing", "d-9", ["d-1", "d-2", "d-3"]],
    ])("%s", (_name, thisId, order) => {
        expect(computersList(devices, thisId).map((device) => device.id)).toEqual(order);
    });
});

describe("the helper's automatic start", () => {
    const folder = (available?: boolean) => ({ id: "w", name: "Cliffs", path: "/p", user_id: "u", last_used_at: 0, approval_policy: "ask" as const, ...(available === undefined ? {} : { available }) });
    it.each([
        ["a stopped helper with an available folder", true, folder(true), "stopped", true],
        ["a folder read without the availability mark", true, folder(), "stopped", true],
        // The folder is gone from the disk: starting would only end in the folder issue.
        ["a folder that no longer exists", true, folder(false), "stopped", false],
        ["no active folder", true, null, "stopped", false],
        ["a helper already running", true, folder(true), "connected", false],
        ["a helper in error", true, folder(true), "error", false],
        ["an unknown state", true, folder(true), undefined, false],
        ["a client without a helper", false, folder(true), "stopped", false],
    ] as const)("%s", (_, hasHelper, workspace, state, wanted) => {
        expect(autoStartWanted(hasHelper, workspace, state)).toBe(wanted);
    });
});
