// Sample data of the demo client's timelines: two library assets and one finished run.
import type { TimelineStore } from "./timeline-store";
import { newToolItem } from "./timeline";
import type { LibraryAsset } from "./types";

/** The demo client's first sample session, which opens with a finished run. */
export const DEMO_SESSION_ID = "demo-session-1";

const asset = (id: string, name: string, provider: string, providerName: string): LibraryAsset => ({
    id,
    provider,
    providerName,
    name,
    kind: "material",
    licence: "CC0",
    origin: "scan",
    sourceUrl: null,
    author: null,
    polygons: null,
    downloadBytes: 18_400_000,
    sizeM: null,
    hasPreview: false,
});

export const DEMO_ASSETS: LibraryAsset[] = [
    asset("demo-moss-rock", "Mossy rock surface", "polyhaven", "Poly Haven"),
    asset("demo-forest-moss", "Forest moss", "ambientcg", "ambientCG"),
];

export function seedDemoTimeline(store: TimelineStore): void {
    const runId = "demo-run-0";
    const at = "2026-12-01T09:00:00Z";
    const apply = (action: Parameters<TimelineStore["apply"]>[1]) => store.apply(DEMO_SESSION_ID, action);
    apply({ type: "run.started", runId, at, userText: "Make the cliff look weathered, with cracks along the top." });
    apply({ type: "message.delta", runId, at, delta: "I'll add a crack pass along the upper ridge and keep the base as it is." });
    apply({
        type: "tool.requested",
        runId,
        at,
        item: newToolItem({ id: "demo-req-0", runId, operation: "houdini.add_cracks", createdAt: at, arguments: { depth: 0.2 } }),
    });
    apply({
        type: "tool.result",
        runId,
        at: "2026-12-01T09:00:42Z",
        requestId: "demo-req-0",
        outcome: { ok: true, summary: "Cracks added to the ridge", output: { edges: 184 }, storedResult: null },
    });
    apply({ type: "message.delta", runId, at: "2026-12-01T09:00:43Z", delta: "The ridge now has a crack pass; the base is untouched." });
    apply({ type: "run.usage", runId, at, usage: { modelCalls: 3, inputTokens: 4_180, outputTokens: 512, toolCalls: 1 } });
    apply({ type: "run.finished", runId, at: "2026-12-01T09:00:44Z", status: "completed" });
}
