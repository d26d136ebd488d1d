#!/usr/bin/env node
// Expands the compact permission rules (src/config/permissions.json) into the C++ permission catalogue.
// Usage: node tools/generate_permissions.mjs <permissions.json> <out.cpp>

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";

const [rulesArg, outArg] = process.argv.slice(2);
if (!rulesArg || !outArg) {
    console.error("usage: generate_permissions.mjs <permissions.json> <out.cpp>");
    process.exit(2);
}
const rules = JSON.parse(readFileSync(resolve(rulesArg), "utf8"));

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const hyphenate = (command) => command.replaceAll("_", "-");
function fail(message) {
    console.error(`generate_permissions: ${message}`);
    process.exit(1);
}

function permission(id, { allow = [], deny = [], allowScope = [], denyScope = [], platforms = [] } = {}) {
    return { id, allow, deny, allowScope, denyScope, platforms };
}
const scopeItems = (scope) => Object.entries(scope ?? {}).flatMap(([key, values]) => values.map((value) => ({ key, value })));

// Folder scopes and the per-folder sets built on them.
function folderScopes(rule, permissions, sets) {
    const word = (variable) => variable.slice(1).toLowerCase();
    const units = [
        ...rule.folders.map((variable) => ({ word: word(variable), variables: [variable] })),
        ...Object.entries(rule.groups).map(([group, variables]) => ({ word: group, variables })),
    ];
    for (const { word: w, variables } of units) {
        const items = (suffixes) => variables.flatMap((v) => suffixes.map((suffix) => ({ key: "path", value: v + suffix })));
        permissions.push(permission(`scope-${w}`, { allowScope: items(["", "/*"]) }));
        permissions.push(permission(`scope-${w}-index`, { allowScope: items([""]) }));
        permissions.push(permission(`scope-${w}-recursive`, { allowScope: items(["", "/**"]) }));
        for (const set of rule.per_folder_sets)
            sets.push({ id: set.id.replaceAll("{w}", w), members: set.members.map((m) => m.replaceAll("{w}", w)) });
    }
}

function manifest(name, plugin) {
    const permissions = [];
    const sets = [];
    const overrides = plugin.allow_overrides ?? {};
    for (const command of plugin.commands) {
        const allowId = `allow-${hyphenate(command)}`;
        permissions.push(permission(allowId, { allow: overrides[allowId] ?? [command] }));
        permissions.push(permission(`deny-${hyphenate(command)}`, { deny: [command] }));
    }
    for (const extra of plugin.extra ?? []) {
        permissions.push(permission(extra.id, {
            allow: extra.allow, deny: extra.deny, platforms: extra.platforms,
            allowScope: scopeItems(extra.allow_scope), denyScope: scopeItems(extra.deny_scope),
        }));
    }
    if (plugin.folder_scopes) folderScopes(plugin.folder_scopes, permissions, sets);
    sets.push(...(plugin.sets ?? []));

    permissions.sort((a, b) => byteOrder(a.id, b.id));
    sets.sort((a, b) => byteOrder(a.id, b.id));
    const ids = [...permissions, ...sets].map((entry) => entry.id);
    if (new Set(ids).size !== ids.length) fail(`${name} defines an identifier twice`);
    return { name, commands: plugin.commands, defaultSet: plugin.default, permissions, sets };
}

const manifests = Object.entries(rules.plugins)
    .map(([name, plugin]) => manifest(name, plugin))
    .sort((a, b) => byteOrder(a.name, b.name));
const manifestByName = new Map(manifests.map((m) => [m.name, m]));

// Every member and every grant must name something that exists, or the grants would silently shrink.
function checkReference(owner, member) {
    const colon = member.lastIndexOf(":");
    const [pluginName, id] = colon >= 0 && member.endsWith(":default") ? [member.slice(0, colon), "default"] : [owner.name, member];
    const target = manifestByName.get(pluginName);
    if (!target) fail(`${owner.name} names unknown plugin ${pluginName}`);
    if (id === "default") return;
    if (!target.permissions.some((p) => p.id === id) && !target.sets.some((s) => s.id === id))
        fail(`${owner.name} names unknown permission ${member}`);
}
for (const m of manifests) {
    for (const member of m.defaultSet) checkReference(m, member);
    for (const set of m.sets) for (const member of set.members) checkReference(m, member);
    for (const p of m.permissions)
        for (const command of [...p.allow, ...p.deny]) if (!m.commands.includes(command)) fail(`${m.name}:${p.id} names unknown command ${command}`);
}
const grants = Object.entries(rules.grants).flatMap(([window, refs]) => refs.map(([plugin, id]) => ({ window, plugin, id })));
for (const grant of grants) {
    const target = manifestByName.get(grant.plugin);
    if (!target) fail(`grant names unknown plugin ${grant.plugin}`);
    if (grant.id !== "default") checkReference(target, grant.id);
}

// Emit: one pool per element type, and spans into it.
const strings = [];
const scopes = [];
const platforms = [];
function pooled(pool, values, render) {
    if (values.length === 0) return "{}";
    const at = pool.length;
    pool.push(...values.map(render));
    return `{ ${poolName(pool)} + ${at}, ${values.length} }`;
}
const poolName = (pool) => (pool === strings ? "STRINGS" : pool === scopes ? "SCOPES" : "PLATFORMS");
const q = (text) => JSON.stringify(text);
const stringSpan = (values) => pooled(strings, values, q);

const blocks = [];
const manifestRows = [];
manifests.forEach((m, index) => {
    const permissionRows = m.permissions.map((p) =>
        `    { ${q(p.id)}, ${stringSpan(p.allow)}, ${stringSpan(p.deny)}, ` +
        `${pooled(scopes, p.allowScope, (s) => `{ ${q(s.key)}, ${q(s.value)} }`)}, ` +
        `${pooled(scopes, p.denyScope, (s) => `{ ${q(s.key)}, ${q(s.value)} }`)}, ` +
        `${pooled(platforms, p.platforms, String)} },`);
    const setRows = m.sets.map((s) => `    { ${q(s.id)}, ${stringSpan(s.members)} },`);
    if (permissionRows.length) blocks.push(`Permission const PERMISSIONS_${index}[] = {\n${permissionRows.join("\n")}\n};`);
    if (setRows.length) blocks.push(`PermissionSet const SETS_${index}[] = {\n${setRows.join("\n")}\n};`);
    manifestRows.push(`    { ${q(m.name)}, { "default", ${stringSpan(m.defaultSet)} }, ` +
        `${permissionRows.length ? `PERMISSIONS_${index}` : "{}"}, ${setRows.length ? `SETS_${index}` : "{}"} },`);
});
const grantRows = grants.map((g) => `    { ${q(g.window)}, ${q(g.plugin)}, ${q(g.id)} },`);

const text = `// Generated by tools/generate_permissions.mjs; do not edit.
#include "config/permission_catalogue.hpp"

namespace quorvel::config {
namespace {

std::string_view const STRINGS[] = {
${strings.map((s) => `    ${s},`).join("\n")}
};
ScopeItem const SCOPES[] = {
${scopes.map((s) => `    ${s},`).join("\n")}
};
std::uint8_t const PLATFORMS[] = { ${platforms.join(", ")} };

${blocks.join("\n\n")}

PluginManifest const MANIFESTS[] = {
${manifestRows.join("\n")}
};

GrantReference const GRANT_REFERENCES[] = {
${grantRows.join("\n")}
};

}

std::span<PluginManifest const> permission_catalogue() { return MANIFESTS; }
std::span<GrantReference const> window_grant_references() { return GRANT_REFERENCES; }

}
`;

const out = resolve(outArg);
mkdirSync(dirname(out), { recursive: true });
let previous = null;
try {
    previous = readFileSync(out, "utf8");
} catch {}
if (previous !== text) writeFileSync(out, text);
