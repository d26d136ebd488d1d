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

/**
 * Leaves out what may still change while the text grows: at each level, the last block (a paragraph, heading or
 * code block, a table's last row) may be cut mid-mark ("Here is **the"), so only the blocks before it are kept;
 * a container (list, item, quote, table) keeps its earlier children whole and is cut inside its last one.
 */
function completeBlocks(node: Nodes): Nodes | null {
    if (!CONTAINERS.has(node.type) || !("children" in node)) return null;
    const children = node.children as Nodes[];
    const last = children.length > 0 ? completeBlocks(children[children.length - 1]) : null;
    return { ...node, children: last ? [...children.slice(0, -1), last] : children.slice(0, -1) } as Nodes;
}
const CONTAINERS = new Set(["root", "list", "listItem", "blockquote", "table"]);

/**
 * The plain words of a Markdown text as the conversation draws it, one line per block, blank lines and runs of
 * blanks closed up. `open`: the text is still being written, so its last block, whose marks may not be closed
 * yet, is left out until it is followed by another block or the text ends.
 */
export function spokenLines(markdown: string, open = false): string[] {
    const out: string[] = [];
    // Read as the conversation draws it: a local link whose path holds a blank stays one link.
    const tree = parser.parse(wrapLocalTargets(markdown)) as Root;
    const shown = open ? completeBlocks(tree) : tree;
    if (shown) collect(shown, out);
    return out
        .join("")
        .split("\n")
        .map((line) => line.replace(/[ \t]+/g, " ").trim())
        .filter((line) => line !== "");
}
