// Assistant text as Markdown: GitHub-flavoured, never raw HTML, links only to the web, mail and local files.
import { createContext, memo, useContext, type ReactElement } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

import { cn } from "@/lib/utils";

import { inlineCodePath, safeLinkTarget, wrapLocalTargets } from "./markdown-links";
import { ConversationFileLink, MessageLink } from "./message-link";

const InBlock = createContext(false);

const COMPONENTS: Components = {
    a: ({ href, children }) => <MessageLink href={href}>{children}</MessageLink>,
    // Pictures are never fetched: the alternative text stands in.
    img: ({ alt }) => <>{alt ?? ""}</>,
    h1: ({ children }) => <h3>{children}</h3>,
    h2: ({ children }) => <h3>{children}</h3>,
    h3: ({ children }) => <h4>{children}</h4>,
    pre: ({ children }) => (
        <InBlock.Provider value={true}>
            <pre dir="ltr" className="qo-code-block overflow-x-auto">{children}</pre>
        </InBlock.Provider>
    ),
    code: function Code({ children, className }) {
        const inBlock = useContext(InBlock);
        const text = typeof children === "string" ? children : "";
        const path = !inBlock && !className ? inlineCodePath(text) : null;
        if (path !== null) return (
            <ConversationFileLink path={path} code>
                {path}
            </ConversationFileLink>
        );
        return (
            <code dir="ltr" className={className}>
                {children}
            </code>
        );
    },
    table: ({ children }) => (
        <div className="overflow-x-auto">
            <table>{children}</table>
        </div>
    ),
};

const REMARK_PLUGINS = [remarkGfm];

// Parsed messages by item, so an entry drawn again (scrolled back into view, or a neighbour of a streaming
// message) is not parsed again. The oldest are dropped first.
const RENDERED_LIMIT = 600;
const rendered = new Map<string, { text: string; element: ReactElement }>();

/** The message's drawn Markdown, parsed once per item and text. */
export function renderedMarkdown(id: string, text: string): ReactElement {
    const cached = rendered.get(id);
    if (cached) {
        rendered.delete(id);
        if (cached.text === text) {
            rendered.set(id, cached);
            return cached.element;
        }
    }
    // The parser is a plain function of its options (no hooks), so its element can be kept and reused.
    const element = Markdown({ remarkPlugins: REMARK_PLUGINS, components: COMPONENTS, skipHtml: true, urlTransform: safeLinkTarget, children: wrapLocalTargets(text) });
    rendered.set(id, { text, element });
    if (rendered.size > RENDERED_LIMIT) rendered.delete(rendered.keys().next().value as string);
    return element;
}

/** Rendered again only when the text changes. */
export const AssistantMarkdown = memo(function AssistantMarkdown({ id, text, streaming = false }: { id: string; text: string; streaming?: boolean }) {
    // While streaming, a caret follows the last block (an empty text shows the caret alone).
    return (
        <div dir="auto" className={cn("qo-markdown", streaming && "qo-caret")} data-testid="assistant-markdown">
            {renderedMarkdown(id, text)}
            {streaming && text === "" && <p />}
        </div>
    );
});
