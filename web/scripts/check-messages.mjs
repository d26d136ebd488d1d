#!/usr/bin/env node
// Checks the message tables (en, fr, ar) against each other and against the keys the code uses.
//
//   node web/scripts/check-messages.mjs [source folder ...]
//
// Source folders default to web/src. Exits 1 and lists every problem found, 0 when all is well.
// Environment: QUORVEL_LOCALES_DIR points at another locales folder (used to try the checker on broken copies).

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const localesDir = path.resolve(process.env.QUORVEL_LOCALES_DIR ?? path.join(webDir, "src/i18n/locales"));
const sourceDirs = process.argv.length > 2 ? process.argv.slice(2).map((d) => path.resolve(d)) : [path.join(webDir, "src")];

const REFERENCE = "en";
const LANGUAGES = ["en", "ar", "fr"];

// Plural suffixes each language carries. Every counted key has the full CLDR set in Arabic: a missing form
// falls back to English for that count ("Drop to attach 2 files" in an Arabic window).
const BASIC_PLURALS = ["one", "other"];
const ARABIC_ALL_PLURALS = ["zero", "one", "two", "few", "many", "other"];
const ALL_SUFFIXES = new Set(ARABIC_ALL_PLURALS);

// In these forms the word itself says the number ("one file", "two files"), so "{{count}}" may be left out.
const COUNT_OPTIONAL = new Set(["zero", "one", "two"]);

const problems = [];
const problem = (text) => problems.push(text);

function splitPlural(key) {
  const m = /^(.*)_([a-z]+)$/.exec(key);
  return m && ALL_SUFFIXES.has(m[2]) ? { base: m[1], form: m[2] } : null;
}

function placeholders(text) {
  return new Set([...text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)].map((m) => m[1]));
}

function loadTable(lang) {
  const file = path.join(localesDir, `${lang}.json`);
  let raw;
  try {
    raw = fs.readFileSync(file, "utf8");
  } catch (e) {
    problem(`${lang}: cannot read ${file}: ${e.message}`);
    return null;
  }
  let table;
  try {
    table = JSON.parse(raw);
  } catch (e) {
    problem(`${lang}: ${file} is not valid JSON: ${e.message}`);
    return null;
  }
  if (table === null || typeof table !== "object" || Array.isArray(table)) {
    problem(`${lang}: ${file} must hold one flat object of key → text`);
    return null;
  }
  // JSON.parse keeps the last of two equal keys silently; the tables are flat, one key a line.
  const seen = new Set();
  for (const m of raw.matchAll(/^\s*"((?:[^"\\]|\\.)*)"\s*:/gm)) {
    const key = JSON.parse(`"${m[1]}"`);
    if (seen.has(key)) problem(`${lang}: duplicate key "${key}"`);
    seen.add(key);
  }
  for (const [key, text] of Object.entries(table)) {
    if (typeof text !== "string") problem(`${lang}: "${key}" is not a text`);
    else if (text.trim() === "") problem(`${lang}: "${key}" has an empty text`);
  }
  return table;
}

const tables = Object.fromEntries(LANGUAGES.map((lang) => [lang, loadTable(lang)]));
const en = tables[REFERENCE];

if (en) {
  // Counted keys, from the reference table: base → forms present in English.
  const plurals = new Map();
  for (const key of Object.keys(en)) {
    const p = splitPlural(key);
    if (!p) continue;
    if (!plurals.has(p.base)) plurals.set(p.base, new Set());
    plurals.get(p.base).add(p.form);
  }
  for (const [base, forms] of plurals) {
    const want = BASIC_PLURALS;
    const have = [...forms].sort();
    if (have.join() !== [...want].sort().join()) {
      problem(`en: "${base}" has plural forms ${have.join(", ")}; expected ${want.join(", ")}`);
    }
    if (Object.hasOwn(en, base)) problem(`en: "${base}" exists both plain and with plural forms`);
  }

  const expectedKeys = (lang) => {
    const keys = [];
    for (const key of Object.keys(en)) {
      const p = splitPlural(key);
      if (!p) keys.push(key);
    }
    for (const base of plurals.keys()) {
      const forms = lang === "ar" ? ARABIC_ALL_PLURALS : BASIC_PLURALS;
      for (const form of forms) keys.push(`${base}_${form}`);
    }
    return new Set(keys);
  };

  // The English text a translated key is compared with: the same form, or "_other" for forms English lacks.
  const referenceText = (key) => {
    if (Object.hasOwn(en, key)) return en[key];
    const p = splitPlural(key);
    return p ? en[`${p.base}_other`] : undefined;
  };

  for (const lang of LANGUAGES) {
    const table = tables[lang];
    if (!table) continue;
    const want = expectedKeys(lang);
    for (const key of want) {
      if (!Object.hasOwn(table, key)) problem(`${lang}: missing key "${key}"`);
    }
    for (const key of Object.keys(table)) {
      if (want.has(key)) continue;
      const p = splitPlural(key);
      if (p && plurals.has(p.base)) problem(`${lang}: plural form "${key}" does not belong to this language's set for "${p.base}"`);
      else if (Object.hasOwn(en, key)) problem(`${lang}: unexpected key "${key}"`);
      else problem(`${lang}: extra key "${key}" (not in the English table)`);
    }
    if (lang === REFERENCE) continue;
    for (const [key, text] of Object.entries(table)) {
      if (!want.has(key) || typeof text !== "string") continue;
      const ref = referenceText(key);
      if (ref === undefined) continue;
      const got = placeholders(text);
      const exp = placeholders(ref);
      const p = splitPlural(key);
      if (p) {
        // "{{count}}" is the number itself: plural forms may use it even where the English form spells the number out.
        const enOther = placeholders(en[`${p.base}_other`] ?? "");
        if (enOther.has("count")) exp.add("count");
        if (COUNT_OPTIONAL.has(p.form)) {
          exp.delete("count");
          got.delete("count");
        }
      }
      const missing = [...exp].filter((n) => !got.has(n));
      const extra = [...got].filter((n) => !exp.has(n));
      if (missing.length || extra.length) {
        const parts = [];
        if (missing.length) parts.push(`lacks ${missing.map((n) => `{{${n}}}`).join(", ")}`);
        if (extra.length) parts.push(`has unknown ${extra.map((n) => `{{${n}}}`).join(", ")}`);
        problem(`${lang}: "${key}" placeholders differ from English: ${parts.join("; ")}`);
      }
    }
  }
}

// Keys used literally in the code.
const KEY_GROUPS = ["app", "menu", "preferences", "common", "commands", "commandPalette", "titlebar", "toast", "crash", "qo"];
const SOURCE_EXT = /\.(?:[cm]?[jt]sx?)$/;
const TEST_FILE = /\.(?:test|spec)\.[cm]?[jt]sx?$/;
const IGNORE_LINE = "i18n-check-ignore";
let scannedFiles = 0;
let usedKeys = 0;

function* walk(dir) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (e) {
    problem(`source: cannot read folder ${dir}: ${e.message}`);
    return;
  }
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name === "node_modules" || entry.name === "__tests__" || entry.name.startsWith(".")) continue;
      yield* walk(full);
    } else if (entry.isFile() && SOURCE_EXT.test(entry.name) && !TEST_FILE.test(entry.name)) {
      yield full;
    }
  }
}

function keyKnown(key) {
  if (!en) return true;
  return Object.hasOwn(en, key) || (Object.hasOwn(en, `${key}_one`) && Object.hasOwn(en, `${key}_other`));
}

if (en) {
  const quoted = String.raw`(["'\x60])((?:(?!\1)[^\\\n$]|\\.)+)\1`;
  // [pattern, whether the string is surely a key]: a string passed to t() or i18nKey is a key whatever it looks like.
  const patterns = [
    // t("key"), i18n.t("key"), t('key', { count })
    [new RegExp(String.raw`(?<![\w$])t\(\s*` + quoted, "g"), true],
    // <Trans i18nKey="key" />, i18nKey={"key"}
    [new RegExp(String.raw`\bi18nKey\s*=\s*\{?\s*` + quoted, "g"), true],
    // any other string that looks like a key of the table's groups
    [new RegExp(String.raw`(["'\x60])((?:${KEY_GROUPS.join("|")})\.[A-Za-z][\w-]*(?:\.[A-Za-z0-9][\w-]*)*)\1`, "g"), false],
  ];
  const seen = new Set();
  for (const dir of sourceDirs) {
    for (const file of walk(dir)) {
      scannedFiles++;
      const lines = fs.readFileSync(file, "utf8").split("\n");
      lines.forEach((line, i) => {
        if (line.includes(IGNORE_LINE)) return;
        for (const [re, surelyKey] of patterns) {
          for (const m of line.matchAll(re)) {
            const key = m[2];
            // A prefix that code completes ("qo.plan.status.") is not a whole key.
            if (!surelyKey && !/^[A-Za-z][\w-]*(?:\.[A-Za-z0-9][\w-]*)+$/.test(key)) continue;
            if (key.endsWith(".")) continue;
            const where = `${path.relative(process.cwd(), file)}:${i + 1}`;
            if (seen.has(`${where} ${key}`)) continue;
            seen.add(`${where} ${key}`);
            usedKeys++;
            if (!keyKnown(key)) problem(`source: ${where} uses "${key}", which the message table lacks`);
          }
        }
      });
    }
  }
}

if (problems.length) {
  console.error(`check-messages: ${problems.length} problem(s)`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
const sizes = LANGUAGES.map((lang) => `${lang} ${Object.keys(tables[lang]).length}`).join(", ");
console.log(`check-messages: ok (${sizes} keys; ${usedKeys} key uses in ${scannedFiles} source files)`);
