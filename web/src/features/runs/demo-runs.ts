// Simulated runs of the demo client: text arrives word by word, a step shows its progress, one step waits
// for the artist's approval and the assistant asks once whether it may use a ready-made library asset.
import { logger } from "@/bindings/logger";
import { QuorvelApiError } from "@/features/api/errors";
import { t as translateNow } from "@/i18n";

import { DEMO_ASSETS, seedDemoTimeline } from "./demo-samples";
import type { MessageOptions, RunClientMethods } from "./run-streams";
import { newToolItem } from "./timeline";
import { TimelineStore } from "./timeline-store";
import type { LibraryDecision, PlanTask, RunAction, TaskStatus, Translate } from "./types";

export const DEMO_STEP_MS = 420;

export type DemoRunOptions = {
    /** The delay between two simulated events. */
    stepMs?: number;
    now?: () => string;
    translate?: Translate;
};

export type DemoRuns = RunClientMethods & {
    /** Answers a step waiting for approval (the demo helper's `resolveApproval`). */
    resolveApproval(requestId: string, approved: boolean): void;
    /** Ends the session's simulated run without a trace and forgets its timeline. */
    stopSession(sessionId: string): void;
    stopAll(): void;
};

type Simulation = { sessionId: string; runId: string; stopped: boolean; timers: Set<ReturnType<typeof setTimeout>> };

class Stopped extends Error {}

const demoError = (kind: QuorvelApiError["kind"], message: string, status: number) =>
    new QuorvelApiError({ kind, message, status, code: null, details: [] });

const INTRO = "Let me look at the scene first.";
const OUTRO = "Done. The cliff now has a moss layer on its upper faces, and the scene is saved as a new revision.";

/** `checkSession` throws the demo's "Session not found" for an unknown session. */
export function createDemoRuns(checkSession: (sessionId: string) => void, options: DemoRunOptions = {}): DemoRuns {
    const stepMs = options.stepMs ?? DEMO_STEP_MS;
    const now = options.now ?? (() => new Date().toISOString());
    const store = new TimelineStore(options.translate ?? ((key) => translateNow(key)));
    const simulations = new Map<string, Simulation>();
    // Steps waiting for the artist, by request id: the approval of a step or the answer to a library question.
    const waiters = new Map<string, { simulation: Simulation; resolve: (value: boolean | LibraryDecision) => void }>();
    let nextId = 1;
    seedDemoTimeline(store);

    const halt = (simulation: Simulation) => {
        simulation.stopped = true;
        for (const timer of simulation.timers) clearTimeout(timer);
        simulation.timers.clear();
        for (const [requestId, waiter] of waiters) {
            if (waiter.simulation === simulation) waiters.delete(requestId);
        }
        if (simulations.get(simulation.sessionId) === simulation) simulations.delete(simulation.sessionId);
    };

    async function simulate(s: Simulation): Promise<void> {
        type Event = RunAction extends infer A ? (A extends RunAction ? Omit<A, "runId" | "at"> : never) : never;
        const emit = (event: Event) => {
            if (s.stopped) throw new Stopped();
            store.apply(s.sessionId, { ...event, runId: s.runId, at: now() } as RunAction);
        };
        const pause = () =>
            new Promise<void>((resolve, reject) => {
                if (s.stopped) return reject(new Stopped());
                const timer = setTimeout(() => {
                    s.timers.delete(timer);
                    if (s.stopped) reject(new Stopped());
                    else resolve();
                }, stepMs);
                s.timers.add(timer);
            });
        const waitFor = <T extends boolean | LibraryDecision>(requestId: string) =>
            new Promise<T>((resolve) => waiters.set(requestId, { simulation: s, resolve: resolve as (value: boolean | LibraryDecision) => void }));
        const say = async (text: string) => {
            for (const word of text.split(" ").map((w, i) => (i === 0 ? w : ` ${w}`))) {
                await pause();
                emit({ type: "message.delta", delta: word });
            }
        };
        const tasks = (look: TaskStatus, build: TaskStatus, check: TaskStatus): PlanTask[] => [
            { id: "look", title: "Look at the scene", status: look, result: null },
            { id: "build", title: "Add the moss material", status: build, result: null },
            { id: "check", title: "Check the result", status: check, result: null },
        ];
        const id = (name: string) => `${s.runId}-${name}`;

        emit({ type: "plan", tasks: tasks("in_progress", "pending", "pending") });
        await say(INTRO);
        await pause();
        emit({ type: "tool.requested", item: demoTool(id("inspect"), s.runId, "houdini.scene_info", now()) });
        await pause();
        emit({ type: "tool.progress", requestId: id("inspect"), fraction: 0.5, message: "Reading the scene", phase: "running" });
        await pause();
        emit({
            type: "tool.result",
            requestId: id("inspect"),
            outcome: { ok: true, summary: "3 objects, 1 camera, 2 lights", output: { objects: 3 }, storedResult: null },
        });
        emit({ type: "plan", tasks: tasks("completed", "in_progress", "pending") });

        await pause();
        emit({ type: "assets.question", requestId: id("assets"), query: "moss material", assetKind: "material", providers: ["Poly Haven", "ambientCG"] });
        const decision = await waitFor<LibraryDecision>(id("assets"));
        if (decision === "search") {
            await pause();
            emit({ type: "assets.candidates", query: "moss material", candidates: DEMO_ASSETS, chosen: DEMO_ASSETS[0].id });
            await pause();
            emit({ type: "assets.used", asset: DEMO_ASSETS[0], application: "houdini", directory: null });
        }

        await pause();
        emit({ type: "tool.requested", item: demoTool(id("apply"), s.runId, "houdini.apply_material", now()) });
        await pause();
        emit({ type: "tool.progress", requestId: id("apply"), fraction: 0, message: "Waiting for your approval", phase: "awaiting_approval" });
        const approved = await waitFor<boolean>(id("apply"));
        if (approved) {
            emit({ type: "tool.progress", requestId: id("apply"), fraction: 0.6, message: "Applying the material", phase: "running" });
            await pause();
            emit({
                type: "tool.result",
                requestId: id("apply"),
                outcome: { ok: true, summary: "Moss material applied to 2 objects", output: { applied: 2 }, storedResult: null },
            });
        } else {
            emit({ type: "tool.result", requestId: id("apply"), outcome: { ok: false, code: "approval_denied", message: "The step was declined." } });
        }
        emit({ type: "plan", tasks: tasks("completed", approved ? "completed" : "cancelled", "completed") });
        await say(approved ? OUTRO : "Understood: I left the scene as it was.");
        await pause();
        emit({ type: "run.usage", usage: { modelCalls: 4, inputTokens: 5_210, outputTokens: 640, toolCalls: approved ? 2 : 1 } });
        emit({ type: "run.finished", status: "completed" });
        halt(s);
    }

    const methods: DemoRuns = {
        async getTimeline(sessionId) {
            checkSession(sessionId);
            return structuredClone(store.get(sessionId));
        },
        async sendMessage(sessionId, text, _options?: MessageOptions, attachments = []) {
            checkSession(sessionId);
            if (simulations.has(sessionId)) throw demoError("conflict", "A run is already in progress in this session.", 409);
            const runId = `demo-run-${nextId++}`;
            const simulation: Simulation = { sessionId, runId, stopped: false, timers: new Set() };
            simulations.set(sessionId, simulation);
            store.apply(sessionId, { type: "run.started", runId, at: now(), userText: text, attachments });
            simulate(simulation).catch((error: unknown) => {
                if (!(error instanceof Stopped)) logger.error("Demo run failed", { error: String(error) });
            });
            return { runId };
        },
        async cancelRun(sessionId) {
            checkSession(sessionId);
            const simulation = simulations.get(sessionId);
            if (!simulation) return;
            halt(simulation);
            store.apply(sessionId, { type: "run.finished", runId: simulation.runId, at: now(), status: "cancelled" });
        },
        library: {
            async answer(sessionId, runId, requestId, decision) {
                checkSession(sessionId);
                const waiter = waiters.get(requestId);
                if (!waiter || waiter.simulation.runId !== runId) {
                    store.apply(sessionId, { type: "assets.answered", runId, at: now(), requestId, decision: "ended" });
                    throw demoError("not_found", "Question not found", 404);
                }
                waiters.delete(requestId);
                store.apply(sessionId, { type: "assets.answered", runId, at: now(), requestId, decision });
                waiter.resolve(decision);
            },
            // The sample assets have no preview images.
            preview: async () => {
                throw demoError("not_found", "No preview in demo mode", 404);
            },
        },
        subscribe: (listener) => store.subscribe(listener),
        // The demo's timelines exist nowhere else: they are kept.
        releaseTimeline: () => {},
        resolveApproval(requestId, approved) {
            const waiter = waiters.get(requestId);
            if (!waiter) return;
            waiters.delete(requestId);
            waiter.resolve(approved);
        },
        stopSession(sessionId) {
            const simulation = simulations.get(sessionId);
            if (simulation) halt(simulation);
            store.forget(sessionId);
        },
        stopAll() {
            for (const simulation of [...simulations.values()]) halt(simulation);
            store.forgetAll();
            seedDemoTimeline(store);
        },
    };
    return methods;
}

const demoTool = (id: string, runId: string, operation: string, createdAt: string) => newToolItem({ id, runId, operation, createdAt });
