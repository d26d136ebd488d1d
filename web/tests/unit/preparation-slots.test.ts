import { describe, expect, it } from "vitest";

import { limitConcurrency } from "@/features/attachments/preparation-slots";

function held() {
    let settle: { resolve(value: string): void; reject(error: Error): void } = { resolve: () => {}, reject: () => {} };
    const promise = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("preparation slots", () => {
    it("runs at most the limit at once and starts the waiting in the order asked, after a success or a failure", async () => {
        const slots = limitConcurrency(2);
        const tasks = ["a", "b", "c", "d", "e"].map((name) => ({ name, ...held() }));
        const started: string[] = [];
        const answers = tasks.map((task) =>
            slots.run(() => {
                started.push(task.name);
                return task.promise;
            }),
        );
        await flush();
        expect(started).toEqual(["a", "b"]);

        tasks[1]!.reject(new Error("unreadable"));
        await expect(answers[1]).rejects.toThrow("unreadable");
        await flush();
        expect(started).toEqual(["a", "b", "c"]);

        tasks[0]!.resolve("ready a");
        tasks[2]!.resolve("ready c");
        await expect(answers[0]).resolves.toBe("ready a");
        await flush();
        expect(started).toEqual(["a", "b", "c", "d", "e"]);
        tasks[3]!.resolve("ready d");
        tasks[4]!.resolve("ready e");
        expect(await Promise.all([answers[2], answers[3], answers[4]])).toEqual(["ready c", "ready d", "ready e"]);
    });

    it("frees the slot of a task that throws before giving a promise", async () => {
        const slots = limitConcurrency(1);
        const first = slots.run<string>(() => {
            throw new Error("bug");
        });
        await expect(first).rejects.toThrow("bug");
        await expect(slots.run(async () => "next")).resolves.toBe("next");
    });
});
