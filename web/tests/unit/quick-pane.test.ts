import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { applyPaneLanguage, applyPaneTheme, keepPaneText, keptPaneText, submitPane } from "@/features/quick-pane/pane";
import { giveQuickEntryTo, receiveQuickEntry } from "@/features/quick-pane/quick-entry";
import { useComposerStore } from "@/stores/composer-store";
import { useUiStore } from "@/stores/ui-store";

import { installFakeBridge, type FakeBridge } from "./fake-bridge";

describe("quick pane submit", () => {
    let bridge: FakeBridge;
    let failEmit = false;
    beforeEach(() => {
        failEmit = false;
        bridge = installFakeBridge((command) => {
            if (command === "plugin:event|emit" && failEmit) throw new Error("emit failed");
            return null;
        });
    });
    afterEach(() => {
        delete window.__QUORVEL_BRIDGE__;
    });
    const names = () => bridge.calls.map((c) => c.command).filter((c) => c !== "plugin:log|log" && !c.startsWith("log"));

    it.each([
        ["a word with spaces is sent alone and the field empties", "  chair  ", "", [{ event: "quick-pane-submit", payload: { text: "chair" } }]],
        ["a blank line sends nothing and keeps the spaces", "   ", "   ", []],
    ])("%s", async (_, typed, kept, emitted) => {
        expect(await submitPane(typed)).toBe(kept);
        expect(bridge.calls.filter((c) => c.command === "plugin:event|emit").map((c) => c.args)).toEqual(emitted);
        expect(names()).toContain("dismiss_quick_pane");
    });

    it("keeps the text and the pane when the emit fails", async () => {
        failEmit = true;
        expect(await submitPane("chair")).toBe("chair");
        expect(names()).not.toContain("dismiss_quick_pane");
    });
});

describe("quick pane theme", () => {
    afterEach(() => localStorage.clear());
    it.each([
        [null, "light"],
        ["", "light"],
        ["dark", "dark"],
        ["light", "light"],
    ])("stored %j gives %s (the test system prefers light)", (stored, expected) => {
        if (stored !== null) localStorage.setItem("ui-theme", stored);
        const root = document.createElement("html");
        root.classList.add("dark", "light");
        window.matchMedia ??= ((query: string) => ({ matches: false, media: query })) as unknown as typeof window.matchMedia;
        applyPaneTheme(root);
        expect([...root.classList]).toEqual([expected]);
    });
});

describe("quick pane language", () => {
    afterEach(() => localStorage.removeItem("quorvel-language"));

    // The main window's language as it left it in local storage: the field's placeholder and name, the pane's
    // language and direction.
    it.each([
        [null, "Enter text...", "Quick entry", "en", "ltr"],
        ["fr", "Saisissez du texte…", "Saisie rapide", "fr", "ltr"],
        ["ar", "اكتب نصًا…", "إدخال سريع", "ar", "rtl"],
        ["de", "Enter text...", "Quick entry", "en", "ltr"],
    ])("stored %j: %j named %j, lang %s, dir %s", (stored, placeholder, name, lang, dir) => {
        if (stored !== null) localStorage.setItem("quorvel-language", stored);
        const root = document.createElement("html");
        root.dir = "rtl";
        expect(applyPaneLanguage(root)).toEqual({ placeholder, name });
        expect([root.lang, root.dir]).toEqual([lang, dir]);
    });
});

describe("quick pane name", () => {
    it("is the same for the page and the window the app makes for it", async () => {
        const fs = await import("node:fs");
        const path = await import("node:path");
        const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../..");
        const page = fs.readFileSync(path.join(root, "web/quick-pane.html"), "utf8");
        const config = fs.readFileSync(path.join(root, "src/config/app_config.cpp"), "utf8");
        const windowTitle = /\.label = "quick-pane",[\s\S]*?\.title = "([^"]+)"/.exec(config)?.[1];
        expect(windowTitle).toBeTruthy();
        expect(/<title>([^<]*)<\/title>/.exec(page)?.[1]).toBe(windowTitle);
    });
});

describe("quick pane entry in the main window", () => {
    beforeEach(() => {
        installFakeBridge(() => null);
        useComposerStore.setState({ quickEntry: null, drafts: {} });
        useUiStore.setState({ newSessionOpen: false });
    });
    afterEach(() => {
        delete window.__QUORVEL_BRIDGE__;
    });

    it.each([undefined, 7, "", "   "])("takes nothing from %j: no dialog, nothing held", (text) => {
        receiveQuickEntry(text);
        expect(useComposerStore.getState().quickEntry).toBeNull();
        expect(useUiStore.getState().newSessionOpen).toBe(false);
    });

    it("gives the held lines to one session only, before what it already holds", () => {
        receiveQuickEntry("add fog");
        expect(useUiStore.getState().newSessionOpen).toBe(true);
        useComposerStore.getState().setDraft("s1", "typed here");
        giveQuickEntryTo("s1");
        giveQuickEntryTo("s2");
        expect(useComposerStore.getState().drafts).toEqual({ s1: "add fog\ntyped here" });
    });
});

describe("quick pane text kept", () => {
    beforeEach(() => sessionStorage.clear());
    afterEach(() => sessionStorage.clear());

    it("outlives the page in session storage until the field is emptied", () => {
        expect(keptPaneText()).toBe("");
        keepPaneText("render the fog");
        expect(keptPaneText()).toBe("render the fog");
        expect(Object.keys(localStorage)).not.toContain("quorvel.quickPaneText");
        keepPaneText("");
        expect(keptPaneText()).toBe("");
        expect(sessionStorage.length).toBe(0);
    });
});
