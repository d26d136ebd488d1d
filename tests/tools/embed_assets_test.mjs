// Checks the asset embedding step on a small made-up web folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const tool = resolve(dirname(fileURLToPath(import.meta.url)), "../../tools/embed_assets.mjs");

function folder(files) {
    const root = mkdtempSync(join(tmpdir(), "embed-assets-"));
    for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
    }
    return root;
}

test("paths in byte order, hidden files left out, every script hashed and the hashes sorted", () => {
    const scripts = { "assets/b.js": "console.log(2)", "assets/a.mjs": "export {}", "assets/Z.js": "1" };
    const root = folder({ "index.html": "<p>", "quick-pane.html": "<p>", ".DS_Store": "x", "assets/.hidden.js": "x", ...scripts });
    try {
        const out = join(root, "out", "assets.cpp");
        execFileSync(process.execPath, [tool, root, out]);
        const text = readFileSync(out, "utf8");
        const paths = [...text.matchAll(/^ {4}"(\/[^"]*)",$/gm)].map((match) => match[1]);
        assert.deepEqual(paths, ["/assets/Z.js", "/assets/a.mjs", "/assets/b.js", "/index.html", "/quick-pane.html"]);
        const expected = Object.values(scripts)
            .map((body) => `'sha256-${createHash("sha256").update(body).digest("base64")}'`)
            .sort();
        const hashes = [...text.matchAll(/"('sha256-[^']+')"/g)].map((match) => match[1]);
        assert.deepEqual(hashes, expected);
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
});

test("a folder without index.html is refused", () => {
    const root = folder({ "other.html": "<p>" });
    try {
        const run = spawnSync(process.execPath, [tool, root, join(root, "out.cpp")]);
        assert.notEqual(run.status, 0);
        assert.match(run.stderr.toString(), /no index.html/);
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
});
