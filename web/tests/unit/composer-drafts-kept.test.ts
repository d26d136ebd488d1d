import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DRAFTS_STORAGE_KEY, keptDrafts } from "@/stores/composer-store";

// The page loaded again in the same window (after its web process ended) is a fresh module with the same storage.
async function pageLoadedAgain() {
    vi.resetModules();
    return (await import("@/stores/composer-store")).useComposerStore;
}

describe("drafts kept while the window lives", () => {
    beforeEach(() => {
        sessionStorage.clear();
        localStorage.clear();
    });
    afterEach(() => sessionStorage.clear());

    it("come back in the page loaded again, and only the drafts are kept, in session storage", async () => {
        const before = await pageLoadedAgain();
        before.getState().setModel("x-1");
        before.getState().requestInsert("waiting");
        before.getState().setDraft("s1", "add fog to the cliffs");
        before.getState().setDraft("s2", "temporary");
        before.getState().setDraft("s2", "");

        const after = await pageLoadedAgain();
        expect(after.getState().drafts).toEqual({ s1: "add fog to the cliffs" });
        expect(after.getState().model).toBeNull();
        expect(after.getState().insert).toBeNull();
        expect(Object.keys(localStorage)).toEqual([]);
        expect(JSON.parse(sessionStorage.getItem(DRAFTS_STORAGE_KEY) ?? "{}").state).toEqual({ drafts: { s1: "add fog to the cliffs" } });
    });

    it("a kept value of another shape leaves the drafts empty and the page working", async () => {
        for (const stored of ["not json", JSON.stringify({ state: { drafts: ["a"] }, version: 0 }), JSON.stringify({ state: null, version: 0 })]) {
            sessionStorage.setItem(DRAFTS_STORAGE_KEY, stored);
            const store = await pageLoadedAgain();
            expect(store.getState().drafts).toEqual({});
            store.getState().setDraft("s1", "typed");
            expect(store.getState().drafts).toEqual({ s1: "typed" });
        }
    });

    it.each<[string, unknown, Record<string, string>]>([
        ["texts per session", { drafts: { s1: "a", s2: "b" } }, { s1: "a", s2: "b" }],
        ["values that are not text are dropped", { drafts: { s1: "a", s2: 3, s3: { x: 1 }, s4: null } }, { s1: "a" }],
        ["an empty draft is none", { drafts: { s1: "" } }, {}],
        ["no record", { drafts: "abc" }, {}],
        ["nothing kept", undefined, {}],
    ])("%s", (_name, kept, drafts) => {
        expect(keptDrafts(kept)).toEqual(drafts);
    });
});
