// The live client's run side: timelines of open sessions, sending, cancelling, library answers and following.
import type { AssetLibraries, AssetPreview, JsonValue } from "@/bindings/commands";
import type { Commands } from "@/features/api/native-calls";
import { QuorvelApiError } from "@/features/api/errors";
import { answers, type MessageAttachment, type ReasoningLevel } from "@/features/api/schemas";
import { t as translateNow } from "@/i18n";

import { defaultChannel, defaultSleep, newStreamId, RunFollowers, type MakeChannel, type StreamCommands } from "./follower";
import { mergeHistory, rebuildTimeline, replayedEntries } from "./history";
import { TimelineStore } from "./timeline-store";
import type { LibraryDecision, SessionTimeline, TimelineListener, Translate } from "./types";

export type MessageOptions = { model?: string | null; reasoning?: ReasoningLevel | null; assets?: AssetLibraries | null };

export type ApiCall = (method: string, path: string, body?: JsonValue | null) => Promise<unknown>;

export type RunStreamOptions = {
    translate?: Translate;
    now?: () => string;
    sleep?: (ms: number) => Promise<void>;
    newStreamId?: () => string;
    makeChannel?: MakeChannel;
};

const path = (value: string) => encodeURIComponent(value);

/** The message body the web API expects: optional fields only when given. */
export function messageBody(text: string, options: MessageOptions = {}, attachments: MessageAttachment[] = []): JsonValue {
    const body: Record<string, JsonValue> = { message: text };
    if (options.model) body.model = options.model;
    if (options.reasoning) body.reasoning = options.reasoning;
    if (options.assets) body.assets = options.assets;
    if (attachments.length > 0) {
        body.attachments = attachments.map((a) => ({
            id: a.id,
            name: a.name,
            kind: a.kind,
            media_type: a.mediaType,
            bytes: a.bytes,
            sha256: a.sha256,
            meta: a.meta as JsonValue,
        }));
    }
    return body;
}

export class RunStreams {
    readonly store: TimelineStore;
    readonly followers: RunFollowers;
    readonly #api: ApiCall;
    readonly #now: () => string;
    readonly #translate: Translate;

    constructor(commands: StreamCommands, api: ApiCall, options: RunStreamOptions = {}) {
        this.#api = api;
        this.#now = options.now ?? (() => new Date().toISOString());
        this.#translate = options.translate ?? ((key) => translateNow(key));
        this.store = new TimelineStore(this.#translate);
        this.followers = new RunFollowers({
            store: this.store,
            commands,
            fetchRun: async (runId) => answers.run(await api("GET", `/v1/runs/${path(runId)}`)),
            translate: this.#translate,
            now: this.#now,
            sleep: options.sleep ?? defaultSleep,
            newStreamId: options.newStreamId ?? newStreamId,
            makeChannel: options.makeChannel ?? defaultChannel,
        });
    }

    /** Rebuilds the session's timeline from its history, follows its active run and answers a copy. */
    async getTimeline(sessionId: string): Promise<SessionTimeline> {
        const entries = answers.sessionHistory(await this.#api("GET", `/v1/sessions/${path(sessionId)}/history?limit=100`));
        const replays = await Promise.all(
            replayedEntries(entries).map((entry) => (entry.status === "running" ? [] : this.followers.replay(entry.runId))),
        );
        const rebuilt = rebuildTimeline(sessionId, entries, replays, this.#now(), this.#translate);
        // A run being followed has newer events than its history: keep what the stream built.
        const held = this.store.held(sessionId);
        const timeline = held && held.activeRunId !== null && this.followers.isFollowing(held.activeRunId) ? mergeHistory(rebuilt, held) : rebuilt;
        this.store.set(sessionId, timeline);
        if (timeline.activeRunId !== null) void this.followers.follow(sessionId, timeline.activeRunId);
        // Frames may already have arrived on the new stream: answer what the store holds now, not the rebuild.
        return structuredClone(this.store.get(sessionId));
    }

    async sendMessage(
        sessionId: string,
        text: string,
        options: MessageOptions = {},
        attachments: MessageAttachment[] = [],
    ): Promise<{ runId: string }> {
        const body = messageBody(text, options, attachments);
        const run = answers.run(await this.#api("POST", `/v1/sessions/${path(sessionId)}/messages`, body));
        this.store.apply(sessionId, { type: "run.started", runId: run.id, at: run.createdAt, userText: text, attachments });
        void this.followers.follow(sessionId, run.id);
        return { runId: run.id };
    }

    async cancelRun(sessionId: string): Promise<void> {
        const runId = this.store.held(sessionId)?.activeRunId ?? null;
        if (runId === null) return;
        const run = answers.run(await this.#api("POST", `/v1/runs/${path(runId)}/cancel`));
        if (run.status !== "running" && this.store.isActive(sessionId, runId)) {
            this.store.apply(sessionId, { type: "run.finished", runId, at: this.#now(), status: run.status });
        }
    }

    async answerLibrary(sessionId: string, runId: string, requestId: string, decision: LibraryDecision): Promise<void> {
        const answered = (choice: LibraryDecision | "ended") =>
            this.store.apply(sessionId, { type: "assets.answered", runId, at: this.#now(), requestId, decision: choice });
        try {
            await this.#api("POST", `/v1/runs/${path(runId)}/assets-permission`, { request_id: requestId, decision });
        } catch (error) {
            // The question is gone on the server: it can no longer be answered.
            if (error instanceof QuorvelApiError && (error.status === 404 || error.status === 409)) answered("ended");
            throw error;
        }
        answered(decision);
    }

    /**
     * The artist approved the step in this window: it shows as running at once. The service's own word may come
     * later or never; its next event for the step decides from then on.
     */
    approved(requestId: string): void {
        const place = this.store.stepPlace(requestId);
        if (place) this.store.apply(place.sessionId, { type: "tool.approved", runId: place.runId, at: this.#now(), requestId });
    }

    subscribe(listener: TimelineListener): () => void {
        return this.store.subscribe(listener);
    }

    stopSession(sessionId: string): void {
        this.followers.stopSession(sessionId);
    }

    /**
     * The screens no longer keep the session's timeline: neither is it kept here, unless a run of it is still
     * followed. Opening the session again rebuilds it from its history.
     */
    releaseTimeline(sessionId: string): void {
        if (!this.followers.followsSession(sessionId)) this.store.forget(sessionId);
    }

    stopAll(): void {
        this.followers.stopAll();
    }
}

// ---- The client methods of the run side -----------------------------------------------------------------

export type LibraryGroup = {
    answer(sessionId: string, runId: string, requestId: string, decision: LibraryDecision): Promise<void>;
    /** The asset's preview image as a `data:` address (the page shows no remote images). */
    preview(assetId: string): Promise<string>;
};

export type RunClientMethods = {
    getTimeline(sessionId: string): Promise<SessionTimeline>;
    sendMessage(sessionId: string, text: string, options?: MessageOptions, attachments?: MessageAttachment[]): Promise<{ runId: string }>;
    cancelRun(sessionId: string): Promise<void>;
    library: LibraryGroup;
    subscribe(listener: TimelineListener): () => void;
    /** Called once the screens' cache has let the session's timeline go. */
    releaseTimeline(sessionId: string): void;
};

export const previewAddress = (preview: AssetPreview) => `data:${preview.media_type};base64,${preview.data}`;

export function liveRunMethods(runs: RunStreams, commands: Pick<Commands, "assetPreview">): RunClientMethods {
    return {
        getTimeline: (sessionId) => runs.getTimeline(sessionId),
        sendMessage: (sessionId, text, options, attachments) => runs.sendMessage(sessionId, text, options, attachments),
        cancelRun: (sessionId) => runs.cancelRun(sessionId),
        library: {
            answer: (sessionId, runId, requestId, decision) => runs.answerLibrary(sessionId, runId, requestId, decision),
            preview: async (assetId) => {
                const answer = await commands.assetPreview(assetId);
                if (answer.status === "error") throw new QuorvelApiError(answer.error);
                return previewAddress(answer.data);
            },
        },
        subscribe: (listener) => runs.subscribe(listener),
        releaseTimeline: (sessionId) => runs.releaseTimeline(sessionId),
    };
}
