import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

import { inlineRuntime } from "./scripts/inline-runtime.mjs";
import { prerenderFirstScreen } from "./scripts/prerender.mjs";

const webDir = fileURLToPath(new URL(".", import.meta.url));
const src = fileURLToPath(new URL("./src", import.meta.url));

// Everything both pages load goes into one shared chunk, "window": the framework runtime, the shell
// interface, the generated bindings and the logger. Anything else shared would become a stray chunk,
// which scripts/check-dist.mjs refuses.
const SHARED = /[\\/]node_modules[\\/](react|react-dom|scheduler|clsx|tailwind-merge)[\\/]|[\\/]src[\\/](bindings|lib)[\\/]/;

export default defineConfig({
    base: "/",
    plugins: [react(), tailwindcss(), inlineRuntime(), prerenderFirstScreen({ webDir })],
    resolve: { alias: { "@": src } },
    build: {
        outDir: "dist",
        emptyOutDir: true,
        target: "es2022",
        // Fonts and images stay files: the content security policy and the asset table expect them.
        assetsInlineLimit: 0,
        cssCodeSplit: true,
        modulePreload: { polyfill: false },
        reportCompressedSize: false,
        // The 3D viewer chunk is large by nature and loads only on first use.
        chunkSizeWarningLimit: 800,
        rolldownOptions: {
            input: {
                main: fileURLToPath(new URL("./index.html", import.meta.url)),
                "quick-pane": fileURLToPath(new URL("./quick-pane.html", import.meta.url)),
            },
            output: {
                entryFileNames: "assets/[name]-[hash].js",
                chunkFileNames: "assets/[name]-[hash].js",
                assetFileNames: "assets/[name]-[hash][extname]",
                codeSplitting: {
                    groups: [{ name: "window", test: SHARED, priority: 10 }],
                },
            },
        },
    },
    test: {
        environment: "jsdom",
        include: ["tests/unit/**/*.test.{ts,tsx}"],
        setupFiles: ["tests/unit/setup-languages.ts", "tests/unit/setup-waits.ts"],
        restoreMocks: true,
        // Bounds, not pacing: every test waits for what it checks, and a first dynamic import of a large module
        // takes many seconds on a machine busy with builds.
        testTimeout: 60_000,
        hookTimeout: 60_000,
    },
});
