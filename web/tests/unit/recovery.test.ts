import { afterEach, describe, expect, it } from "vitest";

import { buildCrashRecord, recoveryErrorText, saveCrashRecord } from "@/features/recovery/recovery";
import { cutCodePoints } from "@/lib/text";

import { installFakeBridge } from "./fake-bridge";

afterEach(() => {
    delete window.__QUORVEL_BRIDGE__;
});

describe("crash record", () => {
    const page = { url: "quorvel://localhost/index.html", userAgent: "UA" };

    it("names the file after the moment and carries the failure", () => {
        const error = new Error("render failed");
        error.stack = "Error: render failed\n    at View";
        const record = buildCrashRecord(error, "\n    at Panel", 1765700000123, page);
        expect(record).toEqual({
            filename: "crash-1765700000123",
            data: {
                timestamp: 1765700000123,
                state: { url: page.url, userAgent: "UA", timestamp: "2025-12-14T08:13:20.123Z" },
                crashInfo: { error: "render failed", stack: "Error: render failed\n    at View", componentStack: "\n    at Panel" },
                userAgent: "UA",
                url: page.url,
            },
        });
    });

    it("says when there is no stack and leaves out an absent component stack", () => {
        const record = buildCrashRecord("plain text thrown", null, 0, page);
        expect(record.data.crashInfo).toEqual({ error: "plain text thrown", stack: "No stack trace available" });
    });

    it("saves through save_emergency_data and swallows a refusal", async () => {
        const bridge = installFakeBridge(() => Promise.reject({ type: "DataTooLarge", max_bytes: 10485760 }));
        await expect(saveCrashRecord(new Error("x"), undefined)).resolves.toBeUndefined();
        expect(bridge.calls).toHaveLength(1);
        expect(bridge.calls[0].command).toBe("save_emergency_data");
        expect(bridge.calls[0].args.filename).toMatch(/^crash-\d+$/);
    });
});

describe("recovery error texts", () => {
    it.each([
        [{ type: "FileNotFound" }, "File not found"],
        [{ type: "ValidationError", message: "bad name" }, "Validation error: bad name"],
        [{ type: "DataTooLarge", max_bytes: 10 }, "Data too large (max 10 bytes)"],
        [{ type: "IoError", message: "disk" }, "IO error: disk"],
        [{ type: "ParseError", message: "eof" }, "Parse error: eof"],
    ] as const)("%j → %s", (error, text) => {
        expect(recoveryErrorText(error)).toBe(text);
    });
});

describe("cutting texts by code point", () => {
    it.each([
        ["short", 10, "short"],
        ["abcdef", 3, "abc…"],
        ["a😀b", 2, "a😀…"], // the emoji is one code point, two UTF-16 units
        ["😀😀😀", 1, "😀…"],
        ["abc", 0, ""],
    ])("%s cut to %d → %s", (text, max, expected) => {
        const cut = cutCodePoints(text, max);
        expect(cut).toBe(expected);
        expect(cut.isWellFormed()).toBe(true);
    });
});
