#!/usr/bin/env node
// Stops the build early, with a plain message, when a message table or its checker is missing.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const needed = ["src/i18n/locales/en.json", "src/i18n/locales/fr.json", "src/i18n/locales/ar.json", "scripts/check-messages.mjs"];
const missing = needed.filter((file) => !fs.existsSync(path.join(webDir, file)));
if (missing.length) {
    console.error(`The web interface cannot be built: missing ${missing.map((f) => `web/${f}`).join(", ")}.`);
    process.exit(1);
}
