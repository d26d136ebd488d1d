// Timeline items for the conversation tests, with every field a test does not care about filled in.
import type { Deliverable, JsonLike, ToolItem } from "@/features/runs/types";

export function tool(over: Partial<ToolItem> & { operation?: string } = {}): ToolItem {
    return {
        kind: "tool",
        id: over.id ?? "t1",
        runId: "r1",
        operation: "maya.create_sphere",
        application: null,
        arguments: {},
        mutatesScene: null,
        status: "succeeded",
        progress: 0,
        message: null,
        summary: null,
        errorCode: null,
        output: null,
        storedResult: null,
        receipt: null,
        deliverable: null,
        timeoutSeconds: null,
        createdAt: "2026-05-01T10:00:00.000Z",
        finishedAt: "2026-05-01T10:00:05.000Z",
        ...over,
    };
}

export function deliverable(over: Partial<Deliverable> = {}): Deliverable {
    return {
        nativeProject: null,
        execution: "SUCCEEDED",
        technicalAcceptance: null,
        verified: 0,
        failed: [],
        unverified: [],
        warnings: [],
        visualReview: { status: null, verdict: null, score: null, issues: [], reason: null },
        previewSheet: null,
        previewModel: null,
        previewViews: {},
        application: null,
        source: null,
        artistReview: "PENDING",
        ...over,
    };
}

export const args = (value: Record<string, JsonLike>) => value;

/** Renders a key with its values, so tests read which text was chosen. */
export const keyT = (key: string, values?: Record<string, unknown>) => (values && Object.keys(values).length > 0 ? `${key}${JSON.stringify(values)}` : key);
