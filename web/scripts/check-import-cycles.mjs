#!/usr/bin/env node
// Fails when the web code's imports form a circle. Every import counts: static, re-export, dynamic import()
// and type-only (erased at run time, yet the two files still cannot be read or changed apart). Imports are
// resolved as the bundler does: relative paths and the "@/" alias of tsconfig.json; packages are outside.
//
//   node web/scripts/check-import-cycles.mjs [project folder, default web/]
//
// The project folder holds tsconfig.json; its src/ and tests/unit/ are scanned. Exits 1 listing each circle
// (and any import that names a missing file), 0 when the graph has none. `importProblems` is the same check for
// the tests.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const CODE = /\.(ts|tsx|mts|js|jsx|mjs)$/;
const EXTENSIONS = ["", ".ts", ".tsx", ".mts", ".js", ".jsx", ".mjs", ".json", "/index.ts", "/index.tsx", "/index.js"];

// Path aliases ("@/*": ["src/*"]) as the project's tsconfig.json declares them, relative to its baseUrl.
function readAliases(project) {
    const file = path.join(project, "tsconfig.json");
    if (!fs.existsSync(file)) return [];
    const { config, error } = ts.readConfigFile(file, ts.sys.readFile);
    if (error) throw new Error(ts.flattenDiagnosticMessageText(error.messageText, "\n"));
    const options = config.compilerOptions ?? {};
    const base = path.resolve(project, options.baseUrl ?? ".");
    return Object.entries(options.paths ?? {}).map(([pattern, targets]) => ({
        prefix: pattern.replace(/\*$/, ""),
        wildcard: pattern.endsWith("*"),
        targets: targets.map((target) => path.resolve(base, target.replace(/\*$/, ""))),
    }));
}

function* codeFiles(dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) yield* codeFiles(full);
        else if (CODE.test(entry.name) && !entry.name.endsWith(".d.ts")) yield full;
    }
}

function existing(base) {
    for (const extension of EXTENSIONS) {
        const candidate = base + extension;
        if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
    }
    return null;
}

// The file a specifier names; undefined for a package, null for a project path that names nothing.
function resolve(aliases, from, specifier) {
    const bare = specifier.replace(/[?#].*$/, "");
    if (bare.startsWith("./") || bare.startsWith("../")) return existing(path.resolve(path.dirname(from), bare));
    for (const alias of aliases) {
        const matches = alias.wildcard ? bare.startsWith(alias.prefix) : bare === alias.prefix;
        if (!matches) continue;
        const rest = bare.slice(alias.prefix.length);
        for (const target of alias.targets) {
            const found = existing(path.join(target, rest));
            if (found) return found;
        }
        return null;
    }
    return undefined;
}

// Each code file and the code files it imports, with the imports that name no file.
function importGraph(project, show) {
    const aliases = readAliases(project);
    const roots = ["src", "tests/unit"].map((dir) => path.join(project, dir)).filter((dir) => fs.existsSync(dir));
    const graph = new Map();
    const unresolved = [];
    for (const root of roots) {
        for (const file of codeFiles(root)) {
            // The compiler's own scan finds every import form, and none inside comments or strings.
            const { importedFiles } = ts.preProcessFile(fs.readFileSync(file, "utf8"), true, true);
            const targets = new Set();
            for (const { fileName } of importedFiles) {
                const target = resolve(aliases, file, fileName);
                if (target === null) unresolved.push(`${show(file)}: "${fileName}" names no file`);
                else if (target && CODE.test(target)) targets.add(target);
            }
            graph.set(file, [...targets].sort());
        }
    }
    return { graph, unresolved };
}

// Strongly connected components (Tarjan): each component of more than one file, or a file that imports
// itself, is a circle.
function circles(graph) {
    let counter = 0;
    const index = new Map();
    const low = new Map();
    const stack = [];
    const onStack = new Set();
    const found = [];
    const visit = (file) => {
        index.set(file, counter);
        low.set(file, counter++);
        stack.push(file);
        onStack.add(file);
        for (const next of graph.get(file) ?? []) {
            if (!index.has(next)) {
                visit(next);
                low.set(file, Math.min(low.get(file), low.get(next)));
            } else if (onStack.has(next)) low.set(file, Math.min(low.get(file), index.get(next)));
        }
        if (low.get(file) !== index.get(file)) return;
        const component = [];
        let member;
        do {
            member = stack.pop();
            onStack.delete(member);
            component.push(member);
        } while (member !== file);
        if (component.length > 1 || (graph.get(file) ?? []).includes(file)) found.push(component.sort());
    };
    for (const file of [...graph.keys()].sort()) if (!index.has(file)) visit(file);
    return found;
}

// The shortest way from the component's first file back to itself, staying inside the component.
function circleThrough(graph, component) {
    const members = new Set(component);
    const start = component[0];
    const previous = new Map();
    const queue = [start];
    while (queue.length) {
        const file = queue.shift();
        for (const next of graph.get(file) ?? []) {
            if (!members.has(next)) continue;
            if (next === start) {
                const way = [start];
                for (let at = file; at !== start; at = previous.get(at)) way.splice(1, 0, at);
                return [...way, start];
            }
            if (!previous.has(next)) {
                previous.set(next, file);
                queue.push(next);
            }
        }
    }
    return [start, start];
}

/** The circles among the project's imports and its imports that name no file, as lines of text. */
export function importProblems(project) {
    const show = (file) => path.relative(project, file).split(path.sep).join("/");
    const { graph, unresolved } = importGraph(project, show);
    const problems = [...unresolved];
    const found = circles(graph);
    for (const component of found) {
        problems.push(`import circle: ${circleThrough(graph, component).map(show).join(" -> ")}`);
        if (component.length > 2) problems.push(`  (its files: ${component.map(show).join(", ")})`);
    }
    return { problems, circles: found.length, files: graph.size };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const project = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), ".."));
    const { problems, circles: count, files } = importProblems(project);
    if (problems.length) {
        console.error(problems.join("\n"));
        console.error(`check-import-cycles: ${count} circle(s) among ${files} files (see docs/architecture.md)`);
        process.exit(1);
    }
    console.log(`check-import-cycles: no circle among ${files} files`);
}
