// Vite plugin: copies the bundler's small interop runtime (stateless helpers such as __toESM) into each
// chunk that imports it, so the build has exactly its four scripts and no stray runtime file.

const RUNTIME = /^assets\/rolldown-runtime-[\w-]+\.js$/;

function wrapRuntime(code, bindings) {
    const exportMatch = /export\s*\{([^}]*)\};?\s*$/.exec(code);
    if (!exportMatch) throw new Error("inline-runtime: the runtime chunk has no final export list");
    const body = code.slice(0, exportMatch.index);
    const exported = Object.fromEntries(
        exportMatch[1].split(",").map((part) => {
            const [local, name = local] = part.trim().split(/\s+as\s+/);
            return [name, local];
        }),
    );
    const fields = Object.keys(exported).map((name) => `${JSON.stringify(name)}:${exported[name]}`).join(",");
    return `const{${bindings}}=(()=>{${body};return{${fields}}})();`;
}

export function inlineRuntime() {
    return {
        name: "quorvel:inline-runtime",
        enforce: "post",
        generateBundle(_options, bundle) {
            const runtimeFile = Object.keys(bundle).find((file) => RUNTIME.test(file));
            if (!runtimeFile) return;
            const runtime = bundle[runtimeFile].code;
            const base = runtimeFile.slice("assets/".length).replace(/[.]/g, "\\.");
            const importStatement = new RegExp(`import\\s*\\{([^}]*)\\}\\s*from\\s*"\\./${base}";`);
            for (const item of Object.values(bundle)) {
                if (item.type === "chunk" && item.fileName !== runtimeFile) {
                    const found = importStatement.exec(item.code);
                    if (found) {
                        // "n as e, t" becomes the destructuring "n:e, t".
                        const bindings = found[1].split(",").map((part) => part.trim().replace(/\s+as\s+/, ":")).join(",");
                        item.code = item.code.replace(found[0], wrapRuntime(runtime, bindings));
                    }
                    item.code = item.code.replaceAll(`"${runtimeFile}",`, "").replaceAll(`,"${runtimeFile}"`, "");
                    item.imports = item.imports.filter((file) => file !== runtimeFile);
                } else if (item.type === "asset" && item.fileName.endsWith(".html")) {
                    const html = String(item.source);
                    item.source = html.replace(new RegExp(`\\s*<link rel="modulepreload"[^>]*/${base}"[^>]*>`), "");
                }
            }
            delete bundle[runtimeFile];
        },
    };
}
