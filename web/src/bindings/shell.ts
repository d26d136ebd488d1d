// The page's side of the native bridge: calling commands by name, callbacks, channel objects whose numbered
// messages are delivered in order, events between windows and the operations on the current window.
// Everything crosses through one transport, `window.__QUORVEL_BRIDGE__`, which the application shell injects
// before any page script runs (tests inject a fake with the same shape).

export type Transport = {
    /** With `{ as: "bytes" }` a command that answers a file's bytes may answer them as a Uint8Array instead of
     * base64 text; a transport that cannot ignores the option. */
    invoke(command: string, args: Record<string, unknown>, options?: { as?: "bytes" }): Promise<unknown>;
    registerCallback(callback: (message: unknown) => void): number;
    unregisterCallback(id: number): void;
    /** The window whose page this is ("main", "quick-pane"), and the desktop's title-bar button layout. */
    currentWindow?: { label: string; decorationLayout?: string };
    /** The system's locale as the shell reads it (the main window's bridge only), there before any page script. */
    systemLocale?: string | null;
    /** Whether global shortcuts go through the desktop portal (Wayland), which may refuse one after it was asked. */
    shortcutsThroughPortal?: boolean | null;
};

declare global {
    interface Window {
        // Set by the application shell before any page script runs.
        __QUORVEL_BRIDGE__?: Transport;
        // The shell's in-shell flag, set together with the bridge.
        __QUORVEL_IN_SHELL__?: boolean;
    }
}

function bridge(): Transport | undefined {
    return typeof window === "undefined" ? undefined : window.__QUORVEL_BRIDGE__;
}

function transport(): Transport {
    const found = bridge();
    if (!found) throw new Error("The native bridge is not available: this page is not running inside Quorvel.");
    return found;
}

/** True when the page runs inside the application shell, false in a plain browser. */
export function isInShell(): boolean {
    return (typeof window !== "undefined" && window.__QUORVEL_IN_SHELL__ === true) || bridge() !== undefined;
}

type EarlyAnswer = { answer: Promise<unknown>; sentAt: number; askAgainIfFailed: boolean };

// Answers of commands sent before the page's modules ran, each waiting for the first `invoke` with the same
// command and arguments.
const sentEarly = new Map<string, EarlyAnswer>();

/** How long an early answer waits for its call; a later call asks afresh rather than take an old answer. */
export const EARLY_ANSWER_LIFETIME_MS = 10_000;

function earlyKey(command: string, args: Record<string, unknown>): string {
    return JSON.stringify([command, Object.keys(args).sort().map((key) => [key, args[key]])]);
}

/**
 * Sends a command at once, while the rest of the page's script still loads; the first `invoke` with the same
 * command and arguments takes this answer instead of asking again. With `askAgainIfFailed`, a failed early answer
 * is not handed out: that call asks again (for a request sent before the state it needs may be ready). Nothing
 * outside the shell.
 */
export function sendEarly(command: string, args: Record<string, unknown> = {}, options: { askAgainIfFailed?: boolean } = {}): void {
    const found = bridge();
    const key = earlyKey(command, args);
    if (!found || sentEarly.has(key)) return;
    const answer = found.invoke(command, args);
    // Nobody may take it (another client); its failure then goes unreported, as an unsent call's would.
    answer.catch(() => {});
    sentEarly.set(key, { answer, sentAt: performance.now(), askAgainIfFailed: options.askAgainIfFailed === true });
}

/** Drops an early answer nobody is going to take, so no later call can. */
export function dropEarly(command: string, args: Record<string, unknown> = {}): void {
    sentEarly.delete(earlyKey(command, args));
}

/** The early answer for this call, taken; `undefined` when there is none to use. */
function takeEarly(command: string, args: Record<string, unknown>): EarlyAnswer | undefined {
    if (sentEarly.size === 0 || Object.values(args).some((value) => value instanceof Channel)) return undefined;
    const key = earlyKey(command, args);
    const early = sentEarly.get(key);
    if (!early) return undefined;
    sentEarly.delete(key);
    return performance.now() - early.sentAt <= EARLY_ANSWER_LIFETIME_MS ? early : undefined;
}

/** Calls a native command; rejects with the command's error value, or an Error when the call itself fails. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const early = takeEarly(command, args);
    if (early) {
        try {
            return (await early.answer) as T;
        } catch (error) {
            if (!early.askAgainIfFailed) throw error;
            // Asked again below.
        }
    }
    const serialised: Record<string, unknown> = {};
    const channels: Channel<unknown>[] = [];
    for (const [key, value] of Object.entries(args)) {
        if (value instanceof Channel) channels.push(value);
        serialised[key] = value instanceof Channel ? value.toJSON() : value;
    }
    try {
        return (await transport().invoke(command, serialised)) as T;
    } catch (error) {
        // A command refused before its body runs never sends an end; release its channels here.
        for (const channel of channels) channel.release();
        throw error;
    }
}

/** Calls a command that answers a file's bytes: as a Uint8Array where the shell hands them over directly, else
 * as the command's base64 text. */
export async function invokeForBytes(command: string, args: Record<string, unknown>): Promise<Uint8Array | string> {
    return (await transport().invoke(command, args, { as: "bytes" })) as Uint8Array | string;
}

/** Registers a callback the native side can call by id; `once` releases it after the first call. */
export function registerCallback(callback: (message: unknown) => void, once = false): number {
    const id: number = transport().registerCallback((message) => {
        if (once) transport().unregisterCallback(id);
        callback(message);
    });
    return id;
}

export function unregisterCallback(id: number): void {
    transport().unregisterCallback(id);
}

type Frame<T> = { index: number; message: T } | { index: number; end: unknown };

/** A channel argument: the native side sends numbered messages; they reach `onmessage` in order. */
export class Channel<T> {
    readonly id: number;
    onmessage: (message: T) => void;
    #next = 0;
    #held = new Map<number, T>();
    #end: number | undefined;
    #released = false;

    constructor(onmessage: (message: T) => void = () => {}) {
        this.onmessage = onmessage;
        this.id = transport().registerCallback((frame) => this.#receive(frame as Frame<T>));
    }

    toJSON(): string {
        return `__CHANNEL__:${this.id}`;
    }

    /** Stops listening; later frames are dropped. Safe to call more than once. */
    release(): void {
        if (this.#released) return;
        this.#released = true;
        this.#held.clear();
        transport().unregisterCallback(this.id);
    }

    #receive(frame: Frame<T>): void {
        if (this.#released || typeof frame !== "object" || frame === null || !Number.isInteger(frame.index)) return;
        if ("end" in frame) {
            if (frame.index === this.#next) this.release();
            else this.#end = frame.index;
            return;
        }
        if (frame.index < this.#next) return; // a repeated frame was already delivered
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
        if (this.#next === this.#end) this.release();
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

// ---- Events -------------------------------------------------------------------------------------------

export type EventTarget =
    | { kind: "Any" }
    | { kind: "AnyLabel"; label: string }
    | { kind: "Window"; label: string };

export type QuorvelEvent<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: QuorvelEvent<T>) => void;
export type UnlistenFn = () => void;
export type ListenOptions = { target?: string | EventTarget };

function listenTarget(options?: ListenOptions): EventTarget {
    if (typeof options?.target === "string") return { kind: "AnyLabel", label: options.target };
    if (typeof options?.target === "object") return options.target;
    return { kind: "Any" };
}

/** Listens for an event; the answer stops listening (and always tells the shell, even when already stopped). */
export async function listen<T>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
    const handlerId = registerCallback((message) => handler(message as QuorvelEvent<T>));
    let eventId: number;
    try {
        eventId = await invoke<number>("plugin:event|listen", { event, target: listenTarget(options), handler: handlerId });
    } catch (error) {
        unregisterCallback(handlerId);
        throw error;
    }
    return () => {
        unregisterCallback(handlerId);
        void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
}

/** As `listen`, but the first event stops the listening before the handler runs. */
export async function once<T>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
    let stop: UnlistenFn | undefined;
    let fired = false;
    stop = await listen<T>(
        event,
        (message) => {
            if (fired) return;
            fired = true;
            stop?.();
            handler(message);
        },
        options,
    );
    // The event can arrive before the shell answers with the listener's id; stop now that there is one.
    if (fired) stop();
    return () => stop?.();
}

/** Sends an event to every listener of that name in every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
    await invoke("plugin:event|emit", { event, payload });
}

export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
    const resolved = typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
    await invoke("plugin:event|emit_to", { target: resolved, event, payload });
}

// ---- The current window ---------------------------------------------------------------------------------

/** Events the shell sends to a window's own listeners. */
export const WINDOW_EVENTS = {
    resized: "quorvel://resize",
    state: "quorvel://window-state",
    focus: "quorvel://focus",
    blur: "quorvel://blur",
} as const;

export type WindowStateChange = { maximized: boolean; minimized: boolean; fullscreen: boolean };

export class CurrentWindow {
    constructor(readonly label: string) {}

    close(): Promise<void> {
        return invoke("plugin:window|close", { label: this.label });
    }
    minimize(): Promise<void> {
        return invoke("plugin:window|minimize", { label: this.label });
    }
    toggleMaximize(): Promise<void> {
        return invoke("plugin:window|toggle_maximize", { label: this.label });
    }
    setFullscreen(value: boolean): Promise<void> {
        return invoke("plugin:window|set_fullscreen", { label: this.label, value });
    }
    isFullscreen(): Promise<boolean> {
        return invoke<boolean>("plugin:window|is_fullscreen", { label: this.label });
    }
    isMaximized(): Promise<boolean> {
        return invoke<boolean>("plugin:window|is_maximized", { label: this.label });
    }
    /** Moves the window with the pointer from the press that is under way. */
    startDragging(): Promise<void> {
        return invoke("plugin:window|start_dragging", { label: this.label });
    }
    onStateChanged(handler: EventHandler<WindowStateChange>): Promise<UnlistenFn> {
        return listen(WINDOW_EVENTS.state, handler, { target: { kind: "Window", label: this.label } });
    }
    show(): Promise<void> {
        return invoke("plugin:window|show", { label: this.label });
    }
    hide(): Promise<void> {
        return invoke("plugin:window|hide", { label: this.label });
    }
    setFocus(): Promise<void> {
        return invoke("plugin:window|set_focus", { label: this.label });
    }

    onResized(handler: EventHandler<unknown>): Promise<UnlistenFn> {
        return listen(WINDOW_EVENTS.resized, handler, { target: { kind: "Window", label: this.label } });
    }

    /** Calls the handler with payload true on focus and false on blur; the answer stops both. */
    async onFocusChanged(handler: EventHandler<boolean>): Promise<UnlistenFn> {
        const target: EventTarget = { kind: "Window", label: this.label };
        const stopFocus = await listen(WINDOW_EVENTS.focus, (event) => handler({ ...event, payload: true }), { target });
        let stopBlur: UnlistenFn;
        try {
            stopBlur = await listen(WINDOW_EVENTS.blur, (event) => handler({ ...event, payload: false }), { target });
        } catch (error) {
            stopFocus();
            throw error;
        }
        return () => {
            stopFocus();
            stopBlur();
        };
    }
}

/** The desktop's title-bar layout ("gtk-decoration-layout"), as the shell reports it. */
export function decorationLayout(): string | undefined {
    return bridge()?.currentWindow?.decorationLayout;
}

export function getCurrentWindow(): CurrentWindow {
    return new CurrentWindow(bridge()?.currentWindow?.label ?? "main");
}

// ---- Operating system --------------------------------------------------------------------------------

export function osPlatform(): Promise<string> {
    return invoke<string>("plugin:os|platform");
}

/** The system locale as a BCP 47 tag, or null when the system has none. */
export function osLocale(): Promise<string | null> {
    // The shell hands the main window its locale with the bridge: no call needed.
    const handed = bridge()?.systemLocale;
    if (typeof handed === "string") return Promise.resolve(handed);
    return invoke<string | null>("plugin:os|locale");
}

/** Whether this desktop binds global shortcuts through its portal; null when the shell does not say. */
export function shortcutsThroughPortal(): boolean | null {
    const handed = bridge()?.shortcutsThroughPortal;
    return typeof handed === "boolean" ? handed : null;
}
