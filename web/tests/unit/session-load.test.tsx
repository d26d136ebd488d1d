import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { SessionView } from "@/features/conversation/session-view";
import { emptyTimeline } from "@/features/runs/timeline";
import { i18n } from "@/i18n";

const session: Session = { id: "s1", title: "Cliffs", deviceId: null, workspaceId: "w-gone", application: null, createdAt: "", updatedAt: "" };

afterEach(cleanup);

describe("a conversation whose history fails to load", () => {
    // Each row: whether a timeline was already held, and whether the notice shows.
    it.each([
        ["without a timeline held, shows the notice with a retry", false, true],
        ["with a timeline held (one the run stream keeps current), keeps showing it", true, false],
    ])("%s", async (_, held, notice) => {
        const getTimeline = vi.fn(async () => Promise.reject(new Error("The Quorvel API returned an unexpected response.")));
        configureClient(
            () =>
                ({
                    getTimeline,
                    executor: { available: false, status: async () => null, onStatus: () => () => {}, listWorkspaces: async () => ({ workspaces: [], active_id: null }) },
                    files: { info: async () => null },
                }) as unknown as QuorvelClient,
        );
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        if (held) {
            const timeline = { ...emptyTimeline("s1"), items: [{ kind: "assistant", id: "m", runId: "r1", text: "The cliffs are built.", createdAt: "", streaming: false }] };
            cache.setQueryData(queryKeys.timeline("s1"), timeline);
        }
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(SessionView, { session, composer: null }))));
        await act(() => cache.refetchQueries({ queryKey: queryKeys.timeline("s1") }));
        expect(getTimeline).toHaveBeenCalled();
        expect(cache.getQueryState(queryKeys.timeline("s1"))?.status).toBe("error");
        // Once the failure has been drawn: the retry appears only with the notice.
        await waitFor(() => expect(screen.queryByTestId("timeline-failed") !== null || screen.queryByText("The cliffs are built.") !== null).toBe(true));
        expect(screen.queryByTestId("timeline-failed") !== null).toBe(notice);
        expect(screen.queryByText("The cliffs are built.") !== null).toBe(held);
    });
});
