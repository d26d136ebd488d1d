import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AppearancePane } from "@/features/settings/appearance-pane";
import { i18n } from "@/i18n";

import { installFakeBridge } from "./fake-bridge";

const toastError = vi.hoisted(() => vi.fn());
vi.mock("sonner", () => ({ toast: { error: toastError, success: vi.fn(), warning: vi.fn(), info: vi.fn() } }));

afterEach(async () => {
    cleanup();
    delete window.__QUORVEL_BRIDGE__;
    await i18n.changeLanguage("en");
});

describe("choosing the language", () => {
    const saved = { theme: "dark", quick_pane_shortcut: null, language: "fr", run_notifications: true };

    function open(locale: () => unknown) {
        const bridge = installFakeBridge((command) => {
            if (command === "load_preferences") return saved;
            if (command === "plugin:os|locale") return locale();
            return null;
        });
        const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: queryClient }, createElement(AppearancePane))));
        return bridge;
    }
    const saves = (bridge: ReturnType<typeof installFakeBridge>) => bridge.calls.filter((call) => call.command === "save_preferences");

    it("follows the system's locale under System default and stores no language", async () => {
        await i18n.changeLanguage("fr");
        const bridge = open(() => "ar-EG");
        const select = await screen.findByDisplayValue("Français");
        fireEvent.change(select, { target: { value: "system" } });
        await waitFor(() => expect(saves(bridge)).toHaveLength(1));
        expect(saves(bridge)[0].args).toEqual({ preferences: { ...saved, language: null } });
        expect(i18n.language).toBe("ar");
    });

    it("says so and changes nothing when the system's locale cannot be read", async () => {
        await i18n.changeLanguage("fr");
        const bridge = open(() => {
            throw new Error("no locale service");
        });
        const select = await screen.findByDisplayValue("Français");
        fireEvent.change(select, { target: { value: "system" } });
        await waitFor(() => expect(toastError).toHaveBeenCalledWith(i18n.t("toast.error.generic")));
        expect(i18n.language).toBe("fr");
        expect(saves(bridge)).toEqual([]);
    });
});
