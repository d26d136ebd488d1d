// The timelines a client holds, one per session, and the listeners told about every applied action.
import { logger } from "@/bindings/logger";

import { applyAction, emptyTimeline } from "./timeline";
import type { RunAction, SessionTimeline, TimelineListener, ToolItem, Translate } from "./types";

export class TimelineStore {
    readonly #timelines = new Map<string, SessionTimeline>();
    readonly #listeners = new Set<TimelineListener>();
    readonly #translate: Translate;

    constructor(translate: Translate) {
        this.#translate = translate;
    }

    /** The held timeline, or undefined when none is held for the session. */
    held(sessionId: string): SessionTimeline | undefined {
        return this.#timelines.get(sessionId);
    }

    /** The held timeline, or a new empty one. */
    get(sessionId: string): SessionTimeline {
        return this.#timelines.get(sessionId) ?? emptyTimeline(sessionId);
    }

    set(sessionId: string, timeline: SessionTimeline): void {
        this.#timelines.set(sessionId, timeline);
    }

    isActive(sessionId: string, runId: string): boolean {
        return this.#timelines.get(sessionId)?.activeRunId === runId;
    }

    /** Applies the action, stores the result and tells every listener; an action that changed nothing is not told. */
    apply(sessionId: string, action: RunAction): SessionTimeline {
        const before = this.get(sessionId);
        const after = applyAction(before, action, this.#translate);
        if (after === before) return after;
        this.#timelines.set(sessionId, after);
        for (const listener of [...this.#listeners]) {
            try {
                listener(sessionId, action, after);
            } catch (error) {
                // One failing listener must not keep the others, or the stream, from going on.
                logger.error("Run listener failed", { error: String(error) });
            }
        }
        return after;
    }

    subscribe(listener: TimelineListener): () => void {
        this.#listeners.add(listener);
        return () => {
            this.#listeners.delete(listener);
        };
    }

    forget(sessionId: string): void {
        this.#timelines.delete(sessionId);
    }

    /** The session and run of the held step with this request id, if any. */
    stepPlace(requestId: string): { sessionId: string; runId: string } | null {
        for (const [sessionId, timeline] of this.#timelines) {
            const step = timeline.items.find((item): item is ToolItem => item.kind === "tool" && item.id === requestId);
            if (step) return { sessionId, runId: step.runId };
        }
        return null;
    }

    forgetAll(): void {
        this.#timelines.clear();
    }
}
