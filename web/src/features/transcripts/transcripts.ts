// A session as plain Markdown-style text: the clean transcript in the interface language, for sharing, and
// the diagnostic transcript in English with every step's details, for support. Pure.
import type { InspectionItem, JsonLike, LibraryAssetsItem, SessionTimeline, TimelineItem, ToolItem } from "@/features/runs/types";
import { activityLabel, checkFailed, libraryFacts, outcomeText, statusText, type TranslateWith as Translate } from "@/features/conversation/steps";

export type TranscriptSession = { id: string; title: string; application: string | null };

// ---- Clean transcript ------------------------------------------------------------------------------------

function cleanItemText(item: TimelineItem, t: Translate, language: string): string | null {
    switch (item.kind) {
        case "user": {
            const names = (item.attachments ?? []).map((a) => a.name);
            const parts = [`## ${t("qo.session.export.you")}`, item.text, names.length > 0 ? t("qo.session.export.attached", { files: names.join(", ") }) : ""];
            return parts.filter((part) => part !== "").join("\n\n");
        }
        case "assistant":
            return item.text;
        case "tool": {
            const lines = [`- ${t("qo.session.export.step", { title: activityLabel(item, t), state: statusText(item, t) })}`];
            const project = item.deliverable?.nativeProject;
            if (project) lines.push(`  - ${t("qo.session.export.saved", { path: `\`${project}\`` })}`);
            if (checkFailed(item)) lines.push(`  - ${t("qo.made.checkFailed")}`);
            return lines.join("\n");
        }
        case "asset_question":
            return item.status === "search" || item.status === "build"
                ? `> ${t(`qo.library.question.answered.${item.status}`, { query: item.query })}`
                : null;
        case "library_assets":
            return libraryLine(item, t, language);
        case "inspection": {
            const heading = `**${t("qo.inspection.title")}: ${t(`qo.inspection.verdict.${item.verdict}`)}**`;
            return item.summary ? `${heading}\n\n${item.summary}` : heading;
        }
        case "notice":
            return item.tone === "info" ? null : `> ${item.text}`;
        case "outcome":
            return `> ${outcomeText(item, t, language)}`;
        case "plan":
            return null;
    }
}

function libraryLine(item: LibraryAssetsItem, t: Translate, language: string): string | null {
    const picked = item.used?.asset ?? item.candidates.find((c) => c.id === item.chosen) ?? null;
    if (picked) {
        const values = { name: picked.name, facts: libraryFacts(picked, t, language).map((fact) => fact.text).join(" · ") };
        const line = `- ${t(item.used ? "qo.library.export.used" : "qo.library.export.chosen", values)}`;
        return picked.sourceUrl ? `${line} — ${picked.sourceUrl}` : line;
    }
    return item.candidates.length === 0 ? `> ${t("qo.library.none", { query: item.query })}` : null;
}

export function cleanTranscript(session: TranscriptSession, timeline: SessionTimeline, t: Translate, language: string): string {
    let text = `# ${session.title}`;
    let previous: TimelineItem | null = null;
    let previousWasTool = false;
    for (const item of timeline.items) {
        const part = cleanItemText(item, t, language);
        if (part === null) continue;
        // The assistant's heading opens each stretch of its items that follows the artist (or starts the text).
        if (item.kind !== "user" && (previous === null || previous.kind === "user")) {
            text += `\n\n## ${t("qo.session.export.assistant")}`;
            previousWasTool = false;
        }
        text += (item.kind === "tool" && previousWasTool ? "\n" : "\n\n") + part;
        previous = item;
        previousWasTool = item.kind === "tool";
    }
    return `${text}\n`;
}

// ---- Diagnostic transcript (English) -----------------------------------------------------------------------

/** A fenced block; four backticks when the text itself holds three. */
export function fenced(text: string, language = "json"): string {
    const fence = text.includes("```") ? "````" : "```";
    return `${fence}${language}\n${text}\n${fence}`;
}

const json = (value: unknown) => fenced(JSON.stringify(value, null, 2));

function deliverablePart(item: ToolItem): string | null {
    const d = item.deliverable;
    if (!d) return null;
    const review = d.visualReview;
    const visual =
        review.status === "REVIEWED"
            ? `${review.verdict ?? "unknown"}${review.score !== null ? ` (${review.score}/10)` : ""}`
            : `unavailable${review.reason ? ` — ${review.reason}` : ""}`;
    const lines = [
        "**Deliverable**",
        `- Tool execution: ${d.execution ?? "unknown"}`,
        `- Native verification (reopened scene): ${d.technicalAcceptance ?? "not evaluated"} — ${d.verified} verified, ${d.failed.length} failed, ${d.unverified.length} unverified`,
        `- Visual review: ${visual}`,
        `- Creative acceptance (artist): ${d.artistReview.toLowerCase()}`,
    ];
    if (d.nativeProject) lines.push(`- Native project: \`${d.nativeProject}\``);
    if (d.previewSheet) lines.push(`- Preview: \`${d.previewSheet}\``);
    const lists: [string, string[]][] = [
        ["Failed requirements", d.failed],
        ["Unverified requirements", d.unverified],
        ["Warnings", d.warnings],
        ["Visual issues", review.issues],
    ];
    for (const [title, entries] of lists) {
        if (entries.length > 0) lines.push(`${title}:\n${entries.map((e) => `- ${e}`).join("\n")}`);
    }
    return lines.join("\n");
}

function toolParts(item: ToolItem): string[] {
    const parts = [`### Tool: \`${item.operation}\` — execution ${item.status}`];
    const facts: string[] = [];
    if (item.application) facts.push(`- Application: ${item.application}`);
    facts.push(`- Request: \`${item.id}\``, `- Started: ${item.createdAt}`);
    if (item.finishedAt) facts.push(`- Finished: ${item.finishedAt}`);
    if (item.errorCode) facts.push(`- Error code: \`${item.errorCode}\``);
    parts.push(facts.join("\n"));
    const { code, ...args } = item.arguments;
    if (Object.keys(args).length > 0) parts.push("**Arguments**", json(args));
    if (code !== undefined && code !== null) parts.push("**Code**", fenced(typeof code === "string" ? code : JSON.stringify(code, null, 2), "python"));
    if (item.summary) parts.push(`**Summary:** ${item.summary}`);
    const deliverable = deliverablePart(item);
    if (deliverable) parts.push(deliverable);
    if (item.receipt) parts.push("**Receipt**", json(item.receipt));
    if (item.output !== null && item.output !== undefined) parts.push("**Output**", json(item.output as JsonLike));
    if (item.storedResult) parts.push("**Stored result**", json(item.storedResult));
    return parts;
}

function inspectionPart(item: InspectionItem): string {
    const lines = [`### Visual inspection — ${item.verdict} (${item.confidence} confidence)`, item.summary];
    // A finding without evidence has no parentheses: " ()" told support nothing.
    for (const f of item.findings) lines.push(`- ${f.severity} · ${f.aspect}: ${f.observation}${f.evidence.trim() === "" ? "" : ` (${f.evidence})`}`);
    if (item.notObservable.length > 0) lines.push(`Not observable: ${item.notObservable.join("; ")}`);
    lines.push("Technical verification: not assessed by visual inspection. Artist review: pending.");
    return lines.join("\n");
}

/** A count and its English noun, singular for exactly 1: the diagnostic transcript is written in English. */
const counted = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

function libraryPart(item: LibraryAssetsItem): string {
    const lines = [`### Library assets for "${item.query}"`];
    if (item.candidates.length === 0) lines.push("No candidates.");
    for (const c of item.candidates) {
        const facts = [
            c.providerName,
            c.licence,
            c.origin,
            c.polygons !== null ? counted(c.polygons, "polygon") : null,
            c.sizeM ? `${c.sizeM.join(" x ")} m` : null,
            c.downloadBytes !== null ? counted(c.downloadBytes, "byte") : null,
            c.sourceUrl,
        ].filter((f): f is string => typeof f === "string" && f !== "");
        lines.push(`- ${c.id === item.chosen ? "**chosen** " : ""}\`${c.id}\` ${c.name} (${facts.join(", ")})`);
    }
    if (item.used) {
        let used = `Used \`${item.used.asset.id}\``;
        if (item.used.application) used += ` in ${item.used.application}`;
        if (item.used.directory) used += `, files in \`${item.used.directory}\``;
        lines.push(used);
    }
    return lines.join("\n");
}

const taskLine = (task: { title: string; status: string; result: string | null }) =>
    `${task.title} — ${task.status}${task.result ? `: ${task.result}` : ""}`;

function diagnosticParts(item: TimelineItem): string[] {
    switch (item.kind) {
        case "user": {
            const parts = [`## User — ${item.createdAt}`, item.text];
            const attachments = item.attachments ?? [];
            if (attachments.length > 0) {
                const lines = attachments.map((a) => `- ${a.ordinal !== null ? `A${a.ordinal} ` : ""}${a.name} (${a.kind})`);
                parts.push(`**Attachments**\n${lines.join("\n")}`);
            }
            return parts;
        }
        case "assistant":
            return [`## Assistant — ${item.createdAt}`, item.text];
        case "notice":
            return [`> **${item.tone}:** ${item.text}`];
        case "plan":
            return ["### Plan", item.tasks.map((task) => `- [${task.status === "completed" ? "x" : " "}] ${taskLine(task)}`).join("\n")];
        case "outcome": {
            const lines = [`> **outcome:** ${item.outcome}${item.reason ? ` (${item.reason})` : ""}`];
            for (const task of item.unfinished) lines.push(`> - unfinished: ${taskLine(task)}`);
            return [lines.join("\n")];
        }
        case "asset_question":
            return [
                `> **assets permission:** ${item.assetKind} "${item.query}" from ${item.providers.join(", ")} — ${item.status} (\`${item.requestId}\`)`,
            ];
        case "library_assets":
            return [libraryPart(item)];
        case "inspection":
            return [inspectionPart(item)];
        case "tool":
            return toolParts(item);
    }
}

export function diagnosticTranscript(session: TranscriptSession, timeline: SessionTimeline, now: Date = new Date()): string {
    const head = [`- Session: \`${session.id}\``];
    if (session.application) head.push(`- Application: ${session.application}`);
    head.push(`- Exported: ${now.toISOString()}`);
    const parts = [`# ${session.title}`, head.join("\n")];
    for (const item of timeline.items) parts.push(...diagnosticParts(item));
    const usage = timeline.usage;
    if (usage) {
        parts.push(
            "---",
            `Usage (last run): ${counted(usage.modelCalls, "model call")}, ${counted(usage.toolCalls, "tool call")}, ${usage.inputTokens} input / ${usage.outputTokens} output tokens`,
        );
    }
    return `${parts.join("\n\n")}\n`;
}
