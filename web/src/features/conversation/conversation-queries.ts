// The conversation's own operations: answering an approval, answering a library question, and the
// preview image of a library asset.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import type { QuorvelClient } from "@/features/api/client";
import { showErrorToast } from "@/features/api/error-toast";
import { QuorvelApiError } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { LibraryDecision } from "@/features/runs/types";

export type ApprovalAnswer = { requestId: string; approved: boolean; forSession: boolean };

export function useApproval() {
    const { t } = useTranslation();
    return useMutation({
        mutationFn: ({ requestId, approved, forSession }: ApprovalAnswer) => getClient().executor.resolveApproval(requestId, approved, forSession),
        retry: false,
        onError: (error) => showErrorToast(error, t),
    });
}

export type LibraryAnswer = {
    sessionId: string;
    runId: string;
    requestId: string;
    decision: LibraryDecision;
    /** The folder whose library setting becomes "always", when the artist ticked the box. */
    alwaysIn: string | null;
};

type AnswerDeps = {
    client: Pick<QuorvelClient, "library"> & { executor: Pick<QuorvelClient["executor"], "setAssets"> };
    foldersChanged(): void;
    showError(error: unknown): void;
};

/** Remembers "always search" first (a failure there is shown, and the answer still goes out), then answers. */
export async function answerLibraryQuestion(answer: LibraryAnswer, deps: AnswerDeps): Promise<void> {
    if (answer.alwaysIn !== null && answer.decision === "search") {
        try {
            await deps.client.executor.setAssets(answer.alwaysIn, "always");
            deps.foldersChanged();
        } catch (error) {
            deps.showError(error);
        }
    }
    await deps.client.library.answer(answer.sessionId, answer.runId, answer.requestId, answer.decision);
}

export const questionGone = (error: unknown) => error instanceof QuorvelApiError && (error.status === 404 || error.status === 409);

export function useLibraryAnswer() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return useMutation({
        mutationFn: (answer: LibraryAnswer) =>
            answerLibraryQuestion(answer, {
                client: getClient(),
                foldersChanged: () => void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces }),
                showError: (error) => showErrorToast(error, t),
            }),
        retry: false,
        onError: (error) => {
            if (questionGone(error)) toast.error(t("qo.library.question.gone"));
            else showErrorToast(error, t);
        },
    });
}

export function useAssetPreview(assetId: string, hasPreview: boolean) {
    return useQuery({
        queryKey: ["quorvel", "asset-preview", assetId],
        queryFn: () => getClient().library.preview(assetId),
        enabled: hasPreview,
        staleTime: Infinity,
        gcTime: 600_000,
        retry: false,
    });
}
