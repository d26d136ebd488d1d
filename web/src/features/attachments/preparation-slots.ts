/** Preparing decodes the whole file in the helper: a few at a time bound its memory, the rest wait their turn. */
export const PREPARATIONS_AT_ONCE = 2;

export type Slots = {
    /** Runs `task` once fewer than the limit are running, in the order asked. */
    run<T>(task: () => Promise<T>): Promise<T>;
};

export function limitConcurrency(limit: number): Slots {
    let running = 0;
    const waiting: Array<() => void> = [];
    const next = () => {
        running -= 1;
        waiting.shift()?.();
    };
    return {
        run<T>(task: () => Promise<T>) {
            return new Promise<T>((resolve, reject) => {
                const start = () => {
                    running += 1;
                    Promise.resolve().then(task).then(resolve, reject).finally(next);
                };
                if (running < limit) start();
                else waiting.push(start);
            });
        },
    };
}
