// The empty conversation's examples as the page last drew them: how many, and the size of each one's text. The page's
// copy at the next start pictures them as bordered boxes with a neutral bar of that size; the live page draws the same
// shapes in the same places while this computer's applications are still unknown, so letting go of the copy changes
// nothing until the examples themselves come.

/** Where the page keeps the shapes: sizes only, never a text. */
export const EXAMPLE_SHAPES_KEY = "quorvel.exampleShapes";

export type ExampleShape = { width: number; height: number };

/** No more examples are ever offered (examples.ts). */
const MAX_EXAMPLES = 4;
/** Larger than any window: a stored value beyond it is not ours. */
const MAX_SIZE = 10000;
/** Before any example was drawn: two boxes of one line each, the bar as wide as its box. */
const FIRST_SHAPES: ExampleShape[] = [
    { width: 0, height: 20 },
    { width: 0, height: 20 },
];

const isSize = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= MAX_SIZE;

/** The shapes kept last, or the first ones when none (or something that is not shapes) is kept. */
export function keptExampleShapes(storage: Storage = localStorage): ExampleShape[] {
    try {
        const kept: unknown = JSON.parse(storage.getItem(EXAMPLE_SHAPES_KEY) ?? "null");
        if (!Array.isArray(kept) || kept.length === 0 || kept.length > MAX_EXAMPLES) return FIRST_SHAPES;
        const shapes = kept.map((shape: unknown) => {
            const { width, height } = (shape ?? {}) as Record<string, unknown>;
            return isSize(width) && isSize(height) && height > 0 ? { width, height } : null;
        });
        return shapes.every((shape) => shape !== null) ? (shapes as ExampleShape[]) : FIRST_SHAPES;
    } catch {
        return FIRST_SHAPES;
    }
}

/** Keeps the shapes of the examples `texts` draws; nothing while they are not laid out (a hidden pane). */
export function keepExampleShapes(texts: readonly HTMLElement[], storage: Storage = localStorage): void {
    const shapes = texts.slice(0, MAX_EXAMPLES).map((text) => ({ width: text.offsetWidth, height: text.offsetHeight }));
    if (shapes.length === 0 || shapes.some((shape) => shape.width === 0 || shape.height === 0)) return;
    const text = JSON.stringify(shapes);
    try {
        // Measured at every render of the examples: written only when they changed.
        if (storage.getItem(EXAMPLE_SHAPES_KEY) !== text) storage.setItem(EXAMPLE_SHAPES_KEY, text);
    } catch {
        // A full storage keeps the shapes kept before.
    }
}
