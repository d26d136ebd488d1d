#!/usr/bin/env node
// Fails when a file of a lower layer includes a header of a higher one, or when toolkit headers appear
// outside the layers that may use them. Usage: node tools/check_layers.mjs [source root, default src/]
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

// Each layer and the layers its files may include (its own included). Bottom-up.
const LAYERS = {
    log: ["log"],
    config: ["config"],
    domain: ["log", "config", "domain"],
    platform: ["log", "config", "domain", "platform"],
    services: ["log", "config", "domain", "platform", "services"],
    commands: ["log", "config", "domain", "platform", "services", "commands"],
    app: ["log", "config", "domain", "platform", "services", "commands", "app"],
    assets: ["config", "assets"],
    shell: ["log", "config", "domain", "platform", "services", "commands", "app", "assets", "shell"],
    // The helper is a program of its own beside the app: the domain is all it shares.
    helper: ["log", "config", "domain", "helper"],
};

// Which layer a path under src/ belongs to; null for files no layer owns.
function layerOf(path) {
    if (path === "generated/types.hpp" || path === "generated/types.cpp") return "domain";
    if (path === "generated/command_bodies.hpp" || path === "generated/command_list.hpp") return "commands";
    if (path === "generated/dispatch_table.cpp") return "app";
    if (path === "main.cpp") return "shell";
    const top = path.split("/")[0];
    const folders = {
        log: "log", config: "config", quorvel: "domain", platform: "platform", services: "services",
        commands: "commands", app: "app", assets: "assets", shell: "shell", helper: "helper",
    };
    return folders[top] ?? null;
}

// Toolkit headers: windows and web views only in the platform layer and the shell.
const TOOLKIT = /^(gtk\/|gdk\/|gdkx\.h|webkit2\/|webkit\/|X11\/)/;
const TOOLKIT_LAYERS = new Set(["platform", "shell"]);
// GLib and its object system: besides those, the helper (media libraries) may use them.
const GLIB = /^(glib\.h|glib\/|glib-object\.h|gio\/|libsecret\/)/;
const GLIB_LAYERS = new Set(["platform", "shell", "helper"]);

function* sourceFiles(dir) {
    for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) yield* sourceFiles(path);
        else if (/\.(c|cc|cpp|h|hpp|ipp)$/.test(name)) yield path;
    }
}

const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src");
const problems = [];
for (const file of sourceFiles(root)) {
    const path = relative(root, file).split(sep).join("/");
    const layer = layerOf(path);
    if (!layer) continue;
    const lines = readFileSync(file, "utf8").split("\n");
    lines.forEach((line, index) => {
        const match = /^\s*#\s*include\s*([<"])([^">]+)[">]/.exec(line);
        if (!match) return;
        const [, bracket, header] = match;
        const where = `${path}:${index + 1}`;
        if (bracket === "<") {
            if (TOOLKIT.test(header) && !TOOLKIT_LAYERS.has(layer))
                problems.push(`${where}: toolkit header <${header}> in the ${layer} layer`);
            else if (GLIB.test(header) && !GLIB_LAYERS.has(layer))
                problems.push(`${where}: GLib header <${header}> in the ${layer} layer`);
            return;
        }
        const target = layerOf(header);
        if (target && !LAYERS[layer].includes(target))
            problems.push(`${where}: the ${layer} layer includes "${header}" of the ${target} layer`);
    });
}

if (problems.length) {
    console.error(problems.join("\n"));
    console.error(`${problems.length} include(s) against the layers (see docs/architecture.md)`);
    process.exit(1);
}
console.log("Layers: every include points down");
