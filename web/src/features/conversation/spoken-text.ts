// Assistant text as a screen reader should hear it: the words of its Markdown, without the marks.
import type { Nodes, Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";

import { wrapLocalTargets } from "./markdown-links";

const parser = unified().use(remarkParse).use(remarkGfm).freeze();

/** Blocks that are heard as lines of their own. */
const BLOCKS = new Set(["paragraph", "heading", "code", "blockquote", "list", "listItem", "table", "tableRow", "thematicBreak"]);

function collect(node: Nodes, out: string[]): void {
    switch (node.type) {
        case "text":
        case "inlineCode":
        case "code":
            out.push(node.value);
            break;
        // Pictures are drawn as their alternative text; raw HTML is never drawn.
        case "image":
            out.push(node.alt ?? "");
            break;
        case "html":
            break;
        case "break":
            out.push("\n");
            break;
        case "tableCell":
            for (const child of node.children) collect(child, out);
            out.push(" ");
            break;
        default:
            if ("children" in node) for (const child of node.children) collect(child as Nodes, out);
    }
    if (BLOCKS.has(node.type)) out.push("\n");
}

/** The plain words of a Markdown text, one line per block, blank lines and runs of blanks closed up. */
export function spokenText(markdown: string): string {
    const out: string[] = [];
    // Read as the conversation draws it: a local link whose path holds a blank stays one link.
    collect(parser.parse(wrapLocalTargets(markdown)) as Root, out);
    return out
        .join("")
        .split("\n")
        .map((line) => line.replace(/[ \t]+/g, " ").trim())
        .filter((line) => line !== "")
        .join("\n");
}
