// Links inside the conversation. Web links open in the artist's browser through the native side; local
// paths are the attachments' file links (checked by the artifact gate). Everything the page itself would
// navigate to is refused.
import { ExternalLink } from "lucide-react";
import type { ReactNode } from "react";

import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { FileLink } from "@/features/attachments/file-link";
import { t } from "@/i18n";

import { isWebLink, localLinkPath } from "./markdown-links";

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
    if (path !== null) return <FileLink target={path}>{children}</FileLink>;
    return <span>{children}</span>;
}
