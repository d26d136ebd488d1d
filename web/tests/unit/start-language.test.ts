import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";

import { startLanguage } from "@/features/startup/start";
import { i18n } from "@/i18n";

import { installFakeBridge } from "./fake-bridge";

describe("the window's language at start", () => {
    it("comes from the system locale when none is saved, is applied before it settles, and is decided once", async () => {
        await i18n.changeLanguage("en");
        const bridge = installFakeBridge((command) => {
            if (command === "load_preferences") return { theme: "dark", quick_pane_shortcut: null, language: null, run_notifications: true };
            if (command === "plugin:os|locale") return "ar-EG";
            return null;
        });
        const client = new QueryClient();
        await startLanguage(client);
        expect(i18n.language).toBe("ar");
        expect(document.documentElement.dir).toBe("rtl");
        await startLanguage(client);
        expect(bridge.calls.filter((call) => call.command === "load_preferences")).toHaveLength(1);
        delete window.__QUORVEL_BRIDGE__;
    });

    it("takes the answers the first module asked for, the locale's only when the preferences name no language", async () => {
        for (const [saved, language] of [
            [null, "fr"],
            ["ar", "ar"],
        ] as const) {
            vi.resetModules();
            const shell = await import("@/bindings/shell");
            const { startLanguage: fresh } = await import("@/features/startup/start");
            const { i18n: freshI18n } = await import("@/i18n");
            const bridge = installFakeBridge((command) => {
                if (command === "load_preferences") return { theme: "dark", quick_pane_shortcut: null, language: saved, run_notifications: true };
                if (command === "plugin:os|locale") return "fr-CA";
                return null;
            });
            shell.sendEarly("load_preferences");
            shell.sendEarly("plugin:os|locale");
            await fresh(new QueryClient());
            expect(freshI18n.language).toBe(language);
            // Each was asked once, by the first module; nothing was asked again.
            expect(bridge.calls.map((call) => call.command)).toEqual(["load_preferences", "plugin:os|locale"]);
            delete window.__QUORVEL_BRIDGE__;
        }
    });
});
