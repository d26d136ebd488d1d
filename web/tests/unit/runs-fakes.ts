// Fakes for the run stream tests: a native stream whose frames and end the test drives, and a web API
// answering from per-route scripts.
import type { Channel, QuorvelError, SseFrame, StreamEnd } from "@/bindings/commands";
import type { MakeChannel } from "@/features/runs/follower";

export type FakeStream = {
    streamId: string;
    runId: string;
    lastEventId: string | null;
    /** Sends one run event through the stream's channel. */
    send(event: string, data: unknown, id?: string | null, runId?: string): void;
    end(how?: StreamEnd): Promise<void>;
    fail(error: Partial<QuorvelError>): Promise<void>;
    /** The shell refuses the call itself: its error value is a plain text. */
    refuse(text: string): Promise<void>;
};

export const apiError = (over: Partial<QuorvelError>): QuorvelError => ({
    kind: "http",
    message: "Request failed",
    status: null,
    code: null,
    details: [],
    ...over,
});

export const envelope = (runId: string, data: unknown) => JSON.stringify({ version: 1, run_id: runId, data });

// Lets pending promise callbacks run (fake timers do not advance microtasks on their own).
export const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

/** A channel stand-in: the follower's callback is kept where the fake stream can call it. */
export const fakeChannel: MakeChannel = (onFrame) => ({ onmessage: onFrame }) as unknown as Channel<SseFrame>;

export function fakeStreams() {
    const streams: FakeStream[] = [];
    const cancelled: string[] = [];
    const log: string[] = [];
    const commands = {
        apiStreamRunEvents(streamId: string, runId: string, lastEventId: string | null, channel: Channel<SseFrame>) {
            log.push(`stream ${runId} ${lastEventId}`);
            return new Promise<{ status: "ok"; data: StreamEnd } | { status: "error"; error: QuorvelError }>((resolve) => {
                streams.push({
                    streamId,
                    runId,
                    lastEventId,
                    send: (event, data, id = null, eventRunId = runId) => channel.onmessage({ id, event, data: envelope(eventRunId, data) }),
                    end: async (how = "closed") => {
                        resolve({ status: "ok", data: how });
                        await settle();
                    },
                    fail: async (error) => {
                        resolve({ status: "error", error: apiError(error) });
                        await settle();
                    },
                    refuse: async (text) => {
                        // What the generated bindings pass on when the shell refuses: the text where a record is typed.
                        resolve({ status: "error", error: text as unknown as QuorvelError });
                        await settle();
                    },
                });
            });
        },
        async apiCancelStream(streamId: string) {
            log.push(`cancel ${streamId}`);
            cancelled.push(streamId);
        },
    };
    return { commands, streams, cancelled, log, last: () => streams[streams.length - 1] };
}

type Answer = unknown | ((body: unknown) => unknown);

/** An API whose answers come from `routes` ("METHOD path" → value, error thrown, or function of the body). */
export function fakeApi(routes: Record<string, Answer>) {
    const calls: { method: string; path: string; body: unknown }[] = [];
    const api = async (method: string, path: string, body: unknown = null) => {
        calls.push({ method, path, body });
        const key = `${method} ${path}`;
        if (!(key in routes)) throw new Error(`no route ${key}`);
        const answer = routes[key];
        const value = typeof answer === "function" ? (answer as (body: unknown) => unknown)(body) : answer;
        if (value instanceof Error) throw value;
        return value;
    };
    return { api, calls, routes };
}

export const runAnswer = (id: string, status = "running", sessionId = "s1") => ({
    id,
    session_id: sessionId,
    status,
    outcome: null,
    created_at: "2026-05-01T09:59:00Z",
    finished_at: null,
});
