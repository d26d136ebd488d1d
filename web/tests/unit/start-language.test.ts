import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";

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
});
