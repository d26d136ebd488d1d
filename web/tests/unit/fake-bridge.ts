// An in-memory transport for the page-side shell: records calls, answers from a table, and lets a test
// push frames to registered callbacks.
import type { Transport } from "@/bindings/shell";

export type FakeBridge = Transport & {
    calls: { command: string; args: Record<string, unknown>; options?: { as?: "bytes" } }[];
    callbacks: Map<number, (message: unknown) => void>;
    push(id: number, message: unknown): void;
};

export function installFakeBridge(answer: (command: string, args: Record<string, unknown>) => unknown): FakeBridge {
    let nextId = 1;
    const fake: FakeBridge = {
        calls: [],
        callbacks: new Map(),
        async invoke(command, args, options) {
            fake.calls.push(options === undefined ? { command, args } : { command, args, options });
            return answer(command, args);
        },
        registerCallback(callback) {
            const id = nextId++;
            fake.callbacks.set(id, callback);
            return id;
        },
        unregisterCallback(id) {
            fake.callbacks.delete(id);
        },
        push(id, message) {
            fake.callbacks.get(id)?.(message);
        },
        currentWindow: { label: "main" },
    };
    window.__QUORVEL_BRIDGE__ = fake;
    return fake;
}
