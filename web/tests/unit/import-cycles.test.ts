/// <reference types="node" />
// The import circle check runs on a copy of a tiny project (tests/fixtures/import-graph), into which each case
// plants imports that close a circle, in each form an import can take.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { describe, expect, it } from "vitest";

import { importProblems } from "../../scripts/check-import-cycles.mjs";

const webDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const fixture = path.join(webDir, "tests/fixtures/import-graph");
const checker = path.join(webDir, "scripts/check-import-cycles.mjs");

/** A copy of the fixture with each line added to the end of its file (a path under src/). */
function withPlanted<T>(planted: [file: string, line: string][], use: (dir: string) => T): T {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-imports-"));
    try {
        fs.cpSync(fixture, dir, { recursive: true });
        for (const [file, line] of planted) fs.appendFileSync(path.join(dir, "src", file), `\n${line}\n`);
        return use(dir);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

describe("import circle check", () => {
    it("accepts the fixture as it is (packages, style sheets, tables and imports in comments or strings are no edges)", () => {
        expect(withPlanted([], importProblems)).toEqual({ problems: [], circles: 0, files: 7 });
    });

    it.each([
        ["a static import back", "runs/streams.ts", `import { createClient } from "../api/client";`, "src/api/client.ts -> src/runs/streams.ts -> src/api/client.ts"],
        ["an import through the @/ alias", "api/native-calls.ts", `import "@/api/client";`, "src/api/client.ts -> src/api/native-calls.ts -> src/api/client.ts"],
        ["a type-only import", "api/native-calls.ts", `import type { createClient } from "./client";`, "src/api/client.ts -> src/api/native-calls.ts -> src/api/client.ts"],
        ["a re-export", "runs/streams.ts", `export { createClient } from "@/api/client";`, "src/api/client.ts -> src/runs/streams.ts -> src/api/client.ts"],
        [
            "a circle closed by a dynamic import (the layout importing the chunk's loader)",
            "layout/layout.tsx",
            `import { loadChunk } from "../startup/loader";`,
            "src/layout/layout.tsx -> src/startup/loader.ts -> src/startup/chunk.ts -> src/layout/layout.tsx",
        ],
        [
            "a type taken from a lazily loaded module",
            "layout/layout.tsx",
            `type Chunk = typeof import("../startup/chunk");`,
            "src/layout/layout.tsx -> src/startup/chunk.ts -> src/layout/layout.tsx",
        ],
        ["a file importing itself", "runs/streams.ts", `import "./streams";`, "src/runs/streams.ts -> src/runs/streams.ts"],
    ])("refuses %s", (_, file, line, circle) => {
        const { problems, circles } = withPlanted([[file, line]], importProblems);
        expect(circles).toBe(1);
        expect(problems[0]).toBe(`import circle: ${circle}`);
    });

    it("names every file of a circle longer than two, and counts separate circles apart", () => {
        const { problems, circles } = withPlanted(
            [
                ["layout/layout.tsx", `import "../startup/loader";`],
                ["runs/streams.ts", `import "../api/client";`],
            ],
            importProblems,
        );
        expect(circles).toBe(2);
        expect(problems).toEqual([
            "import circle: src/api/client.ts -> src/runs/streams.ts -> src/api/client.ts",
            "import circle: src/layout/layout.tsx -> src/startup/loader.ts -> src/startup/chunk.ts -> src/layout/layout.tsx",
            "  (its files: src/layout/layout.tsx, src/startup/chunk.ts, src/startup/loader.ts)",
        ]);
    });

    it("refuses an import of a project path that names no file, since its edges cannot be followed", () => {
        const { problems } = withPlanted([["api/client.ts", `import "@/api/gone";`]], importProblems);
        expect(problems).toEqual([`src/api/client.ts: "@/api/gone" names no file`]);
    });

    it("fails the build with the circle named, from the command line", { timeout: 60_000 }, () => {
        const run = withPlanted([["runs/streams.ts", `import "./streams";`]], (dir) => {
            try {
                execFileSync("node", [checker, dir], { encoding: "utf8", stdio: "pipe" });
                return { ok: true, output: "" };
            } catch (error) {
                return { ok: false, output: String((error as { stderr?: string }).stderr) };
            }
        });
        expect(run).toEqual({
            ok: false,
            output: "import circle: src/runs/streams.ts -> src/runs/streams.ts\ncheck-import-cycles: 1 circle(s) among 7 files (see docs/architecture.md)\n",
        });
    });

    it("finds none in the web code", () => {
        expect(importProblems(webDir).problems).toEqual([]);
    });
});
