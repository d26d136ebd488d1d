// The window's query cache: defaults, keys, and the removal of account data.
import { QueryClient } from "@tanstack/react-query";

const MINUTE = 60_000;

export function createQueryClient(onError: (error: unknown) => void = () => {}): QueryClient {
    const client = new QueryClient({
        defaultOptions: {
            queries: { retry: 1, staleTime: 5 * MINUTE, gcTime: 10 * MINUTE, refetchOnWindowFocus: false },
            mutations: { retry: 1 },
        },
    });
    // Every failure, wherever it happens, passes one place first (the forced-update check hooks in here).
    client.getQueryCache().subscribe((event) => {
        if (event.type === "updated" && event.action.type === "error") onError(event.action.error);
    });
    client.getMutationCache().subscribe((event) => {
        if (event.type === "updated" && event.action.type === "error") onError(event.action.error);
    });
    return client;
}

export const queryKeys = {
    all: ["quorvel"] as const,
    connection: ["quorvel", "connection"] as const,
    billing: ["quorvel", "billing"] as const,
    sessions: ["quorvel", "sessions"] as const,
    timeline: (sessionId: string) => ["quorvel", "timeline", sessionId] as const,
    devices: ["quorvel", "devices"] as const,
    thisComputer: ["quorvel", "this-computer"] as const,
    executor: ["quorvel", "executor"] as const,
    executorLogs: ["quorvel", "executor", "logs"] as const,
    workspaces: ["quorvel", "workspaces"] as const,
    agentModels: ["quorvel", "agent-models"] as const,
    attachments: (sessionId: string) => ["quorvel", "attachments", sessionId] as const,
    attachmentThumbnail: (attachmentId: string) => ["quorvel", "attachment-thumbnail", attachmentId] as const,
    assetPreview: (assetId: string) => ["quorvel", "asset-preview", assetId] as const,
    artifactInfo: (target: string) => ["quorvel", "artifact-info", target] as const,
    artifactBytes: (target: string) => ["quorvel", "artifact-bytes", target] as const,
    apps: ["quorvel", "apps"] as const,
    setup: ["quorvel", "setup"] as const,
    appIcon: (location: string) => ["quorvel", "app-icon", location] as const,
    helper: ["quorvel", "helper"] as const,
    restore: ["quorvel-restore"] as const,
};

/** Forgets every account query; the restore query and preferences stay. */
export function removeAccountQueries(client: QueryClient): void {
    client.removeQueries({ queryKey: queryKeys.all });
}
