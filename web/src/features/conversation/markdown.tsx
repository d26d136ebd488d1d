// Assistant text as Markdown: GitHub-flavoured, never raw HTML, links only to the web, mail and local files.
import { createContext, memo, useContext } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

import { cn } from "@/lib/utils";

import { inlineCodePath, safeLinkTarget, wrapLocalTargets } from "./markdown-links";
import { FileLink } from "@/features/attachments/file-link";

import { MessageLink } from "./message-link";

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
            <pre className="qo-code-block overflow-x-auto">{children}</pre>
        </InBlock.Provider>
    ),
    code: function Code({ children, className }) {
        const inBlock = useContext(InBlock);
        const text = typeof children === "string" ? children : "";
        const path = !inBlock && !className ? inlineCodePath(text) : null;
        if (path !== null) return (
            <FileLink target={path} code>
                {path}
            </FileLink>
        );
        return <code className={className}>{children}</code>;
    },
    table: ({ children }) => (
        <div className="overflow-x-auto">
            <table>{children}</table>
        </div>
    ),
};

const REMARK_PLUGINS = [remarkGfm];

/** Rendered again only when the text changes. */
export const AssistantMarkdown = memo(function AssistantMarkdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
    // While streaming, a caret follows the last block (an empty text shows the caret alone).
    return (
        <div dir="auto" className={cn("qo-markdown", streaming && "qo-caret")} data-testid="assistant-markdown">
            <Markdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS} skipHtml urlTransform={safeLinkTarget}>
                {wrapLocalTargets(text)}
            </Markdown>
            {streaming && text === "" && <p />}
        </div>
    );
});
