// Telling the artist, while the window is in the background, that a run needs an answer or has ended.
import type { RunAction, SessionTimeline } from "@/features/runs/types";

export type NotificationKind = "approval" | "assets" | "finished" | "failed" | "unfinished" | "usage_limit";
export type Occasion = { key: string; kind: NotificationKind };

/** The occasion an applied action is, or null. One occasion notifies at most once per window. */
export function occasionOf(action: RunAction, timeline: Pick<SessionTimeline, "items">): Occasion | null {
    if (action.type === "tool.progress" && action.phase === "awaiting_approval") return { key: `approval:${action.requestId}`, kind: "approval" };
    if (action.type === "assets.question") return { key: `assets:${action.requestId}`, kind: "assets" };
    if (action.type === "run.finished" && action.status !== "cancelled") {
        const outcome = timeline.items.find((item) => item.kind === "outcome" && item.runId === action.runId);
        let kind: NotificationKind;
        if (outcome?.kind === "outcome") kind = outcome.outcome === "usage_limit" ? "usage_limit" : "unfinished";
        else kind = action.status === "completed" ? "finished" : "failed";
        return { key: `run:${action.runId}`, kind };
    }
    return null;
}

export type NotifierDeps = {
    hasFocus(): boolean;
    /** The `run_notifications` preference; missing preferences count as on. */
    notificationsOn(): Promise<boolean>;
    sessionTitle(sessionId: string): string | null;
    translate(key: string): string;
    sendNative(title: string, body: string): Promise<void>;
    warn(message: string, fields: Record<string, unknown>): void;
};

/** A notifier for the run subscription; it keeps the occasions it has seen for as long as it lives. */
export function createRunNotifier(deps: NotifierDeps) {
    const seen = new Set<string>();
    return (sessionId: string, action: RunAction, timeline: SessionTimeline): Promise<void> => {
        const occasion = occasionOf(action, timeline);
        if (occasion === null || seen.has(occasion.key)) return Promise.resolve();
        seen.add(occasion.key);
        if (deps.hasFocus()) return Promise.resolve();
        return (async () => {
            try {
                if (!(await deps.notificationsOn())) return;
                const title = deps.sessionTitle(sessionId) ?? deps.translate("app.name");
                await deps.sendNative(title, deps.translate(`qo.session.notify.${occasion.kind}`));
            } catch (error) {
                deps.warn("Could not notify about a run", { error: String(error) });
            }
        })();
    };
}
