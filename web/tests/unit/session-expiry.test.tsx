import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { useSessionExpiry } from "@/features/auth/use-session-restore";
import { i18n } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

function Watcher() {
    useSessionExpiry();
    return null;
}

afterEach(async () => {
    cleanup();
    vi.restoreAllMocks();
    await i18n.changeLanguage("en");
});

describe("the session-expired listener", () => {
    it("is registered once across language changes and warns in the current language", async () => {
        const expired: (() => void)[] = [];
        const stops = vi.fn();
        const onSessionExpired = vi.fn((callback: () => void) => {
            expired.push(callback);
            return stops;
        });
        configureClient(() => ({ onSessionExpired }) as unknown as QuorvelClient);
        const warnings = vi.spyOn(toast, "warning").mockImplementation(() => 0);
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: new QueryClient() }, createElement(Watcher))));
        for (const language of ["fr", "ar", "fr"]) await act(() => i18n.changeLanguage(language));
        expect(onSessionExpired).toHaveBeenCalledTimes(1);
        expect(stops).not.toHaveBeenCalled();

        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "member" } as never);
        act(() => expired[0]());
        expect(useWorkspaceStore.getState().account).toBeNull();
        expect(warnings).toHaveBeenCalledWith(i18n.getFixedT("fr")("qo.auth.expired"));
    });
});
