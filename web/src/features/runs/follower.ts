// Following an active run's event stream across stream ends and failures, and replaying finished runs.
import { Channel, type SseFrame, type StreamEnd } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import type { Commands } from "@/features/api/native-calls";
import { errorText, QuorvelApiError } from "@/features/api/errors";
import type { Run } from "@/features/api/schemas";

import { frameToAction } from "./frames";
import type { TimelineStore } from "./timeline-store";
import type { Translate } from "./types";

/** Waits before reopening a stream, by the number of consecutive failures (the last entry for 3 and more). */
export const RETRY_DELAYS_MS = [1_000, 2_000, 5_000, 10_000] as const;
/** From this many consecutive failures on, the stream is shown "offline" (it is still retried). */
export const FAILURES_BEFORE_OFFLINE = 3;

export const retryDelay = (failures: number): number => RETRY_DELAYS_MS[Math.min(failures, RETRY_DELAYS_MS.length - 1)];

// Failures after which retrying cannot help. Without a sign-in the run may still go on: it shows offline.
const SIGNED_OUT_KINDS = new Set(["session_expired", "unauthorized"]);
// The run is unknown, or the native side rejects the stream (a malformed run id): it can never be followed.
const UNFOLLOWABLE_KINDS = new Set(["not_found", "validation"]);

export type StreamCommands = Pick<Commands, "apiStreamRunEvents" | "apiCancelStream">;
export type MakeChannel = (onFrame: (frame: SseFrame) => void) => Channel<SseFrame>;

export type FollowerDeps = {
    store: TimelineStore;
    commands: StreamCommands;
    fetchRun(runId: string): Promise<Run>;
    translate: Translate;
    now(): string;
    sleep(ms: number): Promise<void>;
    newStreamId(): string;
    makeChannel: MakeChannel;
};

type Follower = { sessionId: string; streamId: string | null; stopped: boolean; failures: number };

/** A random version 4 UUID; built by hand where the page is not a secure context and lacks `randomUUID`. */
export function newStreamId(): string {
    if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
export const defaultChannel: MakeChannel = (onFrame) => new Channel<SseFrame>(onFrame);

async function streamEnd(answer: ReturnType<StreamCommands["apiStreamRunEvents"]>): Promise<StreamEnd> {
    const result = await answer;
    if (result.status === "ok") return result.data;
    throw new QuorvelApiError(result.error);
}

export class RunFollowers {
    readonly #deps: FollowerDeps;
    readonly #followers = new Map<string, Follower>();

    constructor(deps: FollowerDeps) {
        this.#deps = deps;
    }

    /** True while a follower for the run exists and has not been stopped. */
    isFollowing(runId: string): boolean {
        const follower = this.#followers.get(runId);
        return follower !== undefined && !follower.stopped;
    }

    /** True while a run of the session is followed. */
    followsSession(sessionId: string): boolean {
        for (const follower of this.#followers.values()) if (follower.sessionId === sessionId && !follower.stopped) return true;
        return false;
    }

    /** Follows the run until it stops being the session's active run or the follower is stopped. */
    async follow(sessionId: string, runId: string): Promise<void> {
        if (this.#followers.has(runId)) return;
        const follower: Follower = { sessionId, streamId: null, stopped: false, failures: 0 };
        this.#followers.set(runId, follower);
        const { store, translate } = this.#deps;
        const following = () => !follower.stopped && store.isActive(sessionId, runId);
        const setState = (state: "live" | "reconnecting" | "offline") =>
            store.apply(sessionId, { type: "stream.state", runId, at: this.#deps.now(), state });
        try {
            for (;;) {
                try {
                    await this.#openStream(follower, runId);
                    if (!following()) return;
                    const run = await this.#deps.fetchRun(runId);
                    if (run.status !== "running") {
                        // The run ended while the stream was down: collect its last events, then close it.
                        await this.#openStream(follower, runId);
                        if (following()) store.apply(sessionId, { type: "run.finished", runId, at: this.#deps.now(), status: run.status });
                        return;
                    }
                } catch (error) {
                    if (follower.stopped) return;
                    const kind = error instanceof QuorvelApiError ? error.kind : "internal";
                    if (SIGNED_OUT_KINDS.has(kind)) {
                        setState("offline");
                        return;
                    }
                    if (UNFOLLOWABLE_KINDS.has(kind) || (error instanceof QuorvelApiError && error.refused)) {
                        // The run can no longer be followed: say so in the timeline and stop showing it as running.
                        logger.warn("Run event stream refused", { kind, error: String(error) });
                        if (!following()) return;
                        const at = this.#deps.now();
                        store.apply(sessionId, { type: "run.error", runId, at, message: errorText(error, translate) });
                        store.apply(sessionId, { type: "run.finished", runId, at, status: "failed" });
                        return;
                    }
                    follower.failures += 1;
                    logger.warn("Run event stream failed; retrying", { kind });
                }
                if (!following()) return;
                setState(follower.failures >= FAILURES_BEFORE_OFFLINE ? "offline" : "reconnecting");
                await this.#deps.sleep(retryDelay(follower.failures));
                if (!following()) return;
                setState("live");
            }
        } finally {
            if (this.#followers.get(runId) === follower) this.#followers.delete(runId);
        }
    }

    // One stream from the run's cursor; its frames are applied as they arrive. Resolves when it ends.
    async #openStream(follower: Follower, runId: string): Promise<StreamEnd> {
        const { store, commands, translate } = this.#deps;
        const streamId = this.#deps.newStreamId();
        follower.streamId = streamId;
        const channel = this.#deps.makeChannel((frame) => {
            // Frames of a stream that was replaced or stopped are stale: the next stream resends what matters.
            if (follower.stopped || follower.streamId !== streamId) return;
            follower.failures = 0;
            const action = frameToAction(frame, this.#deps.now(), translate);
            if (action) store.apply(follower.sessionId, action);
        });
        const cursor = store.held(follower.sessionId)?.cursors[runId];
        try {
            return await streamEnd(commands.apiStreamRunEvents(streamId, runId, cursor === undefined ? null : String(cursor), channel));
        } finally {
            if (follower.streamId === streamId) follower.streamId = null;
        }
    }

    /** Every frame of a run from its start, in order; nothing when the stream fails. */
    async replay(runId: string): Promise<SseFrame[]> {
        const frames: SseFrame[] = [];
        const channel = this.#deps.makeChannel((frame) => frames.push(frame));
        try {
            await streamEnd(this.#deps.commands.apiStreamRunEvents(this.#deps.newStreamId(), runId, null, channel));
            return frames;
        } catch (error) {
            logger.warn("Could not replay run events", { runId, error: String(error) });
            return [];
        }
    }

    /** Stops the session's followers, cancels their streams and forgets the session's timeline. */
    stopSession(sessionId: string): void {
        for (const [runId, follower] of this.#followers) {
            if (follower.sessionId !== sessionId) continue;
            this.#stop(follower);
            this.#followers.delete(runId);
        }
        this.#deps.store.forget(sessionId);
    }

    /** Stops every follower and forgets every timeline. */
    stopAll(): void {
        for (const follower of this.#followers.values()) this.#stop(follower);
        this.#followers.clear();
        this.#deps.store.forgetAll();
    }

    #stop(follower: Follower): void {
        follower.stopped = true;
        const streamId = follower.streamId;
        if (streamId === null) return;
        this.#deps.commands.apiCancelStream(streamId).catch((error: unknown) => {
            logger.debug("Could not cancel a run stream", { error: String(error) });
        });
    }
}
