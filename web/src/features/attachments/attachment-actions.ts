// The attachments of a session: their query, thumbnails, artifact queries, and the actions that change them.
import { useQuery, useQueryClient, type Query, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import type { ArtifactInfo, AttachmentImport, AttachmentPrepared, LocalAttachment } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { type FocusSource, windowFocus } from "@/features/updates/update-automation";

import { pastedImages } from "./paste";

const SECOND = 1000;

export type AttachmentScope = { workspaceId: string; sessionId: string };
type Translate = (key: string, values?: Record<string, unknown>) => string;

export function attachmentsQuery(scope: AttachmentScope, enabled: boolean) {
    return {
        queryKey: queryKeys.attachments(scope.sessionId),
        queryFn: () => getClient().attachments.list(scope.workspaceId, scope.sessionId),
        enabled,
        staleTime: 30 * SECOND,
    };
}

export function useThumbnail(workspaceId: string, attachmentId: string, enabled: boolean) {
    return useQuery({
        queryKey: queryKeys.attachmentThumbnail(attachmentId),
        queryFn: () => getClient().attachments.thumbnail(workspaceId, attachmentId),
        enabled,
        staleTime: Infinity,
        retry: false,
    });
}

export function useArtifactInfo(target: string) {
    return useQuery({
        queryKey: queryKeys.artifactInfo(target),
        queryFn: () => getClient().files.info(target),
        staleTime: 15 * SECOND,
        retry: false,
    });
}

const isMissingFile = (query: Query) => query.queryKey[1] === "artifact-info" && (query.state.data as ArtifactInfo | undefined)?.exists === false;

/** Links to files that did not exist are checked again when the window regains focus: the file may be there now. */
export function useMissingFilesOnFocus(focus: FocusSource = windowFocus): void {
    const queryClient = useQueryClient();
    useEffect(() => focus(() => void queryClient.invalidateQueries({ predicate: isMissingFile })), [queryClient, focus]);
}

const isModelBytes = (query: Query) => query.queryKey[1] === "artifact-bytes" && query.meta?.kind === "model";

/**
 * Drops the bytes of every model file but `keep` that no preview shows. A closed preview keeps its file's bytes
 * for a minute, so that going back to it is quick; once another model is opened they are needed no more, and a
 * model's file may be tens of megabytes.
 */
export function releaseOtherModelBytes(queryClient: QueryClient, keep: string): void {
    queryClient.removeQueries({ predicate: (query) => isModelBytes(query) && query.queryKey[2] !== keep && query.getObserversCount() === 0 });
}

/** A file's bytes for a preview; a model's (`kind` "model") let the other models' bytes go when they are read. */
export function useArtifactBytes(target: string, kind: "model" | "image" = "image") {
    const queryClient = useQueryClient();
    return useQuery({
        queryKey: queryKeys.artifactBytes(target),
        queryFn: () => {
            if (kind === "model") releaseOtherModelBytes(queryClient, target);
            return getClient().files.read(target);
        },
        meta: { kind },
        staleTime: Infinity,
        gcTime: 60 * SECOND,
        retry: false,
    });
}

/** Puts answered attachments at the end of the cached list (replacing those with the same ids); one toast per failure. */
export async function mergeImport(queryClient: QueryClient, sessionId: string, answer: AttachmentImport): Promise<void> {
    const key = queryKeys.attachments(sessionId);
    await queryClient.cancelQueries({ queryKey: key });
    const added = new Set(answer.attachments.map((attachment) => attachment.id));
    queryClient.setQueryData<LocalAttachment[]>(key, (held) => [
        ...(held ?? []).filter((attachment) => !added.has(attachment.id)),
        ...answer.attachments,
    ]);
    for (const failure of answer.failures) toast.error(failure);
}

export type AttachmentActions = {
    pick(): Promise<void>;
    drop(dropId: string): Promise<void>;
    /**
     * `fallback` reads the web clipboard's image files when the native clipboard holds nothing to attach. Once
     * `wanted` says no (the artist removed the paste's chip), what the paste stored is removed instead of shown.
     */
    paste(fallback: () => File[], wanted?: () => boolean): Promise<void>;
    remove(id: string): Promise<void>;
    open(id: string): Promise<void>;
    prepare(id: string): Promise<AttachmentPrepared>;
};

export function attachmentActions(
    client: Pick<QuorvelClient, "attachments">,
    queryClient: QueryClient,
    scope: AttachmentScope,
    t: Translate,
): AttachmentActions {
    const { attachments } = client;
    const { workspaceId, sessionId } = scope;
    const merge = (answer: AttachmentImport) => mergeImport(queryClient, sessionId, answer);
    const guarded = async (work: () => Promise<void>) => {
        try {
            await work();
        } catch (error) {
            showErrorToast(error, t);
        }
    };
    return {
        pick: () => guarded(async () => merge(await attachments.pick(workspaceId, sessionId, t("qo.attachments.attach")))),
        drop: (dropId) => guarded(async () => merge(await attachments.importDrop(dropId, workspaceId, sessionId))),
        paste: (fallback, wanted = () => true) =>
            guarded(async () => {
                const discard = (stored: LocalAttachment[]) =>
                    Promise.allSettled(stored.map((attachment) => attachments.remove(workspaceId, attachment.id)));
                const answer = await attachments.pasteClipboard(workspaceId, sessionId);
                if (!wanted()) {
                    await discard(answer.attachments);
                    return;
                }
                if (answer.kind !== "none") return merge(answer);
                const images = pastedImages(fallback());
                if (images.length === 0) {
                    toast.info(t("qo.attachments.nothingToPaste"));
                    return;
                }
                // Each image is imported on its own: one that fails is said in a toast, and the others still show at once.
                const added: LocalAttachment[] = [];
                let failed = false;
                for (const image of images) {
                    try {
                        added.push(await attachments.importBytes(workspaceId, sessionId, image.name, await image.file.arrayBuffer()));
                    } catch (error) {
                        failed = true;
                        showErrorToast(error, t);
                    }
                }
                if (!wanted()) {
                    await discard(added);
                    return;
                }
                await merge({ attachments: added, failures: [] });
                // A failed import may still have stored something: the list is read again.
                if (failed) void queryClient.invalidateQueries({ queryKey: queryKeys.attachments(sessionId) });
            }),
        remove: (id) =>
            guarded(async () => {
                await attachments.cancel(id);
                await attachments.remove(workspaceId, id);
                queryClient.setQueryData<LocalAttachment[]>(queryKeys.attachments(sessionId), (held) =>
                    held?.filter((attachment) => attachment.id !== id),
                );
            }),
        open: (id) => guarded(() => attachments.open(workspaceId, id)),
        prepare: async (id) => {
            const answer = await attachments.prepare(workspaceId, id);
            if (answer.status === "ready") void queryClient.invalidateQueries({ queryKey: queryKeys.attachments(sessionId) });
            return answer;
        },
    };
}

export function useAttachmentActions(scope: AttachmentScope): AttachmentActions {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return useMemo(
        () => attachmentActions(getClient(), queryClient, scope, t),
        [queryClient, scope, t],
    );
}
