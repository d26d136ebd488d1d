/// <reference types="node" />
// The checker runs on a copy of the real build, broken on purpose in one way per case.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { describe, expect, it } from "vitest";

const webDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const dist = path.join(webDir, "dist");
const checker = path.join(webDir, "scripts/check-dist.mjs");

function check(mutate: (dir: string) => void): { ok: boolean; output: string } {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-dist-"));
    fs.cpSync(dist, dir, { recursive: true });
    mutate(dir);
    try {
        return { ok: true, output: execFileSync("node", [checker, dir], { encoding: "utf8", stdio: "pipe" }) };
    } catch (error) {
        return { ok: false, output: String((error as { stderr?: string }).stderr) };
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

const assetNamed = (dir: string, pattern: RegExp) =>
    path.join(dir, "assets", fs.readdirSync(path.join(dir, "assets")).find((f: string) => pattern.test(f)) as string);
const edit = (file: string, change: (text: string) => string) => fs.writeFileSync(file, change(fs.readFileSync(file, "utf8")));

describe.skipIf(!fs.existsSync(path.join(dist, "index.html")))("build checker", () => {
    it("accepts the build as made", () => {
        expect(check(() => {})).toMatchObject({ ok: true });
    });

    it.each([
        ["an extra file", (d: string) => fs.writeFileSync(path.join(d, "assets/extra-AAAAAAAA.js"), ""), "unexpected file"],
        ["a missing font", (d: string) => fs.rmSync(assetNamed(d, /^geist-mono-symbols2/)), "missing mono symbols2 font"],
        [
            "an inline script",
            (d: string) => edit(path.join(d, "index.html"), (h) => h.replace("</body>", "<script>alert(1)</script></body>")),
            "inline script",
        ],
        [
            "a data: font",
            (d: string) => edit(assetNamed(d, /^main-.*\.css$/), (c) => c.replace(/url\(\/assets\/geist-latin-wght[^)]*\)/, "url(data:font/woff2;base64,AA==)")),
            "data: address",
        ],
        [
            "a relative asset path",
            (d: string) => edit(assetNamed(d, /^quick-pane-.*\.css$/), (c) => c.replace(/url\(\/assets\//, "url(./")),
            "not an absolute path",
        ],
        [
            "the deferred chunk imported statically",
            (d: string) => {
                const deferred = path.basename(assetNamed(d, /^deferred-.*\.js$/));
                edit(assetNamed(d, /^main-.*\.js$/), (code) => `import "./${deferred}";\n${code}`);
            },
            "imports the deferred chunk statically",
        ],
        [
            "the signed-in parts imported statically by the main script",
            (d: string) => {
                const parts = path.basename(assetNamed(d, /^signed-in-parts-.*\.js$/));
                edit(assetNamed(d, /^main-.*\.js$/), (code) => `import "./${parts}";\n${code}`);
            },
            "imports the signed-in chunk statically",
        ],
        [
            "the page start script loaded as a module",
            (d: string) => edit(path.join(d, "index.html"), (h) => h.replace(/<script src="(\/assets\/first-screen-)/, '<script type="module" src="$1')),
            "other than as a classic script",
        ],
        [
            "the page start script loaded after the main script",
            (d: string) =>
                edit(path.join(d, "index.html"), (h) => {
                    const tag = /\s*<script src="\/assets\/first-screen-[^"]+"[^>]*><\/script>/.exec(h)![0];
                    return h.replace(tag, "").replace("</head>", `${tag}</head>`);
                }),
            "loads a script before its page start script",
        ],
        [
            "a page start script naming a layout chunk the build lacks",
            (d: string) => edit(path.join(d, "index.html"), (h) => h.replace(/data-layout-chunk="[^"]*"/, 'data-layout-chunk="/assets/signed-in-parts-old.js"')),
            "names /assets/signed-in-parts-old.js layout chunk",
        ],
        [
            "a page without its Arabic sign-in screen",
            (d: string) => edit(path.join(d, "index.html"), (h) => h.replace('data-language="ar"', 'data-language="xx"')),
            "lacks the ar sign-in screen",
        ],
        [
            "a page start script that imports",
            (d: string) => edit(assetNamed(d, /^first-screen-.*\.js$/), (code) => `import "./x.js";\n${code}`),
            "must be a classic script",
        ],
        [
            "a renamed shared chunk",
            (d: string) => fs.renameSync(assetNamed(d, /^window-/), path.join(d, "assets/window-ZZZZZZZZ.js")),
            "not in the build",
        ],
    ])("refuses %s", (_name, mutate, message) => {
        const result = check(mutate);
        expect(result.ok).toBe(false);
        expect(result.output).toContain(message);
    });
});
