// The page's side of the native bridge, as the generated bindings use it: calling a command by name and
// channel objects whose numbered messages are delivered in order.

type Transport = {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    registerCallback(callback: (message: unknown) => void): number;
    unregisterCallback(id: number): void;
};

declare global {
    interface Window {
        // Set by the application shell before any page script runs.
        __QUORVEL_BRIDGE__?: Transport;
    }
}

function transport(): Transport {
    const bridge = typeof window === "undefined" ? undefined : window.__QUORVEL_BRIDGE__;
    if (!bridge) throw new Error("The native bridge is not available: this page is not running inside Quorvel.");
    return bridge;
}

/** Calls a native command; rejects with the command's error value, or an Error when the call itself fails. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const serialised: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) serialised[key] = value instanceof Channel ? value.toJSON() : value;
    return (await transport().invoke(command, serialised)) as T;
}

type Frame<T> = { index: number; message: T } | { index: number; end: unknown };

/** A channel argument: the native side sends numbered messages; they reach `onmessage` in order. */
export class Channel<T> {
    readonly id: number;
    onmessage: (message: T) => void;
    #next = 0;
    #held = new Map<number, T>();
    #end: number | undefined;

    constructor(onmessage: (message: T) => void = () => {}) {
        this.onmessage = onmessage;
        this.id = transport().registerCallback((frame) => this.#receive(frame as Frame<T>));
    }

    toJSON(): string {
        return `__CHANNEL__:${this.id}`;
    }

    #receive(frame: Frame<T>): void {
        if ("end" in frame) {
            if (frame.index === this.#next) transport().unregisterCallback(this.id);
            else this.#end = frame.index;
            return;
        }
        if (frame.index !== this.#next) {
            this.#held.set(frame.index, frame.message);
            return;
        }
        this.#deliver(frame.message);
        while (this.#held.has(this.#next)) {
            const message = this.#held.get(this.#next) as T;
            this.#held.delete(this.#next);
            this.#deliver(message);
        }
        if (this.#next === this.#end) transport().unregisterCallback(this.id);
    }

    #deliver(message: T): void {
        this.#next += 1;
        try {
            this.onmessage(message);
        } catch (error) {
            // A failing handler must not stop later messages; its error surfaces on its own.
            queueMicrotask(() => {
                throw error;
            });
        }
    }
}
