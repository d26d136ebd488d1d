// The signed-in parts' chunk and the session list: asked for by the first module only when the window last showed
// the layout.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "./fake-bridge";

const imported = { count: 0 };

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A fresh copy of the loader, with a stand-in for the chunk that counts its loads.
async function freshModule() {
    vi.resetModules();
    imported.count = 0;
    vi.doMock("@/features/layout/signed-in-parts", () => {
        imported.count += 1;
        return { ThreePanelLayout: () => null, SetupScreen: () => null, ConnectionBanner: () => null, SignedInWatchers: () => null };
    });
    return import("@/features/startup/signed-in");
}

// The restore and what decides the window's language, sent by the first module whatever the note.
const always = ["auth_restore", "load_preferences", "plugin:os|locale"];

describe("the signed-in parts at the start", () => {
    beforeEach(() => localStorage.clear());
    afterEach(() => {
        vi.restoreAllMocks();
        delete window.__QUORVEL_BRIDGE__;
    });

    it.each([
        ["the layout", "layout", 1, [...always, "api_request"]],
        ["the sign-in form", "sign-in", 0, always],
        ["no note (a first start)", null, 0, always],
        ["a note of another kind", "setup", 0, always],
    ])("the first module, last shown %s", async (_, note, loads, sent) => {
        const bridge = installFakeBridge(() => null);
        const { LAST_SCREEN_KEY } = await freshModule();
        if (note !== null) localStorage.setItem(LAST_SCREEN_KEY, note);
        await import("@/features/startup/send-early");
        await settle();
        expect(imported.count).toBe(loads);
        expect(bridge.calls.map((call) => call.command)).toEqual(sent);
    });

    it("notes the screen shown for the next start, and a refusing storage stops nothing", async () => {
        const bridge = installFakeBridge(() => null);
        const { LAST_SCREEN_KEY, lastShownLayout, rememberScreen } = await freshModule();
        rememberScreen("layout");
        expect(localStorage.getItem(LAST_SCREEN_KEY)).toBe("layout");
        expect(lastShownLayout()).toBe(true);
        rememberScreen("sign-in");
        expect(localStorage.getItem(LAST_SCREEN_KEY)).toBe("sign-in");

        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
            throw new DOMException("full", "QuotaExceededError");
        });
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
            throw new DOMException("denied", "SecurityError");
        });
        expect(() => rememberScreen("layout")).not.toThrow();
        expect(lastShownLayout()).toBe(false);
        await import("@/features/startup/send-early");
        await settle();
        expect(imported.count).toBe(0);
        expect(bridge.calls.map((call) => call.command)).toEqual(always);
    });

    it("loads once however often it is asked", async () => {
        const { loadSignedInParts } = await freshModule();
        const [first, second] = await Promise.all([loadSignedInParts(), loadSignedInParts()]);
        expect(first).toBe(second);
        expect(imported.count).toBe(1);
    });
});
