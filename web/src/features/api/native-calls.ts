// The lowest part of the client: the native commands it calls, how an answer that can fail is unwrapped and how
// an event listener is registered and ended. The client and its groups (here and in features/runs) build on it.
import type { commands, QuorvelError, Result } from "@/bindings/commands";
import type { UnlistenFn } from "@/bindings/shell";

import { QuorvelApiError } from "./errors";

export type Commands = typeof commands;

export type ListenFn = <T>(event: string, handler: (event: { payload: T }) => void) => Promise<UnlistenFn>;

/** The value of an answer that can fail, or its error thrown as a `QuorvelApiError`. */
export async function unwrap<T>(answer: Promise<Result<T, QuorvelError>>): Promise<T> {
    const result = await answer;
    if (result.status === "ok") return result.data;
    throw new QuorvelApiError(result.error);
}

/** An unsubscribe that works whether it is called before or after the listener's registration completed. */
export function subscription(register: Promise<UnlistenFn>): () => void {
    let stopped = false;
    let unlisten: UnlistenFn | null = null;
    register.then(
        (fn) => {
            if (stopped) fn();
            else unlisten = fn;
        },
        () => {},
    );
    return () => {
        if (stopped) return;
        stopped = true;
        unlisten?.();
    };
}
