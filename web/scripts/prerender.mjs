// Vite plugin: puts the sign-in screen into the main page, so the page draws it with its first frame. The screen is
// rendered here, in Node, from the window's own components (src/features/startup/prerender.tsx), once per language,
// into `<div id="first-screen">` after the (still empty) root; the page's first script (page-start.ts, compiled here
// into a classic script, /assets/first-screen-<hash>.js) picks the language and holds what the artist does until the
// main script takes the screen over (take-over.ts).
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import react from "@vitejs/plugin-react";
import ts from "typescript";
import { createServer } from "vite";

const RIGHT_TO_LEFT = new Set(["ar"]);

/** The page script, TypeScript compiled to a classic script (it has no imports or exports). */
export function compilePageScript(source) {
    const { outputText } = ts.transpileModule(source, {
        compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.None, removeComments: true },
    });
    if (/^\s*(import|export)\b/m.test(outputText)) throw new Error("prerender: the page script must not import or export");
    return outputText;
}

/** The page with the screens after its root and the page script first in its head. */
export function insertFirstScreen(html, screens, scriptPath) {
    const root = '<div id="root"></div>';
    if (!html.includes(root) || !html.includes("</title>")) throw new Error("prerender: the page lacks its root or title");
    const blocks = Object.entries(screens)
        .map(([language, markup]) => `<div data-language="${language}" lang="${language}" dir="${RIGHT_TO_LEFT.has(language) ? "rtl" : "ltr"}">${markup}</div>`)
        .join("");
    return html
        .replace("</title>", `</title>\n    <script src="${scriptPath}"></script>`)
        .replace(root, `${root}\n    <div id="first-screen">${blocks}</div>`);
}

async function renderScreens(webDir) {
    const server = await createServer({
        configFile: false,
        root: webDir,
        logLevel: "warn",
        plugins: [react()],
        resolve: { alias: { "@": path.join(webDir, "src") } },
        server: { middlewareMode: true, hmr: false, ws: false },
        appType: "custom",
    });
    try {
        const module = await server.ssrLoadModule("/src/features/startup/prerender.tsx");
        const screens = module.renderSignInScreens();
        // React hoists a preload of the form's image ahead of the markup; the page loads it from the markup itself.
        return Object.fromEntries(Object.entries(screens).map(([language, markup]) => [language, markup.replace(/^(<link [^>]*\/>)+/, "")]));
    } finally {
        await server.close();
    }
}

export function prerenderFirstScreen({ webDir }) {
    let screens = null;
    let scriptPath = null;
    return {
        name: "quorvel:prerender-first-screen",
        apply: "build",
        async buildStart() {
            screens = await renderScreens(webDir);
            const code = compilePageScript(fs.readFileSync(path.join(webDir, "src/features/startup/page-start.ts"), "utf8"));
            const hash = crypto.createHash("sha256").update(code).digest("base64url").slice(0, 8);
            const fileName = `assets/first-screen-${hash}.js`;
            this.emitFile({ type: "asset", fileName, source: code });
            scriptPath = `/${fileName}`;
        },
        transformIndexHtml: {
            order: "post",
            handler(html, context) {
                if (path.basename(context.filename) !== "index.html") return html;
                // The sans font's Latin subset is fetched with the page rather than once text is first laid out, so
                // the page's first screen is drawn in it rather than redrawn in it a moment later (its widths differ).
                const font = Object.keys(context.bundle ?? {}).find((name) => /^assets\/geist-latin-wght-normal-[^/]+\.woff2$/.test(name));
                if (!font) throw new Error("prerender: the sans font's Latin subset is not in the build");
                // The page script preloads the layout's chunk for a returning artist: it learns its name here.
                const layout = Object.keys(context.bundle ?? {}).find((name) => /^assets\/signed-in-parts-[\w-]+\.js$/.test(name));
                if (!layout) throw new Error("prerender: the layout's chunk is not in the build");
                const withScreen = insertFirstScreen(html, screens, scriptPath);
                return withScreen.replace(
                    `<script src="${scriptPath}"></script>`,
                    `<script src="${scriptPath}" data-layout-chunk="/${layout}"></script>\n    <link rel="preload" href="/${font}" as="font" type="font/woff2" crossorigin>`,
                );
            },
        },
    };
}
