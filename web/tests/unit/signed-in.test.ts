// The signed-in parts' chunk: asked for at the start only when the window last showed the layout.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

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

describe("the signed-in parts at the start", () => {
    beforeEach(() => localStorage.clear());
    afterEach(() => vi.restoreAllMocks());

    it.each([
        ["the layout", "layout", 1],
        ["the sign-in form", "sign-in", 0],
        ["no note (a first start)", null, 0],
        ["a note of another kind", "setup", 0],
    ])("last shown %s", async (_, note, loads) => {
        const { LAST_SCREEN_KEY, loadIfLastShownLayout } = await freshModule();
        if (note !== null) localStorage.setItem(LAST_SCREEN_KEY, note);
        loadIfLastShownLayout();
        await settle();
        expect(imported.count).toBe(loads);
    });

    it("notes the screen shown for the next start, and a refusing storage stops nothing", async () => {
        const { LAST_SCREEN_KEY, loadIfLastShownLayout, rememberFirstScreen } = await freshModule();
        rememberFirstScreen("layout");
        expect(localStorage.getItem(LAST_SCREEN_KEY)).toBe("layout");
        rememberFirstScreen("sign-in");
        expect(localStorage.getItem(LAST_SCREEN_KEY)).toBe("sign-in");

        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
            throw new DOMException("full", "QuotaExceededError");
        });
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
            throw new DOMException("denied", "SecurityError");
        });
        expect(() => rememberFirstScreen("layout")).not.toThrow();
        expect(() => loadIfLastShownLayout()).not.toThrow();
        await settle();
        expect(imported.count).toBe(0);
    });

    it("loads once however often it is asked", async () => {
        const { loadSignedInParts } = await freshModule();
        const [first, second] = await Promise.all([loadSignedInParts(), loadSignedInParts()]);
        expect(first).toBe(second);
        expect(imported.count).toBe(1);
    });
});
