#!/usr/bin/env node
// Regenerates the bindings into a scratch folder and fails when a committed file differs.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const scratch = mkdtempSync(join(tmpdir(), "quorvel-bindings-"));
const GENERATED = [
    "src/generated/types.hpp",
    "src/generated/types.cpp",
    "src/generated/command_bodies.hpp",
    "src/generated/dispatch_table.cpp",
    "src/generated/command_list.hpp",
    "web/src/bindings/commands.ts",
];
try {
    execFileSync(process.execPath, [join(repo, "tools/generate_bindings.mjs"), scratch], { stdio: "inherit" });
    const stale = GENERATED.filter((path) => {
        const committed = join(repo, path);
        return !existsSync(committed) || readFileSync(committed, "utf8") !== readFileSync(join(scratch, path), "utf8");
    });
    if (stale.length) {
        console.error(`Generated files differ from the registry: ${stale.join(", ")}`);
        console.error("Run `node tools/generate_bindings.mjs` and commit the result.");
        process.exit(1);
    }
    console.log(`Bindings match the registry (${GENERATED.length} files).`);
} finally {
    rmSync(scratch, { recursive: true, force: true });
}
