// Links inside the conversation. Web links open in the artist's browser through the native side; local
// paths are file links. Everything the page itself would navigate to is refused.
import { ExternalLink, File } from "lucide-react";
import type { ReactNode } from "react";

import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { t } from "@/i18n";

import { isWebLink, localLinkPath } from "./markdown-links";

/** The file name a path ends in, for a link without text of its own. */
export const fileNameOf = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? path;

/** A project file named in the conversation; the file-link component of the attachments work replaces this. */
export function FileLink({ path, children, code = false }: { path: string; children?: ReactNode; code?: boolean }) {
    return (
        <button
            type="button"
            data-file-link={path}
            title={path}
            onClick={() => getClient().files.open(path).catch((error: unknown) => showErrorToast(error, t))}
            className="inline-flex max-w-full items-baseline gap-1 text-primary underline-offset-2 hover:underline"
        >
            <File className="size-3.5 shrink-0 self-center" aria-hidden />
            {/* File names are isolated so that a right-to-left name cannot reorder the sentence around it. */}
            <bdi className={code ? "font-mono text-[0.9em]" : undefined}>{children ?? fileNameOf(path)}</bdi>
        </button>
    );
}

export function WebLink({ href, children }: { href: string; children: ReactNode }) {
    return (
        <a
            href={href}
            title={href}
            rel="noreferrer noopener"
            onClick={(event) => {
                // The page never navigates itself: the address opens in the artist's browser.
                event.preventDefault();
                getClient().files.openWeb(href).catch((error: unknown) => showErrorToast(error, t));
            }}
            className="inline-flex items-baseline gap-0.5 text-primary underline underline-offset-2"
        >
            {children}
            <ExternalLink className="size-3 self-center" aria-hidden />
        </a>
    );
}

/** A Markdown link: a file link, a web link, or plain text when its address was emptied. */
export function MessageLink({ href, children }: { href: string | undefined; children: ReactNode }) {
    const target = href ?? "";
    if (isWebLink(target)) return <WebLink href={target}>{children}</WebLink>;
    const path = localLinkPath(target);
    if (path !== null) return <FileLink path={path}>{children}</FileLink>;
    return <span>{children}</span>;
}
