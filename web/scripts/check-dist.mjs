#!/usr/bin/env node
// Checks the built web interface before it is embedded: exactly the 27 expected files, their names, pages
// without inline script, style sheets whose fonts are absolute /assets/ files (never data: addresses) and
// every path a page, script or style sheet names present in the build.
//
//   node web/scripts/check-dist.mjs [dist folder] [--sizes]
//
// Exits 1 listing every problem, 0 when the build is fit to embed. --sizes prints each file's size and its
// Brotli-compressed size.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const args = process.argv.slice(2);
const showSizes = args.includes("--sizes");
const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.resolve(args.find((arg) => !arg.startsWith("--")) ?? path.join(webDir, "dist"));

const HASH = "[A-Za-z0-9_-]{8}";
const SUBSETS_SANS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "vietnamese"];
const SUBSETS_MONO = [...SUBSETS_SANS, "symbols2"];
const EXPECTED = [
    ["/index.html", /^\/index\.html$/],
    ["/quick-pane.html", /^\/quick-pane\.html$/],
    ["/quorvel.svg", /^\/quorvel\.svg$/],
    ["/Icon.svg", /^\/Icon\.svg$/],
    ["/Icon512.png", /^\/Icon512\.png$/],
    ["main script", new RegExp(`^/assets/main-${HASH}\\.js$`)],
    ["page start script", new RegExp(`^/assets/first-screen-${HASH}\\.js$`)],
    ["shared chunk", new RegExp(`^/assets/window-${HASH}\\.js$`)],
    ["quick pane script", new RegExp(`^/assets/quick-pane-${HASH}\\.js$`)],
    ["3D viewer chunk", new RegExp(`^/assets/ModelViewer-${HASH}\\.js$`)],
    ["deferred chunk", new RegExp(`^/assets/deferred-${HASH}\\.js$`)],
    ["signed-in chunk", new RegExp(`^/assets/signed-in-parts-${HASH}\\.js$`)],
    ["French messages", new RegExp(`^/assets/fr-${HASH}\\.js$`)],
    ["Arabic messages", new RegExp(`^/assets/ar-${HASH}\\.js$`)],
    ["main style sheet", new RegExp(`^/assets/main-${HASH}\\.css$`)],
    ["quick pane style sheet", new RegExp(`^/assets/quick-pane-${HASH}\\.css$`)],
    ...SUBSETS_SANS.map((s) => [`sans ${s} font`, new RegExp(`^/assets/geist-${s}-wght-normal-${HASH}\\.woff2$`)]),
    ...SUBSETS_MONO.map((s) => [`mono ${s} font`, new RegExp(`^/assets/geist-mono-${s}-wght-normal-${HASH}\\.woff2$`)]),
];

const problems = [];
const problem = (text) => problems.push(text);

function listFiles(dir, prefix = "") {
    const out = [];
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const rel = `${prefix}/${entry.name}`;
        if (entry.isDirectory()) out.push(...listFiles(path.join(dir, entry.name), rel));
        else out.push(rel);
    }
    return out;
}

if (!fs.existsSync(dist)) {
    console.error(`check-dist: ${dist} does not exist; run "npm run build" first`);
    process.exit(1);
}

const files = listFiles(dist).sort();
const present = new Set(files);
const role = new Map();
for (const file of files) {
    const match = EXPECTED.filter(([, pattern]) => pattern.test(file));
    if (match.length === 0) problem(`unexpected file ${file}`);
    else role.set(match[0][0], [...(role.get(match[0][0]) ?? []), file]);
}
for (const [name] of EXPECTED) {
    const found = role.get(name) ?? [];
    if (found.length === 0) problem(`missing ${name}`);
    if (found.length > 1) problem(`${name} appears ${found.length} times: ${found.join(", ")}`);
}
if (files.length !== EXPECTED.length) problem(`${files.length} files instead of ${EXPECTED.length}`);

const read = (file) => fs.readFileSync(path.join(dist, file), "utf8");
const one = (name) => (role.get(name) ?? [])[0];

function checkReference(from, ref) {
    if (/^(data|blob|https?):/i.test(ref) || ref.startsWith("#")) return;
    if (!ref.startsWith("/")) {
        problem(`${from} names "${ref}", which is not an absolute path`);
        return;
    }
    if (!present.has(ref.split(/[?#]/)[0])) problem(`${from} names ${ref}, which is not in the build`);
}

// Pages: no inline script, only own absolute paths, and the scripts and sheets each page must load.
const PAGES = {
    "/index.html": { title: "Quorvel", script: "main script", css: "main style sheet", icon: "/quorvel.svg" },
    "/quick-pane.html": { title: "Quick Entry", script: "quick pane script", css: "quick pane style sheet" },
};
for (const [page, want] of Object.entries(PAGES)) {
    if (!present.has(page)) continue;
    const html = read(page);
    for (const [, attrs, body] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
        if (!/\bsrc=/.test(attrs) || body.trim() !== "") problem(`${page} holds an inline script`);
    }
    if (/\son[a-z]+\s*=/i.test(html)) problem(`${page} holds an inline event handler`);
    if (!/<html lang="en">/.test(html)) problem(`${page} lacks lang "en"`);
    if (!/<meta charset="UTF-8"/i.test(html)) problem(`${page} lacks the UTF-8 charset`);
    if (!html.includes(`<title>${want.title}</title>`)) problem(`${page} lacks the title "${want.title}"`);
    if (!/<div id="root"><\/div>/.test(html)) problem(`${page} lacks the empty root element`);
    const refs = [...html.matchAll(/\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    refs.forEach((ref) => checkReference(page, ref));
    const expectRef = (label, pattern) => refs.some((ref) => pattern.test(ref)) || problem(`${page} does not load its ${label}`);
    const script = one(want.script);
    const shared = one("shared chunk");
    const css = one(want.css);
    if (script) expectRef(want.script, new RegExp(`^${script}$`));
    if (shared && !html.includes(`<link rel="modulepreload" crossorigin href="${shared}">`))
        problem(`${page} does not preload the shared chunk`);
    if (css) expectRef(want.css, new RegExp(`^${css}$`));
    if (want.icon && !html.includes(`<link rel="icon" type="image/svg+xml" href="${want.icon}"`))
        problem(`${page} lacks its icon`);
    if (page === "/index.html") checkFirstScreen(html);
}

// The main page draws the sign-in screen itself: its first script is a classic one (it runs before the body is drawn)
// loaded ahead of the main script, and the page carries the screen in each language, after the empty root.
function checkFirstScreen(html) {
    const pageScript = one("page start script");
    const scripts = [...html.matchAll(/<script\b([^>]*)>/gi)].map((m) => m[1]);
    const at = scripts.findIndex((attrs) => pageScript && attrs.includes(`src="${pageScript}"`));
    if (at < 0) problem("/index.html does not load its page start script");
    else if (/type="module"/.test(scripts[at]) || /\b(async|defer)\b/.test(scripts[at])) problem("/index.html loads its page start script other than as a classic script");
    else if (at !== 0) problem("/index.html loads a script before its page start script");
    const screens = /<div id="root"><\/div>\s*<div id="first-screen">([\s\S]*)<\/div>\s*<\/body>/.exec(html);
    if (!screens) problem("/index.html lacks the sign-in screen after its root");
    for (const language of ["en", "fr", "ar"]) {
        const block = new RegExp(`<div data-language="${language}"[^>]*>[\\s\\S]*?data-testid="sign-in"[\\s\\S]*?<form`).exec(screens?.[1] ?? "");
        if (!block) problem(`/index.html lacks the ${language} sign-in screen`);
    }
    if (pageScript && /^\s*(import|export)\b/m.test(read(pageScript))) problem(`${pageScript} imports or exports: it must be a classic script`);
    // The layout's chunk it preloads for a returning artist is the build's own.
    const layoutChunk = at < 0 ? null : (/data-layout-chunk="([^"]*)"/.exec(scripts[at])?.[1] ?? null);
    if (at >= 0 && layoutChunk !== one("signed-in chunk")) problem(`/index.html's page start script names ${layoutChunk ?? "no"} layout chunk`);
}

// Scripts: every chunk they import or preload exists; the main script loads the viewer on demand only.
for (const name of ["main script", "shared chunk", "quick pane script", "3D viewer chunk", "deferred chunk", "signed-in chunk"]) {
    const file = one(name);
    if (!file) continue;
    const code = read(file);
    for (const [, ref] of code.matchAll(/from\s*"\.\/([^"]+)"|import\s*"\.\/([^"]+)"/g)) checkReference(file, `/assets/${ref}`);
    for (const [, ref] of code.matchAll(/"(assets\/[^"]+\.(?:js|css))"/g)) checkReference(file, `/${ref}`);
    if (/rolldown-runtime/.test(code)) problem(`${file} still imports the bundler runtime chunk`);
}
// The viewer and the parts the first screen does not draw load on demand: never imported statically, loaded by
// a dynamic import (the viewer from the deferred chunk, which holds the previews).
const mainScript = one("main script");
const onDemand = (chunk, loader, label, importers = ["main script", "deferred chunk", "shared chunk"]) => {
    if (!chunk) return;
    const name = chunk.slice("/assets/".length);
    for (const script of importers.map(one).filter(Boolean))
        if (new RegExp(`from\\s*"\\./${name}"|import\\s*"\\./${name}"`).test(read(script))) problem(`${script} imports the ${label} statically`);
    if (loader && !read(loader).includes(`assets/${name}`)) problem(`${loader} never loads the ${label}`);
};
onDemand(one("3D viewer chunk"), one("deferred chunk"), "3D viewer chunk");
onDemand(one("deferred chunk"), mainScript, "deferred chunk");
// The deferred chunk builds on the signed-in parts and may import them; the sign-in form's scripts may not.
onDemand(one("signed-in chunk"), mainScript, "signed-in chunk", ["main script", "shared chunk"]);
const quickScript = one("quick pane script");
if (quickScript) {
    const imports = [...read(quickScript).matchAll(/from\s*"\.\/([^"]+)"/g)].map((m) => `/assets/${m[1]}`);
    if (imports.some((ref) => ref !== one("shared chunk"))) problem("the quick pane script imports more than the shared chunk");
}

// Style sheets: fonts by absolute /assets/ paths, never data: addresses; the quick pane has only the sans family.
for (const name of ["main style sheet", "quick pane style sheet"]) {
    const file = one(name);
    if (!file) continue;
    const css = read(file);
    for (const [, raw] of css.matchAll(/url\(\s*([^)]*?)\s*\)/g)) {
        const ref = raw.replace(/^["']|["']$/g, "");
        if (/^data:/i.test(ref)) problem(`${file} embeds a data: address`);
        else checkReference(file, ref);
    }
    const fonts = new Set([...css.matchAll(/url\(\s*["']?(\/assets\/[^"')]+\.woff2)/g)].map((m) => m[1]));
    const want = name === "main style sheet" ? 11 : 5;
    if (fonts.size !== want) problem(`${file} names ${fonts.size} font files instead of ${want}`);
    if (name === "quick pane style sheet" && [...fonts].some((f) => f.includes("geist-mono-")))
        problem(`${file} names a monospace font`);
}

if (showSizes && problems.length === 0) {
    let total = 0;
    let stored = 0;
    for (const file of files) {
        const bytes = fs.readFileSync(path.join(dist, file));
        const compressed = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } });
        total += bytes.length;
        stored += compressed.length;
        console.log(`| ${file} | ${compressed.length} | ${bytes.length} |`);
    }
    console.log(`| total | ${stored} | ${total} |`);
}

if (problems.length) {
    console.error(`check-dist: ${problems.length} problem(s) in ${dist}`);
    for (const text of problems) console.error(`  - ${text}`);
    process.exit(1);
}
console.log(`check-dist: ok (${files.length} files)`);
