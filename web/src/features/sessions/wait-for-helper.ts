// Waits until this computer's helper reports itself connected for one project folder: used before a
// session is created here and before a message is sent from a session whose folder is here.
import type { ExecutorSnapshot } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import { computerIssue } from "@/features/computer/helper-status";

export const HELPER_WAIT_MS = 120_000;

export type HelperExecutor = Pick<QuorvelClient["executor"], "status" | "onStatus" | "selectWorkspace" | "start">;
export type Translate = (key: string) => string;

function executorError(message: string): QuorvelApiError {
    return new QuorvelApiError({ kind: "executor", message, status: null, code: null, details: [] });
}

/** Answers the helper status that is connected for `workspaceId`, or fails with an executor-kind error. */
export async function waitForHelper(
    executor: HelperExecutor,
    workspaceId: string,
    deviceName: string,
    translate: Translate,
    timeoutMs: number = HELPER_WAIT_MS,
): Promise<ExecutorSnapshot> {
    const current = await executor.status();
    if (current?.state === "connected" && current.workspace_id === workspaceId) return current;

    return new Promise<ExecutorSnapshot>((resolve, reject) => {
        let settled = false;
        let unsubscribe: (() => void) | null = null;
        let timer: ReturnType<typeof setTimeout> | null = null;
        // The first outcome wins; later changes, the timer and late failures are ignored.
        const finish = (outcome: () => void) => {
            if (settled) return;
            settled = true;
            if (timer !== null) clearTimeout(timer);
            unsubscribe?.();
            outcome();
        };
        const onChange = (snapshot: ExecutorSnapshot | null | undefined) => {
            if (!snapshot || snapshot.workspace_id !== workspaceId) return;
            if (snapshot.state === "connected") finish(() => resolve(snapshot));
            else if (snapshot.state === "error") {
                const issue = computerIssue(snapshot) ?? "general";
                finish(() => reject(executorError(translate(`qo.computer.issue.${issue}`))));
            }
        };

        unsubscribe = executor.onStatus(onChange);
        if (settled) unsubscribe(); // a notice delivered during registration already ended the wait
        timer = setTimeout(() => finish(() => reject(executorError(translate("qo.computer.connectTimeout")))), timeoutMs);
        void (async () => {
            try {
                await executor.selectWorkspace(workspaceId);
                if (settled) return;
                onChange(await executor.start(deviceName));
            } catch (error) {
                finish(() => reject(error));
            }
        })();
    });
}
